#pragma once
// How the cubes are lit, and how far the background keeps below them: a key light with a white
// sheen, an ambient term that reaches faces turned up more than faces turned down, a highlight
// along every cube face's border, a glint where the key light mirrors towards the eye, and a haze
// that fades far cubes into the background. The first live Lighting in creation order counts;
// without one the renderer lights as a default-made Light does (key, ambient and sky only).

#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

struct Light {
  Vec3 toLight{0.35f, 0.8f, -0.5f};  // towards the key light, world space (normalised when used)
  float key = 0.5f;                  // the key light's strength on a face turned full to it
  float ambient = 0.55f;             // light from everywhere
  float sky = 0.2f;                  // ambient's share that a face turned down misses and one turned up gains
  float sheen = 0;                   // white the key light adds, so dark saturated colours still lift
  // The luma (0..1, of the colour's channels as they are) at which the sheen has faded out: a dark
  // colour takes it all, a bright one (which stands off a dark background anyway) none. 0: no fade.
  float sheenFade = 0;
  float edge = 0;                   // share of white mixed in along a face's border
  float edgeWidth = 0.06f;          // the border's width, as a share of the face
  float glint = 0;                  // strength of the key light's mirror highlight
  float hazeNear = 0, hazeFar = 0;  // distances from the eye where haze begins and is full
  float haze = 0;                   // the background's share in a cube's colour at full haze
  // Above 1: the background is drawn at least this many times darker (the contrast ratio of
  // relative luminances, as WCAG measures it) than a face of its own colour turned to the camera,
  // and no brighter than its own brightness allows.
  float backgroundContrast = 0;

  // The colour a cube face of `base` with outward unit `normal` is drawn in, away from its border
  // and before haze and glint: what the cube shader computes.
  Color Shade(Color base, Vec3 normal) const;
  // `toLight` normalised; straight up when it has no length.
  Vec3 KeyDirection() const;

  // The factor k in 0..1 that gives `c` * k the relative luminance `target` (1 when even `c`
  // itself is darker, 0 when `target` is 0 or less).
  static float ScaleToLuminance(Color c, double target);
};

// The scene's light, on the object a scene builder puts it on.
class Lighting : public Component, public Light {
 public:
  Lighting();
  ~Lighting() override;

  // The first live one, or nullptr.
  static Lighting* Current();

 private:
  static std::vector<Lighting*>& Registry();
};

}  // namespace qf

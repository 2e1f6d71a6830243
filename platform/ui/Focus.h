#pragma once
// Keyboard and pad focus: one control of the screen on top carries a focus ring. Arrow keys (and
// so the D-pad) move it to the nearest control in their direction, Tab and Shift+Tab along the
// hierarchy order; Return or Space (the pad's A) activates it: a button is clicked, an input field
// starts editing, as it does as soon as a key brings the ring onto it. Only what a press at its
// centre would reach can take the focus, so controls under a pop-up, off screen or scaled away are
// passed over. The game may claim keys first (a run steers with the arrows, a wheel turns with them).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/input/Input.h"

namespace qf {

class Button;
class Component;
class InputField;
class RectTransform;
class SceneObject;
class Slider;
class UiSystem;

class FocusRing {
 public:
  struct Candidate {
    SceneObject* object = nullptr;
    Vec2 min, max;  // screen rectangle, pixels
    Vec2 Centre() const { return (min + max) * 0.5f; }
  };

  // The index of the candidate nearest to `from` in `direction` (a unit step: (1, 0) is right,
  // (0, 1) down), or nothing when none lies that way. Distance along the direction counts, and
  // twice as much any sideways offset, so a control straight ahead beats a nearer one off to the side.
  static std::optional<size_t> Nearest(const std::vector<Candidate>& candidates, const Candidate& from, Vec2 direction);

  SceneObject* Focused() const;
  // A focus set here counts as moved: it stays until its control can no longer be reached.
  // Nothing lets it rest again where it rests before any move.
  void SetFocus(SceneObject* object);
  // Where the focus rests until a key moves it, whenever that control can be reached; with no
  // default, or none in reach, it rests nowhere and the first arrow or Tab brings it in.
  void SetDefault(SceneObject* object);
  // Whether a key (or SetFocus) has moved the focus from where it rests.
  bool Moved() const;
  // Whether the ring is drawn: once a key has moved the focus, until the pointer is used.
  bool Shown() const { return shown_; }
  Color color{1, 0.85f, 0.2f, 1};
  // The ring's width as a share of the screen's shorter side, at least two pixels.
  float width = 0.006f;

  // A claim returns true for a key that the game wants in this frame, with the focus as it is.
  using Claim = std::function<bool(Key key, SceneObject* focused)>;
  void AddClaim(Claim claim, const Component* owner);

  // The frame's candidates from the layout's hit targets (drawing order), then the keys.
  void Update(UiSystem& ui, const std::vector<RectTransform*>& hits, Vec2Int screen);
  // The ring's sides, screen rectangles, for the draw list; empty when no ring shows.
  int RingQuads(Vec2 (&min)[4], Vec2 (&max)[4]) const;
  void Clear() {
    candidates_.clear();
    places_.clear();
    placesFrom_ = {};
  }
  const std::vector<Candidate>& Candidates() const { return candidates_; }

 private:
  bool Claimed(Key key) const;
  void Gather(UiSystem& ui, const std::vector<RectTransform*>& hits);
  int IndexOf(const SceneObject* object) const;
  void Activate(SceneObject& object);

  struct ClaimEntry {
    Claim fn;
    Ref<Component> owner;
  };
  std::vector<ClaimEntry> claims_;
  std::vector<Candidate> candidates_;  // kept between frames: no allocation once grown
  // The hit targets that carry a widget and that a press at their centre reaches, with their
  // widgets: these follow only from the layout, the rectangles, the structure and the screen, so
  // they are looked up again only when one of those changed. Whether a widget takes the focus
  // (its flags) is read every frame.
  struct Place {
    SceneObject* object = nullptr;
    Button* button = nullptr;
    InputField* field = nullptr;
    Slider* slider = nullptr;
    Vec2 min, max;
  };
  struct PlacesFrom {
    unsigned layout = 0;
    uint64_t rects = 0, canvases = 0;
    int screenX = -1, screenY = -1;
    const RectTransform* const* hits = nullptr;
    size_t hitCount = 0;
    bool operator==(const PlacesFrom&) const = default;
  };
  std::vector<Place> places_;
  PlacesFrom placesFrom_;
  Ref<SceneObject> focused_;
  Ref<SceneObject> default_;
  Vec2Int screen_;
  bool moved_ = false;
  bool shown_ = false;
};

}  // namespace qf

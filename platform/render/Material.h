#pragma once
// A material: the surface colour shared by every renderer that points at it. Materials are held
// by shared pointer, so recolouring one recolours every cube that uses it; the renderer batches
// cubes per material.

#include <memory>
#include <string>

#include "platform/core/Math.h"

namespace qf {

class Material {
 public:
  explicit Material(Color color = {}, std::string name = {}) : color_(color), name_(std::move(name)) {}

  static std::shared_ptr<Material> Create(Color color, std::string name = {}) {
    return std::make_shared<Material>(color, std::move(name));
  }

  Color GetColor() const { return color_; }
  void SetColor(Color color) { color_ = color; }
  const std::string& Name() const { return name_; }

  // The colour as drawn: each channel clamped to 0..1, so values above 1 draw at full strength.
  Color DrawColor() const;

 private:
  Color color_;
  std::string name_;
};

using MaterialRef = std::shared_ptr<Material>;

}  // namespace qf

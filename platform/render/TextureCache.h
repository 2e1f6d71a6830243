#pragma once
// Image textures by file name under the content folder, loaded on first use and kept. A file that
// does not load is logged once and reads as no texture from then on.

#include "platform/render/Gl.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qf {

class TextureCache {
 public:
  ~TextureCache();
  void SetContentDir(std::string dir) { contentDir_ = std::move(dir); }
  const std::string& ContentDir() const { return contentDir_; }
  // 0 when the image cannot be had.
  GLuint Get(std::string_view name);

 private:
  std::string contentDir_;
  // Looked up by string_view without building a string: the UI asks every frame.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, GLuint, Hash, std::equal_to<>> textures_;
};

}  // namespace qf

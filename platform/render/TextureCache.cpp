/*
 * Maps an image name to a GL texture: the first request reads the PNG and uploads it, later ones
 * return the stored id. Textures live until the cache is destroyed, which needs the GL context
 * still current.
 */
#include "platform/render/TextureCache.h"

#include "platform/render/PngImage.h"

namespace qf {

TextureCache::~TextureCache() {
  for (auto& [name, id] : textures_) {
    if (id) glDeleteTextures(1, &id);
  }
}

GLuint TextureCache::Get(std::string_view name) {
  if (name.empty()) return 0;
  auto it = textures_.find(name);
  if (it != textures_.end()) return it->second;
  std::string key(name);
  GLuint id = 0;
  PngImage image;
  std::string path = contentDir_.empty() ? key : contentDir_ + "/" + key;
  if (PngImage::Load(path, image)) {
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Zero means rows are exactly image.width pixels long, whatever an earlier upload set.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // A failed load is stored too, as 0, so the file is not read again.
  textures_.emplace(std::move(key), id);
  return id;
}

}  // namespace qf

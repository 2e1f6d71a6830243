/*
 * Reads and writes PNG files through libpng's simplified API, logging a failure with libpng's own
 * message and returning false.
 */
#include "platform/render/PngImage.h"

#include <png.h>

#include <cstring>

#include "platform/core/Log.h"

namespace qf {

bool PngImage::Load(const std::string& path, PngImage& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    Log::Error("cannot read the image " + path + ": " + image.message);
    return false;
  }
  // Set between the two read calls: the first fills in the size, and this format makes the second
  // convert to 4 bytes a pixel, so 2x3 pixels need 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    Log::Error("cannot decode the image " + path + ": " + image.message);
    png_image_free(&image);
    // Some rows may be decoded already; the caller gets an empty image instead.
    out = {};
    return false;
  }
  return true;
}

bool PngImage::Save(const std::string& path, int width, int height, int channels, const uint8_t* pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  // Any channel count but 4 is taken as RGB.
  image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
    Log::Error("cannot write the image " + path + ": " + image.message);
    return false;
  }
  return true;
}

}  // namespace qf

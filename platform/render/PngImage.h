#pragma once
// PNG files in and out (libpng stays inside the source file): textures for the UI and the
// background, and screenshots.

#include <cstdint>
#include <string>
#include <vector>

namespace qf {

struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top first, 4 bytes a pixel

  // Reads any PNG as 8-bit RGBA; false (and an error line) when the file is missing or bad.
  static bool Load(const std::string& path, PngImage& out);
  // Writes 8-bit RGB (3 bytes a pixel) or RGBA (4) rows, top first.
  static bool Save(const std::string& path, int width, int height, int channels, const uint8_t* pixels);
};

}  // namespace qf

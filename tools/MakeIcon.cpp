// Draws the game's icon: the logo's mark (a rounded plate with four rounded tiles, one per
// quadrant) as an antialiased RGBA PNG, or as an icon file holding one PNG a size (the browser
// page's favicon). Run at build time, so the icon follows the logo's values.
//
//   quadfit_make_icon OUT.png [SIZE]
//   quadfit_make_icon OUT.ico SIZE...

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/LogoScene.h"
#include "platform/render/PngImage.h"

using namespace game;  // the game's classes, under test

namespace {

struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

// Signed distance from (px, py) to a rounded box centred at (cx, cy): negative inside.
float RoundedBox(float px, float py, float cx, float cy, float half, float radius) {
  float qx = std::abs(px - cx) - (half - radius);
  float qy = std::abs(py - cy) - (half - radius);
  float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Source over, with the coverage of a one-pixel edge.
void Blend(Pixel& dst, qf::Color c, float distance) {
  float a = c.a * std::clamp(0.5f - distance, 0.0f, 1.0f);
  dst.r = c.r * a + dst.r * (1 - a);
  dst.g = c.g * a + dst.g * (1 - a);
  dst.b = c.b * a + dst.b * (1 - a);
  dst.a = a + dst.a * (1 - a);
}

qf::Color Mix(qf::Color a, qf::Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

// The mark, `size` pixels square, as straight-alpha RGBA rows.
std::vector<uint8_t> Draw(int size) {
  const float side = static_cast<float>(size) * 0.94f;  // room for the edge to fade out
  const float centre = static_cast<float>(size) * 0.5f;
  const float gap = side * kLogoGap;
  const float tile = (side * kLogoTiles - gap) * 0.5f;
  const float offset = (tile + gap) * 0.5f;
  // A little light from above on the plate, as icons beside it tend to have.
  const qf::Color top = Mix(kLogoPlateColor, {1, 1, 1, 1}, 0.08f);
  const qf::Color bottom = Mix(kLogoPlateColor, {0, 0, 0, 1}, 0.25f);

  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      Pixel p;
      Blend(p, Mix(top, bottom, py / static_cast<float>(size)),
            RoundedBox(px, py, centre, centre, side * 0.5f, side * kLogoPlateRadius));
      for (int slot = 0; slot < 4; ++slot) {
        // Rows count upwards in the game and downwards in an image.
        const float cx = centre + (slot % 2 == 0 ? -offset : offset);
        const float cy = centre + (slot / 2 == 0 ? offset : -offset);
        Blend(p, kLogoTileColors[slot], RoundedBox(px, py, cx, cy, tile * 0.5f, tile * kLogoTileRadius));
      }
      uint8_t* out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      // PNG wants straight alpha.
      out[0] = Byte(p.a > 0 ? p.r / p.a : 0);
      out[1] = Byte(p.a > 0 ? p.g / p.a : 0);
      out[2] = Byte(p.a > 0 ? p.b / p.a : 0);
      out[3] = Byte(p.a);
    }
  }
  return rgba;
}

bool SavePng(const std::string& path, int size) {
  const std::vector<uint8_t> rgba = Draw(size);
  return qf::PngImage::Save(path, size, size, 4, rgba.data());
}

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// An icon file: its header, one entry a size, and each size's PNG as it is.
bool SaveIco(const std::string& path, const std::vector<int>& sizes) {
  std::vector<std::string> pngs;
  for (int size : sizes) {
    const std::string part = path + ".part.png";
    if (!SavePng(part, size)) return false;
    std::ifstream in(part, std::ios::binary);
    pngs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    std::remove(part.c_str());
  }
  std::string out;
  Put16(out, 0);
  Put16(out, 1);  // an icon
  Put16(out, static_cast<unsigned>(sizes.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const unsigned side = sizes[i] >= 256 ? 0 : static_cast<unsigned>(sizes[i]);  // 0 stands for 256
    out += static_cast<char>(side);
    out += static_cast<char>(side);
    out += '\0';  // no palette
    out += '\0';
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits a pixel
    Put32(out, static_cast<uint32_t>(pngs[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(pngs[i].size());
  }
  for (const std::string& png : pngs) out += png;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out;
  return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string out = argv[1];
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes.push_back(256);
  const bool ico = out.size() > 4 && out.compare(out.size() - 4, 4, ".ico") == 0;
  for (int size : sizes) {
    if (size < 16 || size > (ico ? 256 : 4096)) return 2;  // an icon file holds no larger ones
  }
  if (ico) return SaveIco(out, sizes) ? 0 : 1;
  return sizes.size() == 1 && SavePng(out, sizes[0]) ? 0 : 2;
}

#pragma once
// The current scene's list of baked lightmaps: plain data that scene utilities extend and the
// renderer keeps. A new scene starts with an empty list.

#include <string>
#include <vector>

namespace qf {

struct LightmapData {
  std::string colorTexture;  // an image file under the content folder
};

class Lightmaps {
 public:
  static const std::vector<LightmapData>& List();
  static void SetList(std::vector<LightmapData> list);
  static int Count() { return static_cast<int>(List().size()); }
  static void Clear();
};

}  // namespace qf

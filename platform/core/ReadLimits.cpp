#include "platform/core/ReadLimits.h"

#include <filesystem>
#include <fstream>

namespace qf {

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    error = "cannot read it";
    return false;
  }
  // Opening a FIFO would wait for a writer, and a device may never end: only files are read.
  if (!fs::is_regular_file(status)) {
    error = "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read it";
    return false;
  }
  text.clear();
  // In pieces up to one byte over the limit: a file that grows while read stays bounded too.
  char buffer[1 << 16];
  while (in && text.size() <= maxBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    error = "cannot read it";
    return false;
  }
  if (text.size() > maxBytes) {
    error = "larger than " + std::to_string(maxBytes >> 10) + " KiB";
    text.clear();
    return false;
  }
  return true;
}

}  // namespace qf

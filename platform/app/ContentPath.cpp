/*
 * Finds the content folder and the window icon by trying places in order, and hashes a folder's
 * files. The one-argument overloads collect the environment variable or executable path and pass
 * them to the explicit overloads, which decide from their arguments and the file system.
 */
#include "platform/app/ContentPath.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace qf {

namespace fs = std::filesystem;

// The override and the fallback are returned unchecked. For /opt/q/bin/quadfit the installed
// candidate is /opt/q/share/quadfit, accepted only if it holds a data folder.
std::string LocateContentDir(const char* env, const std::string& exePath, const std::string& builtIn) {
  if (env && *env) return env;
  if (!exePath.empty()) {
    // Relative to the program, so an installed tree can be moved as a whole.
    fs::path installed = fs::path(exePath).parent_path().parent_path() / "share" / "quadfit";
    std::error_code ec;
    if (fs::is_directory(installed / "data", ec)) return installed.lexically_normal().string();
  }
  return builtIn;
}

namespace {

std::string ExecutablePath() {
  std::error_code ec;
  // A failed read gives an empty path, which makes the callers skip the installed location.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

std::string LocateContentDir(const std::string& builtIn) {
  return LocateContentDir(std::getenv("QUADFIT_CONTENT_DIR"), ExecutablePath(), builtIn);
}

std::string LocateIconFile(const std::string& exePath, const std::string& builtIn) {
  if (!exePath.empty()) {
    fs::path installed = fs::path(exePath).parent_path().parent_path() / "share/icons/hicolor/256x256/apps/quadfit.png";
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return installed.lexically_normal().string();
  }
  return builtIn;
}

std::string LocateIconFile(const std::string& builtIn) { return LocateIconFile(ExecutablePath(), builtIn); }

std::string FolderHash(const std::string& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  // An empty folder also gives "none".
  if (ec || files.empty()) return "none";
  // Directory iteration order is unspecified, and the hash depends on order.
  std::sort(files.begin(), files.end());
  // FNV-1a: a check that two builds read the same data, not a defence against forgery.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      h ^= static_cast<unsigned char>(data[i]);
      h *= 1099511628211ull;
    }
  };
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    // The extra byte is the terminating zero, so name "ab" with content "c" differs from "a" with
    // "bc".
    mix(name.data(), name.size() + 1);
    std::ifstream in(f, std::ios::binary);
    // A 5000-byte file arrives as 4096 bytes, then 904 from a read that fails but still counts.
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) mix(buffer, static_cast<size_t>(in.gcount()));
    mix("\0", 1);
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace qf

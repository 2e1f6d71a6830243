#include "platform/app/ContentPath.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qf {

namespace fs = std::filesystem;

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

std::string LocateContentDir(const std::string& builtIn) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return LocateContentDir(std::getenv("QUADFIT_CONTENT_DIR"), ec ? std::string() : exe.string(), builtIn);
}

}  // namespace qf

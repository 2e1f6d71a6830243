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

namespace {

std::string ExecutablePath() {
  std::error_code ec;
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

}  // namespace qf

#pragma once
// The folder for what a test writes for a developer to hear or see (synthesised clips,
// screenshots): QUADFIT_TEST_KEEP=DIR keeps them in DIR/NAME; otherwise the folder is the test's
// own, made in the system's temporary folder and removed with this object, so that a test run
// leaves nothing behind.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qf::test {

class KeptFiles {
 public:
  explicit KeptFiles(const std::string& name) {
    if (const char* keep = std::getenv("QUADFIT_TEST_KEEP"); keep && *keep) {
      dir_ = std::filesystem::path(keep) / name;
      std::filesystem::create_directories(dir_);
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / ("quadfit-" + name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    dir_ = pattern;
    temporary_ = true;
  }
  ~KeptFiles() {
    std::error_code ec;
    if (temporary_ && !dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  std::string operator/(const std::string& file) const { return (dir_ / file).string(); }

 private:
  std::filesystem::path dir_;
  bool temporary_ = false;
};

}  // namespace qf::test

// The service's --web-root lookup: a request's decoded path (the input) names a regular file
// beneath the folder, or nothing. No "..", absolute or linked path leads out of it, a folder
// stands for its index.html, and nothing that is not a file (a FIFO) is opened to block.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/StaticFiles.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LiveService.h"

namespace lb = qf::leaderboard;
namespace fs = std::filesystem;

namespace {

struct Root {
  fs::path dir;
  std::map<std::string, std::string> files;
  std::unique_ptr<lb::StaticFiles> served;
};

const Root& TheRoot() {
  static const Root root = [] {
    Root r;
    const fs::path scratch = FuzzScratchFolder("webroot");
    r.files = live_service::MakeWebRoot(scratch / "web");
    // Beside the root, where "../" and links lead.
    std::ofstream(scratch / "board.db") << "the board";
    r.dir = fs::canonical(scratch / "web");
    std::string error;
    r.served = lb::StaticFiles::Open(r.dir.string(), error);
    FUZZ_CHECK(r.served);
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Root& root = TheRoot();
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  std::optional<lb::StaticFiles::File> file = root.served->Find(path);
  if (!file) return 0;
  struct stat st {};
  FUZZ_CHECK(fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode));
  FUZZ_CHECK(file->size == static_cast<size_t>(st.st_size));
  // The file opened is one of the root's own.
  std::error_code ec;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(file->fd), ec);
  close(file->fd);
  FUZZ_CHECK(!ec);
  const std::string relative = opened.lexically_relative(root.dir).string();
  FUZZ_CHECK(!relative.empty() && relative.rfind("..", 0) != 0);
  FUZZ_CHECK(root.files.count(relative) == 1);
  return 0;
}

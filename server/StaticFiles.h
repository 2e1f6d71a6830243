#pragma once
// The files of one folder served as they are (the game's web build beside the board, so both
// share one origin). A request's path is resolved by the kernel beneath the folder: no "..", no
// absolute path and no symbolic link may lead out of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qf::leaderboard {

class StaticFiles {
 public:
  // The folder, or none with `error` set.
  static std::unique_ptr<StaticFiles> Open(const std::string& dir, std::string& error);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  struct File {
    int fd = -1;  // the caller closes it
    size_t size = 0;
    std::string contentType;
    std::string name;        // its path within the folder
    std::string encoding;    // "gzip" or "br" for a compressed copy; empty for the file itself
    int64_t modifiedNs = 0;  // when it was last changed
  };
  // The regular file a request's (decoded) path names; a folder stands for its index.html.
  // None for anything else, and for anything outside the folder.
  std::optional<File> Find(std::string_view path) const;
  // The copy of `file` the build compressed beside it (NAME.br, NAME.gz), when the request's
  // Accept-Encoding takes it and it is no older than the file; brotli first. None otherwise.
  std::optional<File> Compressed(const File& file, std::string_view acceptEncoding) const;
  // Whether an Accept-Encoding header takes `coding` (listed, or by "*", with a q above 0).
  static bool Accepts(std::string_view acceptEncoding, std::string_view coding);

  static std::string_view ContentType(std::string_view name);

 private:
  explicit StaticFiles(int dirFd) : dirFd_(dirFd) {}
  int OpenBeneath(const std::string& relative) const;
  int dirFd_;
};

}  // namespace qf::leaderboard

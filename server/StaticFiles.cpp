/*
 * Opens files below one folder, whose descriptor is held for the object's whole life as the base
 * of each lookup. Find turns a decoded request path into an open regular file with its size, type
 * and time; Compressed then takes that result and looks for a .br or .gz copy beside it. Both open
 * through OpenBeneath, so the same resolve rules hold for files and copies. Each File returned has
 * a descriptor of its own: when Compressed gives a second one, the first is still open and still
 * the caller's to close.
 */
#include "server/StaticFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qf::leaderboard {

std::unique_ptr<StaticFiles> StaticFiles::Open(const std::string& dir, std::string& error) {
  // O_PATH gives a descriptor that serves only as a base for lookups and needs no read permission
  // on the folder. It stays on the same folder even if that is renamed later.
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot use " + dir + " as the web root: " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<StaticFiles>(new StaticFiles(fd));
}

StaticFiles::~StaticFiles() { close(dirFd_); }

std::string_view StaticFiles::ContentType(std::string_view name) {
  struct Type {
    std::string_view ending, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".data", "application/octet-stream"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    // The size test comes first, since the subtraction would wrap for a name shorter than the
    // ending. The match is case-sensitive: "app.min.js" is JavaScript, "A.PNG" falls through to
    // the default.
    if (name.size() >= t.ending.size() && name.substr(name.size() - t.ending.size()) == t.ending) return t.type;
  }
  return "application/octet-stream";
}

int StaticFiles::OpenBeneath(const std::string& relative) const {
  open_how how{};
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The callers refuse whatever is
  // not a regular file and then clear the flag.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // Beneath the folder, also through symbolic links (which may point within it), and never
  // through /proc's links to other files.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirFd_, relative.c_str(), &how, sizeof how));
}

std::optional<StaticFiles::File> StaticFiles::Find(std::string_view path) const {
  // The path as decoded from the request: relative to the folder, and no NUL that would cut it.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string relative(path.substr(1));
  // Refused outright, whatever the kernel would make of it.
  for (size_t at = 0; at <= relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    // Whole segments are compared, so "a/../b" is refused while "a..b" passes.
    if (relative.compare(at, end - at, "..") == 0) return std::nullopt;
    at = end + 1;
  }
  // "/" becomes "index.html" and "/docs/" becomes "docs/index.html".
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  int fd = OpenBeneath(relative);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // "/docs" without the slash opens the folder itself, so a second open goes to its index.html. If
  // fstat fails here, st is still zeroed and the regular-file test below refuses it.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    relative += "/index.html";
    fd = OpenBeneath(relative);
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      return std::nullopt;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Nanoseconds in one integer, so that Compressed can order two files written within the same
  // second.
  const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return File{fd, static_cast<size_t>(st.st_size), std::string(ContentType(relative)), relative, "", modified};
}

bool StaticFiles::Accepts(std::string_view header, std::string_view coding) {
  bool star = false, named = false, namedOk = false;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi), params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    };
    name = trim(name);
    // "q=0" (or 0.0, 0.000) refuses the coding; any other weight takes it.
    bool refused = false;
    if (const size_t q = params.find("q="); q != std::string_view::npos) {
      std::string_view weight = trim(params.substr(q + 2));
      refused = !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
    }
    auto same = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
          return false;
      }
      return true;
    };
    if (same(name, coding)) {
      named = true;
      namedOk = !refused;
    } else if (name == "*") {
      star = !refused;
    }
  }
  // An entry that names the coding outweighs "*" wherever it stands: "gzip;q=0, *" refuses gzip
  // and takes br. With neither present the answer is false.
  return named ? namedOk : star;
}

std::optional<StaticFiles::File> StaticFiles::Compressed(const File& file, std::string_view acceptEncoding) const {
  struct Coding {
    const char* name;
    const char* ending;
  };
  for (const Coding c : {Coding{"br", ".br"}, Coding{"gzip", ".gz"}}) {
    if (!Accepts(acceptEncoding, c.name)) continue;
    const int fd = OpenBeneath(file.name + c.ending);
    if (fd < 0) continue;
    struct stat st {};
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec >= file.modifiedNs;
    if (!usable) {
      // A copy older than its file is from an earlier build: the file itself goes instead.
      close(fd);
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Size and descriptor are the copy's; type, name and time stay the original's, so "app.js.br"
    // still goes out as JavaScript.
    return File{fd, static_cast<size_t>(st.st_size), file.contentType, file.name, c.name, file.modifiedNs};
  }
  return std::nullopt;
}

}  // namespace qf::leaderboard

// A stand-in for the game in a replay's sandbox: it tries what a game with a bug might do and
// ends its "run" with a score that says what got through (5 when nothing did). What to try comes
// from its script's comment lines: "# read PATH", "# list PATH", "# write PATH", "# unix PATH",
// "# tcp PORT".

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool Read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char c;
  const bool got = read(fd, &c, 1) == 1;
  close(fd);
  return got;
}

bool List(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  closedir(d);
  return true;
}

bool Write(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool Unix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return connected;
}

bool Tcp(const std::string& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return connected;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, trace;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0) script = argv[i + 1];
    if (std::strcmp(argv[i], "--trace") == 0) trace = argv[i + 1];
  }
  int score = 5, bit = 10;
  std::ifstream in(script);
  for (std::string line; std::getline(in, line); bit *= 2) {
    const size_t space = line.find(' ', 2);
    if (line.rfind("# ", 0) != 0 || space == std::string::npos) continue;
    const std::string what = line.substr(2, space - 2), target = line.substr(space + 1);
    const bool got = what == "read"    ? Read(target)
                     : what == "list"  ? List(target)
                     : what == "write" ? Write(target)
                     : what == "unix"  ? Unix(target)
                     : what == "tcp"   ? Tcp(target)
                                       : false;
    if (got) {
      score += bit;
      std::printf("got through: %s %s\n", what.c_str(), target.c_str());
    }
  }
  std::ofstream out(trace);
  out << "{\"ev\":\"log\",\"text\":\"seed 9\"}\n{\"ev\":\"run_end\",\"score\":" << score << ",\"shape\":\"Plus\"}\n";
  return 0;
}

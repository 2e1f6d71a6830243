/*
 * Checks an uploaded score by replaying its recording in a confined child process and comparing
 * the end of that replay with what the recording claims. Accept puts a recording in the queue; a
 * worker thread takes it in Work and hands it to Judge, which looks the record up, calls VerifyRun
 * and passes a verified result to the board's callbacks. VerifyRun settles what it can from the
 * text first, then runs the game through RunSandboxed and reads the trace it wrote. Runs that are
 * not verified are counted, logged and, if a folder is set, kept there. The queue and the counters
 * are shared under mutex_, which is released while a run is judged, and a separate cancel flag
 * lets the destructor cut a replay short.
 */
#include "server/RunVerifier.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/core/CharConv.h"
#include "profile/DailyCourse.h"
#include "server/LeaderboardStore.h"
#include "server/UserRecord.h"

extern char** environ;

namespace qf::leaderboard {
namespace {

namespace fs = std::filesystem;

// Gives a view into the same text, so the caller's buffer must outlive it. A carriage return is
// cut only from the end.
std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the recording lets the game's bot press the buttons (`autoplay on` or `autoplay runs`,
// in the header or later). Lines end in LF, CRLF or CR, as the game reads them.
bool BotPlays(std::string_view recording) {
  size_t at = 0;
  while (at < recording.size()) {
    size_t end = recording.find_first_of("\r\n", at);
    std::string_view line = TrimLine(recording.substr(at, end == std::string_view::npos ? end : end - at));
    // The word must end in a blank, so a longer word that merely starts with it does not match,
    // and neither does the bare word without a value.
    if (line.rfind("autoplay", 0) == 0 && line.size() > 8 && (line[8] == ' ' || line[8] == '\t')) {
      // Whatever value is not exactly "off" counts as the bot playing, so an unfamiliar one is
      // refused rather than let through.
      if (TrimLine(line.substr(8)) != "off") return true;
    }
    if (end == std::string_view::npos) break;
    // In a CRLF ending this stops between the two characters; the empty line that follows matches
    // nothing.
    at = end + 1;
  }
  return false;
}

// The seccomp filter: socket() for IPv4, IPv6, Unix (the database's socket, the desktop's buses)
// or netlink fails with EACCES, and so does io_uring, which could open sockets behind the filter's
// back; everything else is allowed.
struct SocketFilter {
  // `program` points into this vector's buffer, so the filter has to live until the child has
  // installed it, and a copy would still point at the first one's buffer.
  std::vector<sock_filter> code;
  sock_fprog program{};
  SocketFilter() {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    // Matches no architecture, so on other machines the child is killed at its first system call
    // under the filter instead of running unfiltered.
    constexpr uint32_t kArch = 0;
#endif
    // The low 16 bits of the answer carry the errno that the refused call returns.
    const uint32_t deny = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    // The last two numbers of a jump say how many instructions to skip when the test holds and
    // when it does not: AF_INET skips 4, the three tests and the allow after it, and lands on the
    // final deny. The architecture is tested first because the same call number means different
    // calls on different ones.
    code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, deny),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, deny),
    };
    program.len = static_cast<unsigned short>(code.size());
    program.filter = code.data();
  }
};

// Landlock's file rights this kernel knows, or 0 where it has none.
uint64_t HandledFileRights() {
  // With this flag and no attributes the call makes nothing and returns the Landlock version the
  // kernel speaks, or -1 with errno set, which CanConfineFiles reads.
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return 0;
  uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                    LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  // Asked for only from the version that knows it: a ruleset naming an unknown right is refused as
  // a whole.
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
  return rights;
}

// The files a replay may touch, as a Landlock ruleset for the child to take on: the system's, the
// game's and its content's to read, its own folder to write. -1 where the kernel cannot.
int FileRules(const std::string& dir, const std::string& gamePath) {
  const uint64_t handled = HandledFileRights();
  if (!handled) return -1;
  landlock_ruleset_attr attr{};
  // A handled right is denied everywhere except where a rule below grants it.
  attr.handled_access_fs = handled;
  const int rules = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (rules < 0) return -1;
  constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                   LANDLOCK_ACCESS_FS_READ_FILE
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
                                   | LANDLOCK_ACCESS_FS_TRUNCATE
#endif
      ;
  auto allow = [&](const std::string& path, uint64_t rights) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    // A path that is absent on this machine gets no rule and simply stays closed to the replay.
    if (ec) return;
    const int fd = open(real.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    landlock_path_beneath_attr rule{};
    rule.parent_fd = fd;
    // The kernel turns down a rule that gives a plain file directory rights, or that names a right
    // the ruleset does not handle. So READ_DIR falls away for /dev/null, and truncation falls away
    // on a kernel of Landlock version 1.
    rule.allowed_access = (fs::is_directory(real, ec) ? rights : rights & kFileRights) & handled;
    syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(fd);
  };
  for (const char* system : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/proc", "/sys",
                             "/dev", "/var/cache/fontconfig"}) {
    allow(system, kRead);
  }
  // Rules add up: /dev as a whole is readable from the loop above, and these three may be written
  // as well.
  for (const char* sink : {"/dev/null", "/dev/zero", "/dev/urandom"}) allow(sink, kFileRights);
  // The game, its content where an installed tree or this build keeps it, or where it is told.
  const fs::path game = fs::path(gamePath).parent_path();
  allow(game.string(), kRead);
  // For a game at /opt/game/bin/quadfit this is /opt/game/share/quadfit.
  allow((game.parent_path() / "share" / "quadfit").string(), kRead);
  allow(QUADFIT_CONTENT_DIR, kRead);
  // The same variable that ChildEnvironment passes on, so the folder the game is told of is also
  // one it may read.
  if (const char* content = std::getenv("QUADFIT_CONTENT_DIR")) allow(content, kRead);
  allow(dir, handled);
  return rules;
}

// The environment a replay gets: nothing of the service's but what finds the game's content and
// what a sanitizer build reads.
std::vector<std::string> ChildEnvironment(const std::string& home) {
  // Both home variables name the replay's folder, which the file rules let the child write and
  // which the callers delete afterwards.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_DATA_HOME=" + home, "LANG=C.UTF-8"};
  for (const char* name : {"QUADFIT_CONTENT_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

// The null-terminated array that execve takes. It points into `strings`, which must stay alive and
// unchanged while the array is in use.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct ChildResult {
  bool started = false;
  int status = 0;  // as waitpid gives it
  // Also set when the cancel flag stops the child; Judge drops that outcome instead of counting it
  // as a time limit.
  bool wallKilled = false;
  bool memoryKilled = false;
  double seconds = 0;
  std::string error;  // why it did not start
};

// The second number of statm is the resident size in pages: 25600 pages of 4096 bytes are 100 MiB.
// It gives 0 when the file cannot be read, as for a process that is gone, and 0 never passes the
// limit, so the end is left to waitpid.
size_t ResidentBytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs `args` in `dir` with the limits and the isolation described in the header; standard input
// is empty, standard output and error go to `dir`/output.txt.
ChildResult RunSandboxed(std::vector<std::string> args, const std::string& dir, const ReplayLimits& limits,
                         const std::atomic<bool>* cancel = nullptr) {
  ChildResult result;
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> env = ChildEnvironment(dir);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  const std::string output = dir + "/output.txt";
  SocketFilter filter;
  const int rules = FileRules(dir, args.empty() ? std::string() : args[0]);
  // Closes the service's own descriptor on each way out; the child works on its inherited copy.
  struct CloseRules {
    int fd;
    ~CloseRules() {
      if (fd >= 0) close(fd);
    }
  } closeRules{rules};
  // The fallback numbers serve where no user "nobody" is listed. Both are looked up before the
  // fork, because getpwnam may take locks that another thread held at that moment, and in the
  // child nobody would release them.
  const bool root = geteuid() == 0;
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (root) {
    if (passwd* pw = getpwnam("nobody")) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    // Its folder must be its own to write the store and the trace.
    if (chown(dir.c_str(), uid, gid) != 0) {
      result.error = std::string("cannot hand the replay folder to nobody: ") + std::strerror(errno);
      return result;
    }
  }
  // Rounded up and one more, so 4.2 seconds of wall time allow 6 of CPU time. CPU time adds up
  // over threads, so a busy child with several can still reach this before the wall clock stops
  // it.
  const rlim_t cpuSeconds = static_cast<rlim_t>(std::ceil(limits.wallSeconds)) + 1;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // A process group of its own lets the service kill the game and whatever it started with one
    // signal.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The service blocks its stop signals in every thread; the game starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // A namespace of its own has no network at all; where that is not allowed, the filter below
    // still refuses Internet sockets.
    if (root) unshare(CLONE_NEWNET);
    int in = open("/dev/null", O_RDONLY);
    // Opened while still root and by its full path, before the folder, the user and the file rules
    // change; then handed to the user the game will run as.
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 means the setup failed before the game ran, and 127 below that execve itself
    // failed. To VerifyRun either is a replay that ended with a nonzero status.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (root && fchown(out, uid, gid) != 0) _exit(126);
    // The file rules, if any, wait at descriptor 3 until the last step before the game.
    if (rules >= 0 && dup2(rules, 3) < 0) _exit(126);
    // Closes the descriptors inherited from the service, such as its sockets and files, keeping 0
    // to 2 and, when there are file rules, 3.
    syscall(SYS_close_range, rules >= 0 ? 4u : 3u, ~0u, 0u);
    auto limit = [](int resource, rlim_t value) {
      // Soft and hard limit are the same, so the game cannot raise its own.
      rlimit r{value, value};
      return setrlimit(resource, &r) == 0;
    };
    // Writing past the file size raises SIGXFSZ, which VerifyRun reports by name. The zero core
    // size keeps a crash from leaving a dump.
    if (!limit(RLIMIT_CPU, cpuSeconds) || !limit(RLIMIT_FSIZE, limits.fileBytes) || !limit(RLIMIT_CORE, 0)) _exit(126);
    // Zero means no limit, as GameBuild::Ask sets it.
    if (limits.addressSpaceBytes && !limit(RLIMIT_AS, limits.addressSpaceBytes)) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The order matters: dropping the groups and changing the group need root, which setuid gives
    // up for good.
    if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // Without it the kernel refuses both the file rules and the filter to a process that is no
    // longer root.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
    // After this the child can open only what the rules allow, so each file opened for the setup
    // had to come earlier. The rules hold across execve and for processes the game starts.
    if (rules >= 0 && (syscall(SYS_landlock_restrict_self, 3, 0) != 0 || close(3) != 0)) _exit(126);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter.program) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // whichever of the two runs first
  result.started = true;
  const auto deadline = start + std::chrono::duration<double>(limits.wallSeconds);
  // The group first, then the child by its own number in case the group was never formed.
  auto stop = [pid] {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  while (true) {
    int status = 0;
    // Polled rather than waited for, since the loop must also watch the clock, the cancel flag and
    // the memory in use.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.status = status;
      break;
    }
    if (done < 0 && errno != EINTR) {
      result.error = std::string("waitpid: ") + std::strerror(errno);
      stop();
      break;
    }
    // After a kill these tests are skipped, so the first cause stands, and the loop goes on until
    // waitpid has collected the child.
    if (!result.wallKilled && !result.memoryKilled) {
      if (std::chrono::steady_clock::now() >= deadline || (cancel && *cancel)) {
        result.wallKilled = true;
        // Resident memory is watched from here, apart from the address space limit that the child
        // carries itself.
        stop();
      } else if (limits.memoryBytes && ResidentBytes(pid) > limits.memoryBytes) {
        result.memoryKilled = true;
        stop();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-pid, SIGKILL);  // anything it left behind in its group
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// Reads at most `limit` bytes from the start of the file. A missing file gives an empty string,
// because nothing was read and the text is cut to that count.
std::string ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The first line of the child's output that says what went wrong, for the operator.
std::string FirstErrorLine(const std::string& output) {
  std::istringstream in(output);
  std::string line, first;
  while (std::getline(in, line)) {
    // Kept as the answer for output in which no line looks like an error. Either way at most 200
    // bytes go into the log.
    if (first.empty() && !line.empty()) first = line;
    if (line.find("error") != std::string::npos || line.find("quadfit:") != std::string::npos)
      return line.substr(0, 200);
  }
  return first.substr(0, 200);
}

// Told from the text, because a program that runs out of address space ends in an ordinary abort
// or error status that says nothing of memory. The phrases are those of the C++ runtime, the C
// library and the address sanitizer.
bool OutOfMemory(const std::string& output) {
  return output.find("bad_alloc") != std::string::npos || output.find("out of memory") != std::string::npos ||
         output.find("Cannot allocate memory") != std::string::npos ||
         output.find("allocation-size-too-big") != std::string::npos;
}

// What the trace said of the run that ended last. An empty optional means the trace did not give
// the value, and VerifyRun treats that as a mismatch or as a run that never ended.
struct TraceEnd {
  std::optional<int64_t> score;
  std::string shape;
  // From the first seed line in the log, unlike the score, which is from the last run end.
  std::optional<uint64_t> seed;
  std::string run;  // the run's fingerprint
  // The daily course the ended run was on, as its start said: its day and course seed.
  std::string daily;
  std::optional<uint64_t> courseSeed;
};

// The run from its start to its end: each event but the log's, its frame counted from the run's
// start (a recording may begin it at any time), with its fields as written.
class RunPrint {
 public:
  void Line(std::string_view line) {
    // A new start throws away what was hashed of an earlier run, so the print covers one run from
    // its start line on.
    if (line.find("\"ev\":\"run_start\"") != std::string_view::npos) {
      hash_ = kOffset;
      start_ = Frame(line);
      on_ = true;
    }
    // Log lines and whatever lies outside a run leave the fingerprint as it is.
    if (!on_ || line.find("\"ev\":\"log\"") != std::string_view::npos) return;
    const size_t ev = line.find(",\"ev\":");
    if (ev == std::string_view::npos) return;
    // With the start at frame 120, an event at frame 150 is hashed as 30, so the same run begun
    // later in a recording has the same fingerprint.
    const std::string frame = std::to_string(Frame(line) - start_);
    Mix(frame);
    Mix(line.substr(ev));
  }
  void End() {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash_));
    // An end without a start gives an empty fingerprint.
    run_ = on_ ? hex : "";
    on_ = false;
  }
  const std::string& Run() const { return run_; }

 private:
  static constexpr uint64_t kOffset = 1469598103934665603ull;
  static long long Frame(std::string_view line) {
    const size_t at = line.find("\"frame\":");
    if (at == std::string_view::npos) return 0;
    // Takes the text after the eight characters of the name up to the next comma; what is not a
    // number counts as frame 0.
    return qf::ParseWhole<long long>(line.substr(at + 8, line.find(',', at) - at - 8)).value_or(0);
  }
  void Mix(std::string_view text) {
    // FNV-1a: one run told from another, not a defence against a forger (who replays it anyway).
    for (unsigned char c : text) {
      hash_ ^= c;
      hash_ *= 1099511628211ull;
    }
    // Marks the end of each piece with a byte that UTF-8 text never contains, so that "1" then
    // "23" does not hash like "12" then "3".
    hash_ ^= 0xff;
    hash_ *= 1099511628211ull;
  }
  uint64_t hash_ = kOffset;
  long long start_ = 0;
  bool on_ = false;
  std::string run_;
};

// The last run end of the trace and the seed the replay ran with, read a line at a time.
TraceEnd ReadTrace(const std::string& path) {
  TraceEnd end;
  RunPrint print;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string daily;  // of the run started last
  std::optional<uint64_t> courseSeed;
  while (std::getline(in, line)) {
    // Comes before the run end is handled below, so that the end line, too, is part of the
    // fingerprint that End closes.
    print.Line(line);
    if (line.find("\"ev\":\"run_start\"") != std::string::npos) {
      // Cleared at each start, or a plain run after a daily one would seem to be on the daily
      // course.
      daily.clear();
      courseSeed.reset();
      // Parsed without exceptions: a broken line, such as one cut off at the end of the trace,
      // gives a value that is not an object and is passed over.
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) {
        if (auto d = j.find("daily"); d != j.end() && d->is_string()) daily = d->get<std::string>();
        if (auto c = j.find("course_seed"); c != j.end() && c->is_number_unsigned()) courseSeed = c->get<uint64_t>();
      }
      continue;
    }
    const bool runEnd = line.find("\"ev\":\"run_end\"") != std::string::npos;
    if (runEnd) {
      print.End();
      end.run = print.Run();
      // Copied only at the end, so a run that started but never ended does not replace the facts
      // of the last one that did.
      end.daily = daily;
      end.courseSeed = courseSeed;
    }
    const bool seedLine = !end.seed && line.find("\"ev\":\"log\"") != std::string::npos &&
                          line.find("\"text\":\"seed ") != std::string::npos;
    // The plain text search spares parsing each line as JSON; only the few that carry an answer go
    // further.
    if (!runEnd && !seedLine) continue;
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    if (runEnd) {
      auto s = j.find("score");
      auto shape = j.find("shape");
      // Each run end overwrites the one before, and one without a whole-number score leaves none,
      // so an older score cannot stand in for it.
      end.score = s != j.end() && s->is_number_integer() ? std::optional<int64_t>(s->get<int64_t>()) : std::nullopt;
      end.shape = shape != j.end() && shape->is_string() ? shape->get<std::string>() : "";
    } else if (auto t = j.find("text"); t != j.end() && t->is_string()) {
      // The number follows "seed "; a text too short to hold that has none.
      const std::string_view text = t->get_ref<const std::string&>();
      if (text.size() >= 5) {
        // "seed 42" gives 42; while no line has given a number, the next seed line is tried.
        if (auto seed = qf::ParseWhole<uint64_t>(text.substr(5))) end.seed = seed;
      }
    }
  }
  return end;
}

// Leaves the fingerprint empty; VerifyRun fills it in for a verified run alone.
RunOutcome Outcome(RunVerdict v, std::string detail, std::optional<int64_t> replayed = std::nullopt) {
  return {v, std::move(detail), replayed, {}};
}

}  // namespace

double RecordingGameSeconds(std::string_view recording) {
  // Adds up the time that the script's commands ask for, without running anything. "frames 30 0.1"
  // adds 3 seconds, "wait 2" makes it 5, and an "until" with no time of its own adds 60, for 65 in
  // all. With "max-seconds 10" anywhere in the text the answer is 10.
  double total = 0, step = 1.0 / 60, limit = 600;  // a headless replay's frame and time limit
  size_t at = 0;
  while (at < recording.size()) {
    size_t end = recording.find_first_of("\r\n", at);
    std::string_view line = TrimLine(recording.substr(at, end == std::string_view::npos ? end : end - at));
    at = end == std::string_view::npos ? recording.size() : end + 1;
    std::vector<std::string_view> words;
    // No command read here uses more than a name and two values, so the rest of a long line is
    // left alone.
    while (!line.empty() && words.size() < 3) {
      const size_t space = line.find_first_of(" \t");
      words.push_back(line.substr(0, space));
      line = space == std::string_view::npos ? std::string_view() : TrimLine(line.substr(space));
    }
    if (words.empty()) continue;
    auto number = [&](size_t i) { return i < words.size() ? ParseWhole<double>(words[i]) : std::nullopt; };
    // A time counts only forward, and up to a bound past any replay's, so no sum of them overflows.
    auto add = [&total](double seconds) {
      constexpr double kLongest = 1e12;
      // A negative time or a NaN fails the first test and adds nothing.
      if (seconds > 0) total = std::min(kLongest, total + std::min(seconds, kLongest));
    };
    const std::string_view command = words[0];
    if (command == "frames") {
      // The step given here stays in force for later "frames" lines that name none.
      if (auto s = number(2); s && *s > 0) step = *s;
      if (auto n = number(1); n && *n > 0) add(*n * step);
    } else if (command == "step") {
      if (auto s = number(1); s && *s > 0) step = *s;
    } else if (command == "wait") {
      if (auto s = number(1)) add(*s);
    } else if (command == "until") {
      add(number(2).value_or(60));
    } else if (command == "max-seconds") {
      // The last limit wins and applies to the whole sum, including commands before it.
      if (auto s = number(1); s && *s >= 0) limit = *s;
    }
  }
  // A limit of zero lifts the cap.
  return limit > 0 ? std::min(total, limit) : total;
}

bool CanConfineFiles(std::string& why) {
  // The failed call inside leaves errno for the next line, so nothing may come between the two.
  if (HandledFileRights()) return true;
  why = errno == ENOSYS ? "this kernel has no Landlock" : "Landlock is turned off on this machine";
  return false;
}

// The fixed words used in the metrics and in the names of kept files, so changing one breaks
// whatever reads those. A new verdict needs a case here and in VerdictMeaning, and a place in the
// list in RenderMetrics; a value with no case falls to the last line.
const char* VerdictLabel(RunVerdict v) {
  switch (v) {
    case RunVerdict::Verified: return "verified";
    case RunVerdict::BuildMismatch: return "build_mismatch";
    case RunVerdict::DoesNotReplay: return "does_not_replay";
    case RunVerdict::OtherScore: return "other_score";
    case RunVerdict::NotRecordScore: return "not_record_score";
    case RunVerdict::OtherRecord: return "other_record";
    case RunVerdict::Bot: return "bot";
    case RunVerdict::TimeLimit: return "time_limit";
    case RunVerdict::MemoryLimit: return "memory_limit";
    case RunVerdict::OtherCourse: return "other_course";
    case RunVerdict::OtherDay: return "other_day";
  }
  return "does_not_replay";
}

// The wording for people, used in the log and in the reason files.
const char* VerdictMeaning(RunVerdict v) {
  switch (v) {
    case RunVerdict::Verified: return "verified";
    case RunVerdict::BuildMismatch: return "content or version mismatch";
    case RunVerdict::DoesNotReplay: return "does not replay";
    case RunVerdict::OtherScore: return "replays to another score";
    case RunVerdict::NotRecordScore: return "not the record's score";
    case RunVerdict::OtherRecord: return "not this record's run";
    case RunVerdict::Bot: return "played by the game's bot";
    case RunVerdict::TimeLimit: return "time limit";
    case RunVerdict::MemoryLimit: return "memory limit";
    case RunVerdict::OtherCourse: return "not the day's course";
    case RunVerdict::OtherDay: return "not played within its day";
  }
  return "does not replay";
}

// Runs the game once with --build-info, in the same sandbox as a replay, and takes the version and
// content from its answer. These are what VerifyRun holds each claim against, so a build that does
// not give both is refused.
std::optional<GameBuild> GameBuild::Ask(const std::string& path, std::string& error) {
  // An array that can be written, since mkdtemp puts the real name over the X's.
  char pattern[] = "/tmp/quadfit-build-XXXXXX";
  if (!mkdtemp(pattern)) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return std::nullopt;
  }
  const std::string dir = pattern;
  ReplayLimits limits;
  limits.wallSeconds = 30;
  limits.addressSpaceBytes = 0;
  ChildResult r = RunSandboxed({path, "--build-info"}, dir, limits);
  // Read before the folder is deleted; the error messages below still quote it.
  const std::string output = ReadFile(dir + "/output.txt", 4096);
  std::error_code ec;
  fs::remove_all(dir, ec);
  // A game stopped at the time limit died of a signal, so it fails the WIFEXITED test and is
  // reported here as well.
  if (!r.started || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
    error = path + " --build-info did not answer" + (r.error.empty() ? "" : ": " + r.error) +
            (output.empty() ? "" : " (" + FirstErrorLine(output) + ")");
    return std::nullopt;
  }
  GameBuild b;
  b.path = path;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // Both prefixes are eight characters long, so the value starts at the same place.
    if (line.rfind("version ", 0) == 0) b.version = line.substr(8);
    else if (line.rfind("content ", 0) == 0) b.content = line.substr(8);
  }
  if (!IsClaimWord(b.version) || !IsClaimWord(b.content)) {
    error = path + " --build-info gave no version and content";
    return std::nullopt;
  }
  return b;
}

RunOutcome VerifyRun(const GameBuild& game, const ReplayLimits& limits, std::string_view recording, int64_t recordScore,
                     const std::atomic<bool>* cancel, std::string_view recordId, const DailyCheck* daily) {
  // The checks run from cheap to dear: claim, build, day or score, record, bot and estimated
  // length are all settled from the text, and only a recording that passes them costs a process.
  // `daily` is null for an ordinary run, and an empty `recordId` leaves out the test of whose run
  // it is.
  std::optional<RunClaim> claim = ReadRunClaim(recording);
  if (!claim)
    return Outcome(RunVerdict::DoesNotReplay,
                   "no claim line (#! run score=... shape=... seed=... version=... content=...)");
  // Another version or other content may play the same inputs to a different end, so such a replay
  // would prove nothing either way.
  if (claim->version != game.version || claim->content != game.content) {
    return Outcome(RunVerdict::BuildMismatch, "made with version " + claim->version + " content " + claim->content +
                                                  "; this service replays version " + game.version + " content " +
                                                  game.content);
  }
  if (daily) {
    // A day's board takes that day's runs only: from its midnight to the next, and the grace
    // after it for a run begun before midnight. The service's clock judges, when the run arrives.
    const std::optional<int64_t> day = DayNumber(claim->daily);
    if (!day) return Outcome(RunVerdict::OtherCourse, "the claim names no day of the daily course");
    // The end is exclusive: with a grace of 600, a run that arrives exactly 600 seconds after the
    // next midnight is too late.
    const int64_t start = *day * kDaySeconds, end = start + kDaySeconds + daily->graceSeconds;
    if (daily->arrivedAt < start || daily->arrivedAt >= end) {
      return Outcome(RunVerdict::OtherDay, "a run of " + claim->daily + " arrived " +
                                               (daily->arrivedAt < start ? "before that day" : "after that day") +
                                               " (grace " + std::to_string(daily->graceSeconds) + " s)");
    }
  } else if (claim->score != recordScore) {
    return Outcome(RunVerdict::NotRecordScore,
                   "claims " + std::to_string(claim->score) + "; the record has " + std::to_string(recordScore));
  }
  if (!recordId.empty() && claim->record != recordId) {
    return Outcome(RunVerdict::OtherRecord, claim->record.empty() ? "the claim names no record"
                                                                  : "the claim names the record " + claim->record);
  }
  if (BotPlays(recording)) return Outcome(RunVerdict::Bot, "the recording turns on the game's autoplay bot");
  // As long as the recording's game time needs at headless speed, and no longer: a recording that
  // only waits holds a worker no more than a real run of its length would.
  const double gameSeconds = RecordingGameSeconds(recording);
  ReplayLimits bounded = limits;
  // Refused before anything is started: 6000 seconds of game time at 50 per second would need 120,
  // over a limit of 60.
  if (gameSeconds / limits.gameSecondsPerSecond > limits.wallSeconds) {
    return Outcome(RunVerdict::TimeLimit, "its " + std::to_string(static_cast<long long>(gameSeconds)) +
                                              " s of game time would take more than the replay limit");
  }
  // 300 seconds of game time at 50 per second with 5 to start up get 11 seconds, even where the
  // limit is 60.
  bounded.wallSeconds = std::min(limits.wallSeconds, limits.startSeconds + gameSeconds / limits.gameSecondsPerSecond);

  char pattern[] = "/tmp/quadfit-replay-XXXXXX";
  if (!mkdtemp(pattern)) {
    return Outcome(RunVerdict::DoesNotReplay,
                   std::string("the service cannot make a temporary folder: ") + std::strerror(errno));
  }
  const std::string dir = pattern;
  // Removes the folder on each return below, with the recording, trace and store in it.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  {
    std::ofstream out(dir + "/run.txt", std::ios::binary);
    out.write(recording.data(), static_cast<std::streamsize>(recording.size()));
    if (!out) return Outcome(RunVerdict::DoesNotReplay, "the service cannot write the recording out");
  }
  // The game may run as another user than the one that wrote the file, so it has to be readable by
  // others.
  chmod((dir + "/run.txt").c_str(), 0644);
  // No leaderboard to reach (the discard port, in a network of its own), the reachability test
  // answered "off", and a store of its own in the folder.
  ChildResult r =
      RunSandboxed({game.path, "--headless", "--script", dir + "/run.txt", "--trace", dir + "/trace.jsonl",
                    "--data-dir", dir + "/data", "--network", "off", "--leaderboard-url", "http://127.0.0.1:9"},
                   dir, bounded, cancel);
  if (!r.started) return Outcome(RunVerdict::DoesNotReplay, "the replay did not start: " + r.error);
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", r.seconds);
  // Asked before the exit status, because a child the service killed looks the same there as one
  // that died by itself.
  if (r.wallKilled) return Outcome(RunVerdict::TimeLimit, std::string("stopped after ") + took);
  if (r.memoryKilled) {
    return Outcome(RunVerdict::MemoryLimit,
                   "stopped over " + std::to_string(limits.memoryBytes >> 20) + " MiB resident");
  }
  // Only the first 64 KiB, enough to explain a failure without taking in all that a noisy replay
  // printed.
  const std::string output = ReadFile(dir + "/output.txt", 64 * 1024);
  if (WIFSIGNALED(r.status)) {
    const int sig = WTERMSIG(r.status);
    // The service's own kills were answered above, so SIGKILL is read here as the CPU limit: with
    // soft and hard limit equal the kernel may send it in place of SIGXCPU.
    if (sig == SIGXCPU || sig == SIGKILL)
      return Outcome(RunVerdict::TimeLimit, std::string("out of CPU time after ") + took);
    // Before the general case, since a failed allocation usually ends in an abort, which is a
    // signal too.
    if (OutOfMemory(output)) return Outcome(RunVerdict::MemoryLimit, "ran out of its address space");
    if (sig == SIGXFSZ) return Outcome(RunVerdict::DoesNotReplay, "wrote more than the file limit");
    return Outcome(RunVerdict::DoesNotReplay,
                   std::string("the replay died of signal ") + std::to_string(sig) + ": " + FirstErrorLine(output));
  }
  const int code = WEXITSTATUS(r.status);
  if (code != 0) {
    if (OutOfMemory(output)) return Outcome(RunVerdict::MemoryLimit, "ran out of its address space");
    return Outcome(RunVerdict::DoesNotReplay,
                   "the replay ended with status " + std::to_string(code) + ": " + FirstErrorLine(output));
  }
  TraceEnd end = ReadTrace(dir + "/trace.jsonl");
  // A clean exit is not enough: a script can finish while its run is still going, and then there
  // is no score to compare.
  if (!end.score) return Outcome(RunVerdict::DoesNotReplay, "the replay never ends a run");
  // The claim's day is held against what the replayed run itself reported at its start, both the
  // day and the seed that belongs to it, so naming a day in the claim does not make a run a daily
  // one.
  if (daily && (end.daily != claim->daily || end.courseSeed != DaySeed(claim->daily))) {
    return Outcome(RunVerdict::OtherCourse,
                   "the replayed run is " +
                       (end.daily.empty() ? std::string("no daily run")
                                          : "on the course of " + end.daily + " seed " +
                                                (end.courseSeed ? std::to_string(*end.courseSeed) : "?")) +
                       "; " + claim->daily + "'s seed is " + std::to_string(DaySeed(claim->daily)),
                   end.score);
  }
  // All three must agree. A seed missing from the trace is unequal to whatever number was claimed.
  if (*end.score != claim->score || end.shape != claim->shape || end.seed != claim->seed) {
    return Outcome(RunVerdict::OtherScore,
                   "the replay ends with score " + std::to_string(*end.score) + " shape " + end.shape + " seed " +
                       (end.seed ? std::to_string(*end.seed) : std::string("?")) + "; claimed score " +
                       std::to_string(claim->score) + " shape " + claim->shape + " seed " + std::to_string(claim->seed),
                   end.score);
  }
  RunOutcome verified = Outcome(RunVerdict::Verified, std::string("replayed in ") + took, end.score);
  // Judge passes this fingerprint to the board, so that one run cannot prove two records.
  verified.run = end.run;
  return verified;
}

std::optional<std::string> PublicRecording(std::string recording, std::string_view recordKey) {
  // Text that is not UTF-8 or holds a zero byte gives none, and Judge then verifies the score
  // without keeping the recording.
  if (recording.find('\0') != std::string::npos || !Utf8Length(recording)) return std::nullopt;
  // The settings the game keeps credentials in (see its SettingsStore::KeepSecret calls).
  static constexpr std::string_view kSecretSettings[] = {"ID", "PendingUpload", "RunSent"};
  std::string out;
  out.reserve(recording.size());
  for (size_t at = 0; at < recording.size();) {
    size_t end = recording.find('\n', at);
    // The line keeps its line feed, so lines that need no change are copied byte for byte.
    end = end == std::string::npos ? recording.size() : end + 1;
    std::string_view line = std::string_view(recording).substr(at, end - at);
    at = end;
    bool secret = false;
    if (line.starts_with("setting ")) {
      std::string_view rest = line.substr(8);
      for (std::string_view key : kSecretSettings) {
        // The space after the name is part of the match; otherwise "ID" would also catch longer
        // names that begin with it.
        if (rest.starts_with(key) && rest.size() > key.size() && rest[key.size()] == ' ') {
          const std::string_view value = rest.substr(key.size() + 1);
          out += "setting ";
          out += key;
          // Keeps the kind of value, so the line still reads as a setting: a quoted text becomes
          // another quoted text, and a number becomes 0.
          out += value.starts_with('"') ? " \"(secret)\"" : " 0";
          if (line.ends_with('\n')) out += '\n';
          secret = true;
          break;
        }
      }
    }
    if (!secret) out += line;
  }
  if (recordKey.empty()) return out;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // A second pass over the whole text, for a key that stands somewhere other than in its setting.
  // Case is ignored, and each find is overwritten with as many zeros, which leaves the length and
  // the positions after it unchanged.
  for (size_t at = 0; at + recordKey.size() <= out.size(); ++at) {
    size_t n = 0;
    while (n < recordKey.size() && lower(out[at + n]) == lower(recordKey[n])) ++n;
    if (n == recordKey.size()) out.replace(at, n, std::string(n, '0'));
  }
  return out;
}

std::string RecordingTag(std::string_view recording) {
  // FNV-1a: the same on every process of a shared board, which a cache may ask in turn.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : recording) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Sixteen digits and the terminator. Leading zeros are printed, so tags have one length.
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
  return tag;
}

// Binds the verifier to a store through callbacks. Each holds its own copy of `store` and calls it
// anew at each use, so the function must stay callable, and what it refers to alive, for as long
// as the verifier runs.
RunVerifier::Board RunVerifier::Of(std::function<LeaderboardStore&()> store) {
  Board board;
  board.find = [store](const std::string& key) -> std::optional<Record> {
    UserRecord u;
    // A store that failed and a record that is not there look the same to the caller, which gets
    // none for both.
    if (store().Find(key, u) != StoreStatus::Ok) return std::nullopt;
    return Record{u.score, u.publicId};
  };
  board.markVerified = [store](const std::string& key, int64_t score) {
    // The store marks the record only if it still has this score, so one raised during the replay
    // stays unverified.
    store().MarkVerified(key, static_cast<int32_t>(score));
  };
  board.setDaily = [store](const std::string& day, const std::string& publicId, int64_t score, int keepDays) {
    LeaderboardStore& s = store();
    s.SetDailyScore(day, publicId, static_cast<int32_t>(score));
    // The days past keeping go as new ones come.
    if (const std::optional<int64_t> n = DayNumber(day)) s.DropDailyBefore(DayName(*n - keepDays));
  };
  board.claimRun = [store](const std::string& run, const std::string& publicId) {
    bool ours = false;
    // A board that cannot keep it now does not refuse the score for that.
    return store().ClaimRun(run, publicId, ours) != StoreStatus::Ok || ours;
  };
  board.keepRun = [store](const std::string& publicId, int64_t score, const std::string& recording) {
    store().KeepRun(publicId, KeptRun{static_cast<int32_t>(score), RecordingTag(recording), recording});
  };
  return board;
}

RunVerifier::RunVerifier(VerifierConfig config, Board board, LogSink log)
    : config_(std::move(config)), board_(std::move(board)), log_(std::move(log)) {
  if (!config_.rejectedDir.empty()) {
    // A folder that cannot be made is only warned about: runs are still judged, and only keeping
    // the refused ones suffers.
    std::error_code ec;
    fs::create_directories(config_.rejectedDir, ec);
    if (ec && log_)
      log_("warning: cannot make the folder of refused runs " + config_.rejectedDir + ": " + ec.message());
  }
  if (std::string why; !CanConfineFiles(why) && log_) {
    log_("warning: " + why + ": replays are not confined to their own files");
  }
  // At least one worker, even for a setting of zero or less, or queued runs would never be judged.
  const int n = std::max(1, config_.workers);
  // Started last, because a worker may use the settings, the callbacks and the log at once.
  for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
}

RunVerifier::~RunVerifier() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker that is just about to wait cannot miss it. The cancel flag
    // ends a replay at its next poll, and runs still waiting are dropped without a verdict.
    stopping_ = true;
    cancel_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // The threads use this object's members, so they must all have ended before those are destroyed.
  for (std::thread& t : workers_) t.join();
}

RunVerifier::Answer RunVerifier::Accept(const std::string& key, std::string body, const std::string& address,
                                        bool daily) {
  // The message goes under "status" for a success and under "error" from 400 up.
  auto answer = [](int status, std::string_view message) {
    nlohmann::json j = status < 400 ? nlohmann::json{{"status", message}} : nlohmann::json{{"error", message}};
    return Answer{status, j.dump()};
  };
  // Before the text is parsed or the store is asked, so an oversized body costs nothing more.
  if (body.size() > kMaxRunBytes)
    return answer(413, "the recording is over " + std::to_string(kMaxRunBytes) + " bytes");
  // As an update: anything but a record's key is 404, and only the key's holder sends its run.
  if (!IsUserId(key) || !board_.find || !board_.find(key)) return answer(404, "no such user");
  if (!ReadRunClaim(body)) return answer(400, "the recording does not start with a claim line (#! run ...)");
  {
    std::lock_guard lock(mutex_);
    // One run of each kind, ordinary or daily, waits for a key. A newer one takes the older one's
    // place in the queue, so it is accepted even when the queue is full.
    auto same =
        std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.key == key && j.daily == daily; });
    if (same != queue_.end()) {
      same->recording = std::move(body);
      same->arrivedAt = Clock();
    } else if (queue_.size() >= config_.queueCapacity) {
      // Counts both refusals, for a full queue and for a full share of one address.
      ++refusedBusy_;
      return answer(503, "too many runs wait to be checked; send it again later");
    } else if (!address.empty() && static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(), [&](const Job& j) {
                                     return j.address == address;
                                   })) >= config_.perAddress) {
      // One address cannot fill the queue ahead of everyone else's runs.
      ++refusedBusy_;
      return answer(503, "too many runs from this address wait to be checked; send it again later");
    } else {
      // The arrival time is stored with the run, so a daily run is judged by when it came in and
      // not by how long it waited here.
      queue_.push_back({key, std::move(body), address, daily, Clock()});
    }
  }
  // After the lock is released, so the worker it wakes does not run straight into it.
  wake_.notify_one();
  return answer(202, "queued to be checked");
}

// Seconds since the epoch, from the configured clock if there is one. Accept calls this while
// holding mutex_, so that clock must not call back into methods that lock it.
int64_t RunVerifier::Clock() const {
  if (config_.clock) return config_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void RunVerifier::WaitIdle() {
  std::unique_lock lock(mutex_);
  // An empty queue alone is not enough: a run being judged has already left it and shows only in
  // busy_.
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void RunVerifier::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping comes before work that may still be queued.
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Raised before the lock is released, so WaitIdle never sees a moment when the run is in
    // neither place.
    ++busy_;
    // A replay can take seconds, during which Accept and the other workers need the lock; Judge
    // also takes it itself.
    lock.unlock();
    Judge(job);
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

void RunVerifier::Judge(const Job& job) {
  // Looked up again, since the record may have been raised or removed while the run waited. The
  // score found now is the one an ordinary run has to match.
  std::optional<Record> record = board_.find ? board_.find(job.key) : std::nullopt;
  RunOutcome outcome;
  if (!record) {
    outcome = Outcome(RunVerdict::NotRecordScore, "the record is gone");
  } else {
    const DailyCheck check{job.arrivedAt, config_.dailyGraceSeconds};
    outcome = VerifyRun(config_.game, config_.limits, job.recording, record->score, &cancel_, record->publicId,
                        job.daily ? &check : nullptr);
    // Asked only after a run is verified, as no other outcome carries a fingerprint.
    if (outcome.verdict == RunVerdict::Verified && board_.claimRun && !board_.claimRun(outcome.run, record->publicId)) {
      outcome = Outcome(RunVerdict::OtherRecord, "this run proved another record's score before");
    }
  }
  if (cancel_) return;  // stopped by the shutdown, not judged
  {
    std::lock_guard lock(mutex_);
    ++counts_[outcome.verdict];
  }
  const std::string who = record ? record->publicId : std::string("(gone)");
  if (outcome.verdict == RunVerdict::Verified && job.daily) {
    // The replayed score, not the record's: a day's best need not be the player's best.
    const std::string day = ReadRunClaim(job.recording)->daily;
    if (board_.setDaily) board_.setDaily(day, record->publicId, *outcome.replayedScore, config_.dailyKeepDays);
    if (log_)
      log_("daily run of " + who + ": score " + std::to_string(*outcome.replayedScore) + " on " + day + " verified (" +
           outcome.detail + ")");
    return;
  }
  if (outcome.verdict == RunVerdict::Verified) {
    // The record's score is also the replayed one here, because VerifyRun compared both with the
    // claim.
    if (board_.markVerified) board_.markVerified(job.key, record->score);
    if (board_.keepRun) {
      // What is kept for others to watch is the cleaned text, never the recording as it was sent.
      if (std::optional<std::string> shown = PublicRecording(job.recording, job.key)) {
        board_.keepRun(record->publicId, record->score, *shown);
      } else if (log_) {
        log_("run of " + who + ": not kept for watching: the recording is not UTF-8 text");
      }
    }
    if (log_) log_("run of " + who + ": score " + std::to_string(record->score) + " verified (" + outcome.detail + ")");
    return;
  }
  if (log_) log_("run of " + who + ": not verified, " + VerdictMeaning(outcome.verdict) + ": " + outcome.detail);
  KeepRejected(job, record, outcome);
}

void RunVerifier::KeepRejected(const Job& job, const std::optional<Record>& record, const RunOutcome& outcome) {
  if (config_.rejectedDir.empty()) return;
  uint64_t seq;
  {
    // The lock covers the counter alone; the files are written without it. The number keeps names
    // apart when two workers refuse runs within the same second.
    std::lock_guard lock(mutex_);
    seq = ++rejectedSeq_;
  }
  // Named by time and public identifier: the record's key must never reach a file an operator
  // passes around.
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // The form with a caller's buffer, since several workers may be here at once.
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  // A seventh refusal for a record that is gone is named by the time, then
  // "-7-gone-not_record_score".
  const std::string base = std::string(stamp) + "-" + std::to_string(seq) + "-" +
                           (record ? record->publicId : std::string("gone")) + "-" + VerdictLabel(outcome.verdict);
  const fs::path dir = config_.rejectedDir;
  std::error_code ec;
  {
    std::ofstream out(dir / (base + ".txt"), std::ios::binary);
    out.write(job.recording.data(), static_cast<std::streamsize>(job.recording.size()));
    std::ofstream reason(dir / (base + ".reason"), std::ios::binary);
    reason << VerdictMeaning(outcome.verdict) << ": " << outcome.detail << "\n";
    if (!out || !reason) {
      if (log_) log_("warning: cannot keep the refused run in " + config_.rejectedDir);
      return;
    }
  }
  // Bounded in count and in bytes: past either, the oldest recordings go, with their reasons.
  struct Kept {
    fs::path path;
    fs::file_time_type time;
    uintmax_t size;
  };
  std::vector<Kept> kept;
  uintmax_t total = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // The recordings alone are counted, in number and in bytes; a reason file goes along with its
    // recording.
    if (it->path().extension() != ".txt") continue;
    std::error_code e;
    Kept k{it->path(), fs::last_write_time(it->path(), e), fs::file_size(it->path(), e)};
    // Another worker may have deleted the file since the folder was listed, so one that cannot be
    // read is left out.
    if (e) continue;
    total += k.size;
    kept.push_back(std::move(k));
  }
  if (kept.size() <= config_.keepRejected && total <= config_.keepRejectedBytes) return;
  // Oldest first, the order in which they are given up.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.time < b.time; });
  size_t count = kept.size();
  for (const Kept& k : kept) {
    // Stops as soon as both bounds hold: with 102 recordings and 100 to keep, the two oldest go,
    // and more only if the bytes are still over.
    if (count <= config_.keepRejected && total <= config_.keepRejectedBytes) break;
    fs::remove(k.path, ec);
    // A copy, because replace_extension changes the path it is called on.
    fs::path reason = k.path;
    fs::remove(reason.replace_extension(".reason"), ec);
    --count;
    total -= k.size;
  }
}

std::string RunVerifier::RenderMetrics() const {
  // Held for the whole text, so the counters and the queue length are from one moment.
  std::lock_guard lock(mutex_);
  std::string out =
      "# HELP quadfit_runs_checked_total Recorded runs replayed to check a score, by outcome.\n"
      "# TYPE quadfit_runs_checked_total counter\n";
  for (RunVerdict v : {RunVerdict::Verified, RunVerdict::BuildMismatch, RunVerdict::DoesNotReplay,
                       RunVerdict::OtherScore, RunVerdict::NotRecordScore, RunVerdict::OtherRecord, RunVerdict::Bot,
                       RunVerdict::TimeLimit, RunVerdict::MemoryLimit, RunVerdict::OtherCourse, RunVerdict::OtherDay}) {
    auto it = counts_.find(v);
    // An outcome that has not happened yet is printed as 0, so its series is there from the first
    // reading.
    out += std::string("quadfit_runs_checked_total{outcome=\"") + VerdictLabel(v) + "\"} " +
           std::to_string(it == counts_.end() ? 0 : it->second) + "\n";
  }
  out += "# HELP quadfit_runs_waiting Recorded runs waiting to be checked.\n# TYPE quadfit_runs_waiting gauge\n";
  out += "quadfit_runs_waiting " + std::to_string(queue_.size()) + "\n";
  out +=
      "# HELP quadfit_runs_refused_busy_total Runs refused because the queue was full.\n"
      "# TYPE quadfit_runs_refused_busy_total counter\n";
  out += "quadfit_runs_refused_busy_total " + std::to_string(refusedBusy_) + "\n";
  return out;
}

}  // namespace qf::leaderboard

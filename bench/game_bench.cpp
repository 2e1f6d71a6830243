// The headless game's speed over a long run: one autoplay run of 1,500 s of game time on this
// thread, timed on the wall clock for each 300 s slice. A frame that grows dearer as the run goes
// on shows as a falling figure from slice to slice. Prints game seconds per wall-clock second for
// each slice with the heap allocations a frame (every malloc of every library, Bullet and OpenAL
// too), then, as its last line, the slowest slice and the ratio of the last to the first.
//   build/bin/game_bench [slices]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "content/GameContent.h"
#include "content/Scenes.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"

using namespace game;  // the game's classes, under test

// Every heap allocation of the process, counted: steady play should make none.
std::atomic<long long> allocations{0};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc: count what goes through operator new only.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#else
// malloc and its kin, defined here so that every library's calls reach them (operator new,
// Bullet's btAlignedAlloc, OpenAL, libstdc++), passed on to glibc's own allocator.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
void* memalign(std::size_t align, std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) noexcept { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t n) noexcept { return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), n); }
}
#endif

namespace {

constexpr double kSliceSeconds = 300;
constexpr double kFrameRate = 60;

}  // namespace

int main(int argc, char** argv) {
  int slices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/quadfit-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  {
    std::ofstream script(dir / "script.txt");
    script << "wait 0.5\nclick MainMenue\nframes 2\ndump\n";
    for (int i = 0; i < slices; ++i) script << "wait " << kSliceSeconds << "\ndump\n";
  }
  // Each dump marks a slice's end: its wall-clock time and whether the run was still on.
  struct Mark {
    std::chrono::steady_clock::time_point at;
    bool running;
    int groups;
    long long allocations;
  };
  std::vector<Mark> marks;
  marks.reserve(slices + 1);
  int listener = qf::Trace::AddListener([&marks](std::string_view ev, const qf::Trace::Fields& f) {
    if (ev != "state") return;
    marks.push_back({std::chrono::steady_clock::now(), f.value("game_running", false),
                     static_cast<int>(f.contains("groups") ? f["groups"].size() : 0), allocations.load()});
  });

  qf::Log::SetEcho(false);
  qf::ProcessState::Reset();
  qf::Input::Reset();
  std::vector<std::string> args = {"quadfit",
                                   "--headless",
                                   "--autoplay",
                                   "--scene",
                                   "Game",
                                   "--seed",
                                   "1",
                                   "--max-seconds",
                                   "0",
                                   "--frame-rate",
                                   "60",
                                   "--script",
                                   (dir / "script.txt").string()};
  std::vector<char*> argv2;
  for (auto& a : args) argv2.push_back(a.data());
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  setup.start = [](qf::Engine&, const qf::Options&) {
    qf::Trace::AddStateProvider(StateDump::Fill);
    GameContent::StartClips(false);  // as the headless game does
  };
  int status = qf::RunGame(static_cast<int>(argv2.size()), argv2.data(), setup);
  qf::Trace::RemoveListener(listener);
  std::filesystem::remove_all(dir);
  if (status != 0 || static_cast<int>(marks.size()) != slices + 1) {
    std::fprintf(stderr, "game_bench: the run ended early (status %d, %zu marks)\n", status, marks.size());
    return 1;
  }

  std::vector<double> rates;
  for (int i = 0; i < slices; ++i) {
    double wall = std::chrono::duration<double>(marks[i + 1].at - marks[i].at).count();
    rates.push_back(kSliceSeconds / wall);
    double frames = kSliceSeconds * kFrameRate;
    std::printf("slice %4.0f-%4.0f s: %8.1f game-s per wall-s, %6.1f allocations a frame, %d groups at its end%s\n",
                i * kSliceSeconds, (i + 1) * kSliceSeconds, rates.back(),
                static_cast<double>(marks[i + 1].allocations - marks[i].allocations) / frames, marks[i + 1].groups,
                marks[i + 1].running ? "" : " (run over)");
  }
  double slowest = *std::min_element(rates.begin(), rates.end());
  std::printf("game_bench: slowest slice %.1f game-s per wall-s, last/first %.2f\n", slowest,
              rates.back() / rates.front());
  return 0;
}

#pragma once
// What a fuzz target asserts: a broken promise aborts, which libFuzzer reports as a crash with the
// input that caused it and which fails the corpus replay.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/Log.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The readers log every refusal; millions of them would drown the fuzzer's own output. With
// QUADFIT_FUZZ_LOG set they are shown, to see what an input does.
inline void FuzzQuietLog() {
  static const bool once = [] {
    if (!std::getenv("QUADFIT_FUZZ_LOG")) qf::Log::SetEcho(false);
    return true;
  }();
  (void)once;
}

// The scratch folder of this process (one a target, which is a program of its own), in memory where the machine has /dev/shm (targets that
// write files run thousands of inputs a second), removed at exit.
inline const std::filesystem::path& FuzzScratchFolder(const std::string& name) {
  namespace fs = std::filesystem;
  static const fs::path dir = [&name] {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("quadfit-fuzz-" + name + "-" + std::to_string(getpid()));
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

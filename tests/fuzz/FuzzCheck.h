#pragma once
// What a fuzz target asserts: a broken promise aborts, which libFuzzer reports as a crash with the
// input that caused it and which fails the corpus replay.

#include <cstdio>
#include <cstdlib>

#include "platform/core/Log.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The readers log every refusal; millions of them would drown the fuzzer's own output.
inline void FuzzQuietLog() {
  static const bool once = [] {
    qf::Log::SetEcho(false);
    return true;
  }();
  (void)once;
}

#pragma once
// Bounds for reading what comes from outside: a file that must be a regular file of modest size,
// and JSON text whose nesting must stay shallow (the parser's work, a value's teardown and every
// printout of it grow with the depth).

#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

// The bounds of the data files the game ships (tuning, shapes, clip recipes): a few KB each and a
// few levels deep, so these leave room for any honest edit.
inline constexpr size_t kMaxDataFileBytes = 4u << 20;
inline constexpr int kMaxDataFileDepth = 32;

// Reads the whole regular file at `path` (a symlink is followed) into `text`, if it holds at most
// `maxBytes`. False, with the reason in `error` ("not a regular file", "larger than ..."), for a
// folder, a FIFO, a device, a file too large or one that cannot be read; nothing blocks on a FIFO.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error);

// Whether the JSON text opens more than `limit` arrays or objects inside one another (strings
// skipped), counted without parsing. Inline: the service uses it without the engine's library.
inline bool NestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace qf

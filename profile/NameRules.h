#pragma once
// What a player's name may hold, for the game that cleans what it sends and the service that
// refuses what breaks the rules. Header-only and free of the game's other code, so the service
// reads it without linking the game.
//
// Some characters show nothing at all (fillers, zero-width spaces, tags, separators that end a
// line, interlinear annotations, noncharacters): with them a blank row, or a copy of another
// player's name, would pass for a name. Joiners and variation selectors stay: scripts and emoji
// are written with them, though they show nothing on their own.

#include <cstdint>

namespace qf::leaderboard {

// Never part of a name.
inline bool IsHiddenInName(uint32_t cp) {
  return cp == 0x00AD || cp == 0x034F || cp == 0x115F || cp == 0x1160 || cp == 0x180E || cp == 0x200B || cp == 0x2028 ||
         cp == 0x2029 || (cp >= 0x2060 && cp <= 0x2064) || cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0 ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
         (cp & 0xFFFE) == 0xFFFE;
}

// A space of any width.
inline bool IsSpaceInName(uint32_t cp) {
  return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Whether the code point shows something by itself: a name needs one such.
inline bool ShowsInName(uint32_t cp) {
  const bool joinerOrSelector =
      cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
  return cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F) && !IsSpaceInName(cp) && !IsHiddenInName(cp) && !joinerOrSelector;
}

}  // namespace qf::leaderboard

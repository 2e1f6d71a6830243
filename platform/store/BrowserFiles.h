#pragma once
// In the browser the store's folder (and the clip cache's) is in memory; the page reads it from
// the browser's storage (IndexedDB) before the game starts, and each committed change is handed
// on to it here, so a reload or a closed tab keeps what the desktop game would keep. Elsewhere
// files are files and this does nothing.

namespace qf::BrowserFiles {

// What becomes of the settings written now, as the player should be told it: kept; kept only
// for this run (the page has no storage, or could not read it); not kept because another tab of
// the game holds the storage (one writer, so neither undoes the other); or not reaching the
// storage for now, and retried until it does.
enum class Keeping { Kept, ThisRun, OtherTab, Failing };

#ifdef __EMSCRIPTEN__
// Starts writing the folders' changes to the browser's storage; a write asked for while one runs
// follows it.
void Persist();
Keeping Now();
#else
inline void Persist() {}
inline Keeping Now() { return Keeping::Kept; }
#endif

}  // namespace qf::BrowserFiles

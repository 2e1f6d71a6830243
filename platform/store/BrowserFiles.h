#pragma once
// In the browser the store's folder is in memory, mounted over IndexedDB (the page mounts it and
// reads it back before the game starts): each committed change is handed on to IndexedDB here,
// so a reload or a closed tab keeps what the desktop game would keep. Elsewhere files are files
// and this does nothing.

namespace qf::BrowserFiles {

#ifdef __EMSCRIPTEN__
// Starts writing the folder's changes to IndexedDB; a write asked for while one runs follows it.
void Persist();
#else
inline void Persist() {}
#endif

}  // namespace qf::BrowserFiles

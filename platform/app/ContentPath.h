#pragma once
// Where the game's content folder (data, images) is. In order: $QUADFIT_CONTENT_DIR when set;
// share/quadfit beside the executable's bin folder, as `cmake --install` lays it out; else the
// source tree's content folder that the build was made from.

#include <string>

namespace qf {

// `builtIn`: the build-time content folder, the last resort.
std::string LocateContentDir(const std::string& builtIn);
// The same from explicit inputs: `env` the variable's value (nullptr when unset), `exePath` the
// running program's path.
std::string LocateContentDir(const char* env, const std::string& exePath, const std::string& builtIn);

// A short hash (16 hex digits) of every file directly in `dir`, names and bytes, in name order:
// the same content gives the same hash on every machine. "none" when the folder cannot be read.
std::string FolderHash(const std::string& dir);

// The window's icon: the one `cmake --install` puts in the desktop's icon folder of the
// executable's prefix, else `builtIn`, the one the build drew.
std::string LocateIconFile(const std::string& builtIn);
std::string LocateIconFile(const std::string& exePath, const std::string& builtIn);

}  // namespace qf

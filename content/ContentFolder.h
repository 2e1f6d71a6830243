#pragma once
// Where the game's content is read from. Its own file because both the content records and the
// tuning read from there, and neither should need the other for it.

#include <string>

namespace game {

// The folder the game's content data is read from.
std::string ContentDir();
// The hash of the content data files: a replay is only exact with the same data.
std::string ContentHash();

}  // namespace game

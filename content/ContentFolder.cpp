/*
 * Resolves the content folder on each call and hashes its data subfolder.
 */
#include "content/ContentFolder.h"

#include "platform/app/ContentPath.h"

namespace game {

std::string ContentDir() { return qf::LocateContentDir(QUADFIT_CONTENT_DIR); }
std::string ContentHash() { return qf::FolderHash(ContentDir() + "/data"); }

}  // namespace game

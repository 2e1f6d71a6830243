#include "platform/store/BrowserFiles.h"

#include <emscripten.h>

namespace qf::BrowserFiles {
namespace {
Keeping keeping = Keeping::Kept;
}  // namespace

// The page's storage (platform/app/web/page.js) does the writing and says how it goes.
void Persist() {
  EM_ASM({
    if (Module.quadfitStorage) Module.quadfitStorage.save();
  });
}

Keeping Now() { return keeping; }

}  // namespace qf::BrowserFiles

// The page tells each change of how the settings are kept, the first before the game starts.
extern "C" EMSCRIPTEN_KEEPALIVE void quadfit_web_keeping(int state) {
  using qf::BrowserFiles::Keeping;
  qf::BrowserFiles::keeping =
      state >= 0 && state <= static_cast<int>(Keeping::Failing) ? static_cast<Keeping>(state) : Keeping::Failing;
}

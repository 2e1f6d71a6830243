#include "platform/store/BrowserFiles.h"

#include <emscripten.h>

namespace qf::BrowserFiles {

void Persist() {
  // One write at a time, and at most one waiting: the second takes every change made meanwhile.
  // Module.quadfitFiles tells the page (and a test) whether all of it has reached IndexedDB.
  // JavaScript, laid out by hand:
  // clang-format off
  EM_ASM({
    var s = Module.quadfitFiles || (Module.quadfitFiles = {busy : false, again : false, writes : 0, failures : 0});
    var run = function() {
      s.busy = true;
      FS.syncfs(false, function(error) {
        if (error) {
          s.failures++;
          console.error('settings: cannot write to IndexedDB: ' + error);
        }
        s.writes++;
        if (s.again) {
          s.again = false;
          run();
        } else {
          s.busy = false;
        }
      });
    };
    if (s.busy) s.again = true;
    else run();
  });
  // clang-format on
}

}  // namespace qf::BrowserFiles

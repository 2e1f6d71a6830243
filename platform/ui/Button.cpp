#include "platform/ui/Button.h"

#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"

namespace qf {

void Button::Click() {
  // The event goes first, so that whatever the handlers start is traced after the click.
  // Built once and refilled: a fresh object would go to the heap with every click.
  static Trace::Fields fields = {{"name", ""}};
  fields["name"] = Object().Name();
  Trace::Emit("click", fields);
  onClick_.Invoke();
}

}  // namespace qf

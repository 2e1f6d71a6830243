#include "platform/ui/Button.h"

#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"

namespace qf {

void Button::Click() {
  // The event goes first, so that whatever the handlers start is traced after the click.
  Trace::Emit("click", {{"name", Object().Name()}});
  onClick_.Invoke();
}

}  // namespace qf

#include "menus/BackCloses.h"

#include "platform/core/SceneObject.h"
#include "platform/core/Transform.h"
#include "platform/input/Input.h"
#include "platform/ui/Button.h"

namespace game {

bool BackCloses::Open() const { return !closing_ && GetTransform().LocalScale().x > 0; }

void BackCloses::OnStart() { lastScale_ = GetTransform().LocalScale().x; }

void BackCloses::OnUpdate() {
  // A pop-out shrinks the pop-up: it is closing until it is gone, and a second Escape waits.
  float scale = GetTransform().LocalScale().x;
  if (scale <= 0 || scale > lastScale_) {
    closing_ = false;
  } else if (scale < lastScale_) {
    closing_ = true;
  }
  lastScale_ = scale;

  qf::Button* close = closeButton.Get();
  if (!Open() || !close || !close->IsLive() || !qf::Input::KeyReleased(qf::Key::Escape)) return;
  closing_ = true;
  close->Click();  // traced and heard as a press on the control would be
  qf::Input::TakeKeys();
}

}  // namespace game

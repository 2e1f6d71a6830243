#include "menus/RegisterPopup.h"

#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"

namespace {
const bool reset = qf::ProcessState::OnReset([] { RegisterPopup::draft.clear(); });
}  // namespace

void RegisterPopup::OnStart() {
  (void)reset;
  if (qf::InputField* f = nameField.Get()) {
    if (f->GetText().empty() && !draft.empty()) f->SetText(draft);
    f->AddValueChangedHandler([](const std::string& text) { draft = text; }, this);
  }
  if (qf::Button* b = closeButton.Get()) b->AddClickHandler([this] { Close(); }, this);
  lastScale_ = GetTransform().LocalScale().x;
}

bool RegisterPopup::Open() const { return !closing_ && GetTransform().LocalScale().x > 0; }

void RegisterPopup::Close() {
  if (!Open()) return;
  closing_ = true;
  // Unfocused, the field no longer takes the keys, and a later Return may start a run again.
  if (qf::InputField* f = nameField.Get(); f && f->IsFocused()) f->EndEdit();
  if (hide) hide();
}

void RegisterPopup::OnUpdate() {
  // A pop-out (by the close control or the confirm button) shrinks it: closing until it is gone.
  float scale = GetTransform().LocalScale().x;
  if (scale <= 0 || scale > lastScale_) {
    closing_ = false;
  } else if (scale < lastScale_) {
    closing_ = true;
  }
  lastScale_ = scale;

  if (!Open() || !qf::Input::KeyReleased(qf::Key::Escape)) return;
  if (qf::Button* b = closeButton.Get(); b && b->IsLive()) {
    b->Click();  // as a press on the control would: traced, with its sound
  } else {
    Close();
  }
  // Escape did its one thing: nothing after this in the frame sees a key.
  qf::Input::TakeKeys();
}

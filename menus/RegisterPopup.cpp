#include "menus/RegisterPopup.h"

#include "platform/core/ProcessState.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"

namespace game {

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
}

void RegisterPopup::Opened() {
  if (qf::InputField* f = nameField.Get()) f->Focus();
}

void RegisterPopup::Close() {
  // Unfocused, the field no longer takes the keys, and a later Return may start a run again.
  if (qf::InputField* f = nameField.Get(); f && f->IsFocused()) f->EndEdit();
  if (hide) hide();
}

}  // namespace game

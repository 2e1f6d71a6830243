#include "platform/ui/InputField.h"

#include "platform/input/Input.h"

#include <algorithm>

#include "platform/core/SceneObject.h"
#include "platform/ui/Text.h"
#include "platform/core/Utf8.h"

namespace qf {

void InputField::SetText(std::string_view text) {
  std::string clean;
  utf8::AppendClean(clean, text, characterLimit > 0 ? characterLimit : -1);
  if (clean == text_) return;
  text_ = std::move(clean);
  Changed();
}

namespace {
Ref<InputField>& FocusedRef() {
  static Ref<InputField> focused;
  return focused;
}
}  // namespace

InputField* InputField::Focused() { return FocusedRef().Get(); }

void InputField::Focus() {
  if (focused_) return;
  if (InputField* previous = Focused(); previous && previous != this) previous->EndEdit();
  focused_ = true;
  FocusedRef() = this;
  Input::SetTextInputWanted(true);
}

void InputField::EndEdit() {
  if (!focused_) return;
  focused_ = false;
  if (Focused() == this) FocusedRef().Reset();
  if (!Focused()) Input::SetTextInputWanted(false);
  onEndEdit_.Invoke(text_);
}

void InputField::HandleKeys(std::string_view typed, bool backspace, bool enter) {
  if (!focused_) return;
  bool changed = false;
  if (!typed.empty()) {
    int room = -1;
    if (characterLimit > 0) room = std::max(0, characterLimit - utf8::CodePointCount(text_));
    changed = utf8::AppendClean(text_, typed, room) > 0;
  }
  if (backspace) changed = utf8::PopBack(text_) || changed;
  if (changed) Changed();
  if (enter) {
    EndEdit();
    onSubmit_.Invoke(text_);
  }
}

void InputField::Changed() {
  ShowText();
  onValueChanged_.Invoke(text_);
}

void InputField::ShowText() {
  if (Text* t = textComponent.Get()) t->SetText(text_);
  if (Text* p = placeholder.Get()) {
    bool show = text_.empty();
    if (p->Object().ActiveSelf() != show) p->Object().SetActive(show);
  }
}

}  // namespace qf

#include "platform/ui/InputField.h"

#include <algorithm>
#include <chrono>

#include "platform/core/SceneObject.h"
#include "platform/core/Utf8.h"
#include "platform/input/Input.h"
#include "platform/ui/Text.h"

namespace qf {
namespace {

Ref<InputField>& FocusedRef() {
  static Ref<InputField> focused;
  return focused;
}

bool& CaretBlinks() {
  static bool blinks = false;
  return blinks;
}

// Real time, not game time: the caret blinks on while the game is paused or slowed.
double RealSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void InputField::SetText(std::string_view text) {
  std::string clean;
  utf8::AppendClean(clean, text, characterLimit > 0 ? characterLimit : -1);
  if (clean == text_) return;
  text_ = std::move(clean);
  caret_ = text_.size();
  CaretMoved();
  Changed();
}

bool InputField::CaretShown() const {
  if (!focused_) return false;
  if (!CaretBlinks()) return true;
  // Half a second on, half a second off, starting on.
  double t = RealSeconds() - caretSince_;
  return static_cast<long long>(t / 0.53) % 2 == 0;
}

const Text* InputField::CaretLabel() const {
  if (!CaretShown()) return nullptr;
  const Text* p = placeholder.Get();
  if (text_.empty() && p && p->Object().ActiveSelf()) return p;
  return textComponent.Get();
}

void InputField::SetCaretBlinks(bool blinks) { CaretBlinks() = blinks; }

InputField* InputField::Focused() { return FocusedRef().Get(); }

void InputField::Focus() {
  if (focused_) return;
  if (InputField* previous = Focused(); previous && previous != this) previous->EndEdit();
  focused_ = true;
  FocusedRef() = this;
  caret_ = text_.size();
  CaretMoved();
  Input::SetTextInputWanted(true);
}

void InputField::EndEdit() {
  if (!focused_) return;
  focused_ = false;
  if (Focused() == this) FocusedRef().Reset();
  if (!Focused()) Input::SetTextInputWanted(false);
  onEndEdit_.Invoke(text_);
}

bool InputField::Insert(std::string_view in) {
  if (in.empty()) return false;
  int room = -1;
  if (characterLimit > 0) room = std::max(0, characterLimit - utf8::CodePointCount(text_));
  // Built aside and then inserted once: the clean text goes in at the caret, not the end.
  std::string clean;
  if (utf8::AppendClean(clean, in, room) == 0) return false;
  text_.insert(caret_, clean);
  caret_ += clean.size();
  return true;
}

void InputField::HandleKeys() {
  if (!focused_) return;
  const size_t caretBefore = caret_;
  bool changed = false;
  // In the order they came: "Backspace, then abc" takes a letter off before typing, and a caret
  // moved between two pieces of typing puts the second where it now is.
  using Edit = Input::Edit;
  for (const Edit& e : Input::Edits()) {
    switch (e.kind) {
      case Edit::Kind::Text:
        changed = Insert(std::string_view(Input::TypedText()).substr(e.begin, e.end - e.begin)) || changed;
        break;
      case Edit::Kind::Paste:
        // Pasted text is cleaned like typed text: newlines, tabs and other controls are dropped.
        changed = Insert(std::string_view(Input::PastedText()).substr(e.begin, e.end - e.begin)) || changed;
        break;
      case Edit::Kind::Key:
        if (e.key == Key::Backspace && caret_ > 0) {
          size_t from = utf8::PreviousBoundary(text_, caret_);
          text_.erase(from, caret_ - from);
          caret_ = from;
          changed = true;
        } else if (e.key == Key::Delete && caret_ < text_.size()) {
          text_.erase(caret_, utf8::NextBoundary(text_, caret_) - caret_);
          changed = true;
        } else if (e.key == Key::Left) {
          caret_ = utf8::PreviousBoundary(text_, caret_);
        } else if (e.key == Key::Right) {
          caret_ = utf8::NextBoundary(text_, caret_);
        } else if (e.key == Key::Home) {
          caret_ = 0;
        } else if (e.key == Key::End) {
          caret_ = text_.size();
        }
        break;
    }
  }
  if (changed || caret_ != caretBefore) CaretMoved();
  if (changed) Changed();
  // Return acts on its release: acting on the press would leave the release to whatever reacts
  // to Return once the field has let go of the keys.
  if (Input::KeyReleased(Key::Return)) {
    EndEdit();
    onSubmit_.Invoke(text_);
  }
}

void InputField::CaretMoved() { caretSince_ = RealSeconds(); }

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

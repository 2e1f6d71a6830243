#pragma once
// A one-line text field. A click focuses it, with the caret at the end of the text; while focused
// it takes the frame's typed and pasted text at the caret, Backspace and Delete remove a whole code
// point before or after it, Left, Right, Home and End move it, and Return ends editing. Clicking
// anywhere else also ends editing. The text is shown through a child label, which draws the caret
// while the field is focused; the placeholder label is shown while the text is empty.

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/UiEvent.h"

namespace qf {

class Text;

class InputField : public Component {
 public:
  bool interactable = true;
  // Maximum length in code points; 0 for none.
  int characterLimit = 0;
  Ref<Text> textComponent;
  Ref<Text> placeholder;

  const std::string& GetText() const { return text_; }
  // Ill-formed UTF-8 and control characters are dropped, the rest cut to the limit; the
  // value-changed handlers run when the text changes. The caret goes to the end.
  void SetText(std::string_view text);

  // The caret: a byte offset into the text, always at the start of a code point.
  size_t CaretByte() const { return caret_; }
  // Whether the caret is drawn now: while focused, steady or blinking in real time.
  bool CaretShown() const;
  // The label that draws the caret now, at CaretByte(), or nullptr: the text label, or while
  // the text is empty the placeholder (the caret stands before the hint, not across it).
  const Text* CaretLabel() const;
  // Blinking is for a player watching; a screenshot or a test wants the caret steady (the default).
  static void SetCaretBlinks(bool blinks);

  bool IsFocused() const { return focused_; }
  // Starts editing; the field focused before ends its editing first. One field has the focus.
  void Focus();
  // Ends editing: the end-edit handlers run with the text. Nothing when not focused.
  void EndEdit();
  // The focused field, or nullptr.
  static InputField* Focused();

  void AddValueChangedHandler(std::function<void(const std::string&)> handler, const Component* owner = nullptr) {
    onValueChanged_.Add(std::move(handler), owner);
  }
  void AddEndEditHandler(std::function<void(const std::string&)> handler, const Component* owner = nullptr) {
    onEndEdit_.Add(std::move(handler), owner);
  }

  // Return in the field: editing ends, then the submit handlers run with the text (a click
  // elsewhere only ends editing).
  void AddSubmitHandler(std::function<void(const std::string&)> handler, const Component* owner = nullptr) {
    onSubmit_.Add(std::move(handler), owner);
  }

  // Applies the frame's keyboard input (from Input): typed text, pasted text, the editing and
  // caret keys, then a Return.
  void HandleKeys();

 protected:
  void OnStart() override { ShowText(); }

 private:
  void Changed();
  void ShowText();
  // Inserts the clean part of `in` at the caret, as much as the limit leaves room for.
  bool Insert(std::string_view in);
  void CaretMoved();

  std::string text_;
  size_t caret_ = 0;
  double caretSince_ = 0;  // real seconds when the caret last moved: blinking starts shown
  bool focused_ = false;
  UiEvent<const std::string&> onValueChanged_;
  UiEvent<const std::string&> onEndEdit_;
  UiEvent<const std::string&> onSubmit_;
};

}  // namespace qf

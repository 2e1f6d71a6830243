#pragma once
// A one-line text field. A click focuses it; while focused it takes the frame's typed text,
// Backspace removes the last character (a whole code point) and Return ends editing. Clicking
// anywhere else also ends editing. The text is shown through a child label; the placeholder
// label is shown while the text is empty.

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
  // value-changed handlers run when the text changes.
  void SetText(std::string_view text);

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

  // Applies a frame's keyboard input: typed text, then a Backspace, then a Return.
  void HandleKeys(std::string_view typed, bool backspace, bool enter);

 protected:
  void OnStart() override { ShowText(); }

 private:
  void Changed();
  void ShowText();

  std::string text_;
  bool focused_ = false;
  UiEvent<const std::string&> onValueChanged_;
  UiEvent<const std::string&> onEndEdit_;
  UiEvent<const std::string&> onSubmit_;
};

}  // namespace qf

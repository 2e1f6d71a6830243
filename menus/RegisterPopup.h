#pragma once
// The registration pop-up opens with the caret in its name field; its close control dismisses it
// without registering or starting anything, and what the player typed is kept for the next time it
// opens, also after the scene has been reloaded.

#include <functional>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Button;
class InputField;
}  // namespace qf

namespace game {

class RegisterPopup : public qf::Component {
 public:
  // What the player has typed in the name field, for the whole program run.
  static inline std::string draft;

  qf::Ref<qf::InputField> nameField;
  qf::Ref<qf::Button> closeButton;
  // Takes the pop-up and its dimming away; the scene wires it to the screen manager.
  std::function<void()> hide;

  // The pop-up has been asked in: the caret goes into its field, so the name can be typed at once.
  void Opened();
  // Ends the field's editing (the text stays) and hides the pop-up.
  void Close();

 protected:
  void OnStart() override;
};

}  // namespace game

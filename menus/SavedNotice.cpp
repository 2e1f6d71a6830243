#include "menus/SavedNotice.h"

#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"

namespace game {

void SavedNotice::OnStart() {
  if (qf::Text* t = label.Get()) caption_ = t->GetText();
  // Added at start-up, after the scene's own handlers: by then the click has done its work.
  if (qf::Button* b = Object().GetComponent<qf::Button>()) b->AddClickHandler([this] { Clicked(); }, this);
}

void SavedNotice::Clicked() {
  const std::string* text = nullptr;
  if (happened && happened()) text = &doneText;
  else if (refused && refused()) text = &refusedText;
  if (!text) return;
  // A second click starts the notice's time again.
  notice_.Stop();
  notice_ = StartTask(Show(*text));
}

qf::FrameTask SavedNotice::Show(std::string text) {
  if (qf::Text* t = label.Get()) t->SetText(text);
  co_await qf::Seconds(seconds);
  if (qf::Text* t = label.Get()) t->SetText(caption_);
}

}  // namespace game

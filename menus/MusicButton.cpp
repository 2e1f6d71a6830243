/*
 * Start-up and each click both end in SetActive, which sets the picture, the music's object, the
 * stored setting and the playback from one value, so they cannot drift apart.
 */
#include "menus/MusicButton.h"

#include "menus/AudioManager.h"
#include "platform/app/Watching.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

namespace game {

void MusicButton::OnStart() {
  image = Object().GetComponent<qf::Image>();
  if (Object().ChildCount() > 0) lineImage = Object().Child(0).GetComponent<qf::Image>();
  if (qf::Button* button = Object().GetComponent<qf::Button>()) button->AddClickHandler([this] { OnClick(); }, this);
  SetActive(AudioManager::MusicAllowed());
}

void MusicButton::OnClick() { SetActive(!active); }

void MusicButton::SetActive(bool on) {
  active = on;
  // The object goes active before PlayMusic is called below, since it carries the music source.
  if (qf::SceneObject* go = musicGO.Get()) go->SetActive(on);
  if (qf::Image* line = lineImage.Get()) line->Object().SetActive(!on);
  // White leaves the picture's own colours as they are.
  if (qf::Image* img = image.Get()) img->color = on ? qf::Color{1, 1, 1, 1} : inActiveColor;
  // Coming back from a replay the setting is as it was: nothing to write.
  if (!qf::Watching::Returning()) AudioManager::SetMusicAllowed(on);
  if (AudioManager* audio = audioManager.Get()) {
    if (on) {
      audio->PlayMusic();
    } else {
      audio->PauseMusic();
    }
  }
}

}  // namespace game

/*
 * Each click flips one flag, which SetActive passes on to the sound objects, the line and the
 * tint, skipping unset references.
 */
#include "menus/VolumeButton.h"

#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

namespace game {

void VolumeButton::OnStart() {
  image = Object().GetComponent<qf::Image>();
  // Without a child, lineImage stays empty and SetActive leaves the line out.
  if (Object().ChildCount() > 0) lineImage = Object().Child(0).GetComponent<qf::Image>();
  if (qf::Button* button = Object().GetComponent<qf::Button>()) button->AddClickHandler([this] { OnClick(); }, this);
}

void VolumeButton::OnClick() { SetActive(!active); }

void VolumeButton::SetActive(bool on) {
  active = on;
  if (qf::SceneObject* go = audioGO.Get()) go->SetActive(on);
  if (qf::SceneObject* go = coinGO.Get()) go->SetActive(on);
  // Inverted: the line shows while the sounds are off.
  if (qf::Image* line = lineImage.Get()) line->Object().SetActive(!on);
  if (qf::Image* img = image.Get()) img->color = on ? qf::Color{1, 1, 1, 1} : inActiveColor;
}

}  // namespace game

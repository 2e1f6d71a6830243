/*
 * Keeps the toggle's look, its stored number and its listener in step: start-up only shows what is
 * stored, while a click shows, stores and then tells.
 */
#include "menus/SettingToggle.h"

#include "platform/core/SceneObject.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

namespace game {

bool SettingToggle::Stored(const std::string& key) { return qf::SettingsStore::Current().GetInt(key) != 0; }

void SettingToggle::OnStart() {
  image = Object().GetComponent<qf::Image>();
  if (Object().ChildCount() > 0) lineImage = Object().Child(0).GetComponent<qf::Image>();
  if (qf::Button* button = Object().GetComponent<qf::Button>()) button->AddClickHandler([this] { OnClick(); }, this);
  Show(Stored(key) == storedMeansOn);
}

void SettingToggle::OnClick() {
  Show(!on_);
  // With storedMeansOn false, on stores 0 and off stores 1. Storing comes before `changed`, so a
  // listener that reads the setting finds the new value.
  qf::SettingsStore::Current().SetInt(key, on_ == storedMeansOn ? 1 : 0);
  if (changed) changed(on_);
}

void SettingToggle::Show(bool on) {
  on_ = on;
  if (qf::Image* line = lineImage.Get()) line->Object().SetActive(!on);
  if (qf::Image* img = image.Get()) img->color = on ? qf::Color{1, 1, 1, 1} : inActiveColor;
}

}  // namespace game

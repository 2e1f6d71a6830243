#include "content/GameMenu.h"

#include <memory>
#include <string>
#include <type_traits>

#include "avatar/Player.h"
#include "content/GameContent.h"
#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "course/ShapeGenerator.h"
#include "menus/BackCloses.h"
#include "menus/BackToMain.h"
#include "menus/MenuScreens.h"
#include "menus/RegisterPopup.h"
#include "menus/SavedNotice.h"
#include "menus/StoreNotice.h"
#include "menus/Tab.h"
#include "platform/physics/BoxCollider.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UiSystem.h"
#include "profile/PlayingData.h"
#include "run/Names.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"
#include "selection/ItemCaption.h"
#include "selection/ItemsBar.h"

namespace game {

using namespace ui_build;

namespace {

// The canvas's reference width, which the tab bar's fractions are taken of.
constexpr float kReferenceWidth = 1080;
constexpr float kReferenceHeight = 1920;

const UiElement& Ui(std::string_view name) { return Tuning::Get().Ui("Menu", name); }

// A label in an area of its own, both placed and dressed by the entry `name`.
qf::Text& PlacedLabel(qf::Engine& e, const std::string& name, const std::string& area, SceneObject& parent) {
  const UiElement& el = Ui(name);
  return Label(e, name, Widget(e, area, parent, el), el);
}

qf::Text& Heading(qf::Engine& e, const std::string& name, SceneObject& screen) {
  return PlacedLabel(e, name, name + "Area", screen);
}

// A name field: the look every field shares, the place and hint of its own entry (and its size,
// where it shares a row).
qf::InputField& TextField(qf::Engine& e, const std::string& name, SceneObject& parent) {
  const UiElement& look = Ui("TextField");
  const UiElement& own = Ui(name);
  auto spot = [](const UiElement& own, const UiElement& look) {
    const qf::Vec2 size = own.size.x > 0 && own.size.y > 0 ? own.size : look.size;
    return Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, own.position, size);
  };
  const Spot tall = spot(own, look);
  SceneObject& o = Widget(e, name, parent, {0.5f, 0.5f}, {0.5f, 0.5f}, tall.anchoredPosition, tall.sizeDelta);
  PlaceRect(o, tall, spot(own.Wide(), look.Wide()));
  Picture(o, look, true);
  auto& field = o.AddComponent<qf::InputField>();
  field.characterLimit = static_cast<int>(look.Number("characterLimit"));
  const float inset = look.Number("inset");
  const float wideInset = look.Wide().Number("inset");
  auto area = [&](const std::string& areaName) -> SceneObject& {
    SceneObject& a = Stretched(e, areaName, o, inset);
    PlaceRect(a, InsetSpot(inset), InsetSpot(wideInset));
    return a;
  };
  qf::Text& text = Label(e, name + "Text", area(name + "TextArea"), "", look.fontSize);
  text.color = look.ColorOf("textColor");
  PlaceFont(text.Object(), look.fontSize, look.Wide().fontSize);
  // A stored name shows in the field's width; while edited it scrolls with the caret.
  text.overflow = qf::Text::Overflow::Ellipsis;
  qf::Text& hint = Label(e, name + "Placeholder", area(name + "HintArea"), own.text, look.fontSize);
  hint.color = look.ColorOf("hintColor");
  PlaceFont(hint.Object(), look.fontSize, look.Wide().fontSize);
  field.textComponent = &text;
  field.placeholder = &hint;
  return field;
}

// A toggle for sound: its first child is the strike-through line shown while it is off.
qf::Button& Toggle(qf::Engine& e, const std::string& name, SceneObject& parent) {
  const UiElement& look = Ui("Toggle");
  const UiElement& own = Ui(name);
  SceneObject& o = Widget(e, name, parent, {0.5f, 0.5f}, {0.5f, 0.5f}, own.position, look.size);
  PlaceRect(o, Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, own.position, look.size),
            Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, own.Wide().position, look.Wide().size));
  Picture(o, look, true);
  const UiElement& lineLook = Ui("ToggleLine");
  SceneObject& line = Widget(e, name + "Line", o, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, lineLook.size);
  PlaceRect(line, Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, lineLook.size),
            Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, lineLook.Wide().size));
  line.transform.SetLocalEulerAngles({0, 0, lineLook.Number("angle")});
  Picture(line, lineLook);
  line.SetActive(false);
  qf::Text& glyph = Label(e, name + "Icon", o, own.text, look.fontSize, look.bold);
  glyph.color = look.ColorOf("textColor");
  PlaceFont(glyph.Object(), look.fontSize, look.Wide().fontSize);
  const UiElement& captionLook = Ui("ToggleCaption");
  qf::Text& caption = Label(e, name + "Caption", Widget(e, name + "CaptionArea", o, captionLook), own.Text("caption"),
                            captionLook.fontSize);
  caption.color = captionLook.color;
  PlaceFont(caption.Object(), captionLook.fontSize, captionLook.Wide().fontSize);
  return o.AddComponent<qf::Button>();
}

// The notice on a name's save button that tells a blank name is refused.
SavedNotice& AddNameNotice(qf::Button& save, qf::InputField& field, const UiElement& look) {
  auto& notice = save.Object().AddComponent<SavedNotice>();
  notice.label = save.Object().Child(0).GetComponent<qf::Text>();
  notice.seconds = look.Number("noticeSeconds");
  notice.refusedText = look.Text("refusedText");
  qf::Ref<qf::InputField> fieldRef(&field);
  notice.refused = [fieldRef] {
    qf::InputField* f = fieldRef.Get();
    return f && PlayingData::NameOf(f->GetText()).empty();
  };
  return notice;
}

SceneObject& BuildMainScreen(qf::Engine& e, SceneObject& screens, Menu& m) {
  SceneObject& main = Stretched(e, "MainScreen", screens);
  Heading(e, "Title", main);
  Heading(e, "Tagline", main);
  m.leaderboardButton = &RoundButton(e, "LeaderboardButton", main, Ui("LeaderboardButton"));
  m.dailyButton = &RoundButton(e, "DailyButton", main, Ui("DailyButton"));
  m.dailyBoardButton = &RoundButton(e, "DailyBoardButton", main, Ui("DailyBoardButton"));
  m.dailyBestText = &PlacedLabel(e, "DailyBestText", "DailyBestArea", main);
  m.dailyCountdownText = &PlacedLabel(e, "DailyCountdownText", "DailyCountdownArea", main);
  m.scoreText = &PlacedLabel(e, "ScoreText", "ScoreArea", main);
  m.bestScoreText = &PlacedLabel(e, "BestScoreText", "BestArea", main);
  PlacedLabel(e, "TapToPlay", "HintArea", main);
  // A line that shows only while what the player does is not being kept.
  const UiElement& look = Ui("StoreNotice");
  SceneObject& line = Widget(e, "StoreNoticeArea", main, look);
  auto& notice = main.AddComponent<StoreNotice>();
  notice.line = &line;
  notice.label = &Label(e, "StoreNotice", line, look);
  notice.thisRunText = look.Text("thisRunText");
  notice.otherTabText = look.Text("otherTabText");
  notice.failingText = look.Text("failingText");
  line.SetActive(false);
  return main;
}

// The shape selector screen: the wheel is in the 3D scene, under the screen.
struct SelectorScreen {
  SceneObject* screen = nullptr;
  SceneObject* highlight = nullptr;
  qf::Text* description = nullptr;
  ItemCaption* caption = nullptr;
};

// A part of a mark drawn in its badge, between two anchors: it grows and shrinks with the badge.
SceneObject& MarkPart(qf::Engine& e, const std::string& name, SceneObject& badge) {
  const UiElement& el = Ui(name);
  SceneObject& o = e.CreateObject(name, &badge);
  o.AddComponent<qf::RectTransform>().Set(el.Vector("anchorMin"), el.Vector("anchorMax"), {0, 0}, {0, 0});
  Picture(o, el);
  return o;
}

// The marks on the highlight's corner: the check on the chosen shape, the lock on a locked one.
void BuildItemMarks(qf::Engine& e, SceneObject& highlight, ItemCaption& caption) {
  const UiElement& check = Ui("ItemChosenMark");
  SceneObject& chosen = Widget(e, "ItemChosenMark", highlight, check);
  Picture(chosen, check);
  Label(e, "ItemChosenCheck", chosen, check).color = check.ColorOf("textColor");
  chosen.SetActive(false);
  SceneObject& lock = Widget(e, "ItemLockMark", highlight, Ui("ItemLockMark"));
  Picture(lock, Ui("ItemLockMark"));
  // The shackle's hole is painted in the badge's colour, and the body goes over its foot.
  for (const char* part : {"ItemLockShackle", "ItemLockShackleHole", "ItemLockBody"}) MarkPart(e, part, lock);
  lock.SetActive(false);
  caption.chosenMark = &chosen;
  caption.lockMark = &lock;
}

SelectorScreen BuildSelectorScreen(qf::Engine& e, SceneObject& screens) {
  SelectorScreen s;
  s.screen = &Stretched(e, "SelectorScreen", screens);
  Heading(e, "SelectorTitle", *s.screen);
  s.highlight = &Widget(e, "SelectorHighlight", *s.screen, Ui("SelectorHighlight"));
  Picture(*s.highlight, Ui("SelectorHighlight"));
  s.description = &PlacedLabel(e, "ItemDescriptionText", "DescriptionArea", *s.screen);
  const UiElement& name = Ui("ItemNameText");
  s.caption = &s.screen->AddComponent<ItemCaption>();
  s.caption->nameText = &PlacedLabel(e, "ItemNameText", "ItemNameArea", *s.screen);
  s.caption->color = name.color;
  s.caption->lockedColor = name.ColorOf("lockedColor");
  BuildItemMarks(e, *s.highlight, *s.caption);
  return s;
}

SceneObject& BuildSettingsScreen(qf::Engine& e, SceneObject& screens, Menu& m) {
  SceneObject& settings = Stretched(e, "SettingsScreen", screens);
  Heading(e, "SettingsTitle", settings);
  PlacedLabel(e, "NameCaption", "NameCaptionArea", settings);
  // The name's row above the spinning avatar, the toggles below it: a column of field and SAVE
  // ran down into the tallest shapes.
  m.settingsName = &TextField(e, "SettingsName", settings);
  qf::Button& save = RoundButton(e, "SettingsSave", settings, Ui("SettingsSave"));
  m.settingsSave = &save;
  // The save says it happened, and only when the field's name is the one stored now; a blank
  // name is refused, and says so.
  SavedNotice& notice = AddNameNotice(save, *m.settingsName, Ui("SettingsSave"));
  notice.doneText = Ui("SettingsSave").Text("savedText");
  qf::Ref<qf::InputField> nameRef(m.settingsName);
  notice.happened = [nameRef] {
    qf::InputField* f = nameRef.Get();
    return f && !f->GetText().empty() && PlayingData::PlayerName() == f->GetText();
  };
  m.musicButton = &Toggle(e, "MusicButton", settings).Object();
  m.volumeButton = &Toggle(e, "VolumeButton", settings).Object();
  m.tapZonesButton = &Toggle(e, "TapZonesButton", settings).Object();
  m.motionButton = &Toggle(e, "MotionButton", settings).Object();
  return settings;
}

// One tab of the bar: a clear hit area, the mark shown while it is the open one, icon and caption.
Tab& BuildTab(qf::Engine& e, SceneObject& tabBar, const std::string& name, int i, bool active) {
  const UiElement& field = Ui("Tab");
  const UiElement& own = Ui(name);
  const UiElement& bar = Ui("TabBar");
  const float width = field.Number("width");
  const float left = field.Number("left") + width * static_cast<float>(i);
  auto spot = [&](const UiElement& bar) {
    return Spot::Spanning({left, 0}, {left + width, 0}, {0, 0}, {0, bar.Number("height")});
  };
  SceneObject& t = e.CreateObject(name, &tabBar);
  t.AddComponent<qf::RectTransform>().Set({left, 0}, {left + width, 0}, {0, 0}, {0, bar.Number("height")});
  PlaceRect(t, spot(bar), spot(bar.Wide()));
  t.AddComponent<qf::Image>().color = field.color;
  const UiElement& markLook = Ui("TabMark");
  SceneObject& markArea = Stretched(e, name + "Mark", t, markLook.Number("inset"));
  PlaceRect(markArea, InsetSpot(markLook.Number("inset")), InsetSpot(markLook.Wide().Number("inset")));
  qf::Image& mark = Picture(markArea, markLook);
  const UiElement& iconLook = Ui("TabIcon");
  qf::Text& icon =
      Label(e, name + "Icon", Widget(e, name + "IconArea", t, iconLook), own.text, iconLook.fontSize, iconLook.bold);
  icon.color = iconLook.color;
  PlaceFont(icon.Object(), iconLook.fontSize, iconLook.Wide().fontSize);
  const UiElement& captionLook = Ui("TabCaption");
  qf::Text& caption = Label(e, name + "Caption", Widget(e, name + "CaptionArea", t, captionLook), own.Text("caption"),
                            captionLook.fontSize, captionLook.bold);
  caption.color = captionLook.color;
  PlaceFont(caption.Object(), captionLook.fontSize, captionLook.Wide().fontSize);
  auto& tab = t.AddComponent<Tab>();
  tab.name = name;
  tab.active = active;
  if (tab.active) mark.color.a = 1;
  auto& button = t.AddComponent<qf::Button>();
  qf::Ref<Tab> ref(&tab);
  button.AddClickHandler([ref] {
    if (Tab* tb = ref.Get()) tb->OnClick();
  });
  return tab;
}

// The tab bar starts one screen height below the view and slides in with the screens.
void BuildTabBar(qf::Engine& e, SceneObject& canvas, Menu& m) {
  SceneObject& tabBar = e.CreateObject("TabBar", &canvas);
  auto& tabsRT = tabBar.AddComponent<qf::RectTransform>();
  tabsRT.Set({0, -1}, {1, 0}, {0, 0}, {0, 0});
  m.tabsRT = &tabsRT;
  const UiElement& bar = Ui("TabBar");
  SceneObject& strip = e.CreateObject("TabStrip", &tabBar);
  strip.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 0}, {0, 0}, {0, bar.Number("height")});
  PlaceRect(strip, Spot::Spanning({0, 0}, {1, 0}, {0, 0}, {0, bar.Number("height")}),
            Spot::Spanning({0, 0}, {1, 0}, {0, 0}, {0, bar.Wide().Number("height")}));
  Picture(strip, bar);
  static_assert(kMenuScreens.size() == std::extent_v<decltype(Menu::tabs)>);
  for (int i = 0; i < static_cast<int>(kMenuScreens.size()); ++i) {
    Tab& tab = BuildTab(e, tabBar, std::string(ScreenName(kMenuScreens[i])), i, i == 0);
    if (i == 0) m.mainTab = &tab;
    m.tabs[i] = &tab;
  }
  m.tabWidth = Ui("Tab").Number("width");
  m.tabCount = static_cast<int>(kMenuScreens.size());
  // Escape from the selector or the settings goes back to the main screen.
  m.backToMain = &tabBar.AddComponent<BackToMain>();
  m.backToMain->mainTab = m.mainTab;
  // The highlight starts under the first tab.
  const UiElement& look = Ui("TabHighlight");
  SceneObject& highlight = e.CreateObject("TabHighlight", &tabBar);
  auto& highlightRT = highlight.AddComponent<qf::RectTransform>();
  highlightRT.Set({0, 0}, {0, 0}, look.Vector("offsetMin"), look.Vector("offsetMax"), look.pivot);
  highlightRT.SetAnchoredPosition({Ui("Tab").Number("left") * kReferenceWidth, look.Number("y")});
  Picture(highlight, look);
  m.highlightRT = &highlightRT;
}

// The dimming background behind pop-ups.
void BuildDimBackground(qf::Engine& e, SceneObject& canvas, Menu& m) {
  SceneObject& dim = Stretched(e, "DimBackground", canvas);
  m.dim = &Picture(dim, Ui("DimBackground"), true);
  dim.SetActive(false);
}

// The registration pop-up, popped in after a lost run until a name is stored.
void BuildRegisterPopup(qf::Engine& e, SceneObject& canvas, Menu& m) {
  SceneObject& reg = Widget(e, "RegisterScreen", canvas, Ui("RegisterScreen"));
  Picture(reg, Ui("RegisterScreen"), true);
  PlacedLabel(e, "RegisterTitle", "RegisterTitleArea", reg);
  m.registerName = &TextField(e, "RegisterName", reg);
  m.registerConfirm = &RoundButton(e, "RegisterConfirm", reg, Ui("RegisterConfirm"));
  // Only a refusal shows here: a name that is saved closes the pop-up.
  AddNameNotice(*m.registerConfirm, *m.registerName, Ui("RegisterConfirm"));
  qf::Button& close = RoundButton(e, "RegisterClose", reg, Ui("RegisterClose"));
  reg.transform.SetLocalScale({0, 0, 0});
  m.registerRT = reg.GetComponent<qf::RectTransform>();

  auto& popup = reg.AddComponent<RegisterPopup>();
  popup.nameField = m.registerName;
  popup.closeButton = &close;
  reg.AddComponent<BackCloses>().closeButton = &close;
  // What closing it does (a click, the screen popping out) is the controller's: BuildController.
  m.registerPopup = &popup;
}

// The shape wheel: a 3D object below the view that rises when the selector opens.
CircularBar& BuildWheel(qf::Engine& e, GameContent& content, const SelectorScreen& screen) {
  const SelectorData& data = Tuning::Get().selector;
  SceneObject& barObject = e.CreateObject("CircularBar");
  barObject.transform.SetPosition(data.position);
  auto& bar = barObject.AddComponent<CircularBar>();
  SceneObject& wheelObject = e.CreateObject("ItemsBar", &barObject);
  auto& wheel = wheelObject.AddComponent<ItemsBar>();
  wheel.radius = data.radius;
  wheel.offsetBetweenChild = data.offsetBetweenChild;
  bar.itemsBar = &wheel;
  bar.fitAspect = kReferenceWidth / kReferenceHeight;
  bar.hightlightObject = *screen.highlight;
  bar.itemDescriptionText = screen.description;
  screen.caption->circularBar = &bar;
  static const qf::MaterialRef locked = qf::Material::Create(Tuning::Get().colors.lockedItem, "Locked");
  int index = 0;
  for (const SelectorItem& entry : data.items) {
    const Shape* shape = content.FindShape(entry.shape);
    if (!shape) continue;
    SceneObject& itemObject = e.CreateObject("Item" + entry.shape, &wheelObject);
    auto& builder = itemObject.AddComponent<ShapeGenerator>();
    builder.prefabCube = &content.playerCube;
    builder.shape = shape;
    Item& item = AddSelectorItem(itemObject, entry);
    item.index = index++;
    item.activeMaterial = content.playerMaterial;
    item.InActiveMaterial = locked;
  }
  // Drags are measured on this: the pointer's world point wherever it is over the wheel.
  SceneObject& backdrop = e.CreateObject("WheelBackdrop", &barObject);
  backdrop.transform.SetLocalPosition(data.backdropPosition);
  backdrop.AddComponent<qf::BoxCollider>().size = data.backdropSize;
  return bar;
}

}  // namespace

Item& AddSelectorItem(SceneObject& o, const SelectorItem& entry) {
  const std::string& rule = entry.item;
  Item* item = nullptr;
  if (rule == "Item01") item = &o.AddComponent<Item01>();
  else if (rule == "Item02") item = &o.AddComponent<Item02>();
  else if (rule == "Item03") return o.AddComponent<Item03>();
  else if (rule == "Item04") return o.AddComponent<Item04>();
  else return o.AddComponent<NormalItem>();
  // The data always has a level for both rules: a missing one keeps the built-in value.
  const auto& rules = Tuning::Get().selector.levelRules;
  if (auto it = rules.find(rule); it != rules.end()) {
    item->unlockLevel = it->second.unlockLevel;
    item->levelCondition = it->second.condition;
  }
  return *item;
}

Menu BuildMenu(qf::Engine& e, SceneObject& canvas, GameContent& content) {
  Menu m;

  // The block of screens starts one screen height above the view and slides in.
  SceneObject& screens = e.CreateObject("Screens", &canvas);
  auto& screensRT = screens.AddComponent<qf::RectTransform>();
  screensRT.Set({0, 1}, {1, 2}, {0, 0}, {0, 0});
  m.screensRT = &screensRT;

  SceneObject& main = BuildMainScreen(e, screens, m);
  SelectorScreen selector = BuildSelectorScreen(e, screens);
  SceneObject& settings = BuildSettingsScreen(e, screens, m);
  auto& switcher = screens.AddComponent<MenuScreens>();
  switcher.slideSeconds = Tuning::Get().course.screenSlideSeconds;
  switcher.screens = {{MenuScreen::Main, main.GetComponent<qf::RectTransform>()},
                      {MenuScreen::PlayerSelector, selector.screen->GetComponent<qf::RectTransform>()},
                      {MenuScreen::Settings, settings.GetComponent<qf::RectTransform>()}};
  m.screens = &switcher;

  BuildTabBar(e, canvas, m);
  // The keyboard's focus ring: the look is the menu's (where the focus rests is the controls' say).
  if (qf::UiSystem* ui = qf::UiSystem::Of(e)) {
    const UiElement& focus = Ui("Focus");
    ui->Focus().color = focus.color;
    ui->Focus().width = focus.Number("thickness") / kReferenceWidth;
  }
  BuildDimBackground(e, canvas, m);
  BuildRegisterPopup(e, canvas, m);
  m.circularBar = &BuildWheel(e, content, selector);

  return m;
}

}  // namespace game

#include "content/GameMenu.h"

#include <memory>

#include "content/GameContent.h"
#include "content/UiBuild.h"
#include "course/ShapeGenerator.h"
#include "gameplay/GameManager.h"
#include "gameplay/Player.h"
#include "menus/MenuScreens.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "platform/physics/BoxCollider.h"
#include "platform/ui/Animator.h"
#include "platform/ui/InputField.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"
#include "selection/ItemsBar.h"

using namespace ui_build;

namespace {

constexpr float kTabBarHeight = 230;
constexpr Color kPanelColor{0.06f, 0.07f, 0.16f, 0.82f};
constexpr Color kAccent{0.35f, 0.8f, 1, 1};

qf::Text& Heading(qf::Engine& e, const std::string& name, SceneObject& screen, const std::string& text, float y,
                  float size) {
  qf::Text& t = Label(e, name, Widget(e, name + "Area", screen, {0.5f, 1}, {0.5f, 1}, {0, y}, {1000, size * 1.5f}),
                      text, size, true);
  t.color = {1, 1, 1, 1};
  return t;
}

qf::InputField& TextField(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 position,
                          const std::string& placeholder) {
  SceneObject& o = Widget(e, name, parent, {0.5f, 0.5f}, {0.5f, 0.5f}, position, {760, 140});
  auto& image = o.AddComponent<qf::Image>();
  image.color = {1, 1, 1, 0.12f};
  image.cornerRadius = 40;
  auto& field = o.AddComponent<qf::InputField>();
  field.characterLimit = 16;
  qf::Text& text = Label(e, name + "Text", Stretched(e, name + "TextArea", o, 30), "", 58);
  text.color = {1, 1, 1, 1};
  qf::Text& hint = Label(e, name + "Placeholder", Stretched(e, name + "HintArea", o, 30), placeholder, 58);
  hint.color = {1, 1, 1, 0.35f};
  field.textComponent = &text;
  field.placeholder = &hint;
  return field;
}

// A toggle for sound: its first child is the strike-through line shown while it is off.
qf::Button& Toggle(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 position, const std::string& icon,
                   const std::string& caption) {
  SceneObject& o = Widget(e, name, parent, {0.5f, 0.5f}, {0.5f, 0.5f}, position, {220, 220});
  auto& image = o.AddComponent<qf::Image>();
  image.color = {1, 1, 1, 1};
  image.cornerRadius = 110;
  SceneObject& line = Widget(e, name + "Line", o, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {200, 16});
  line.transform.SetLocalEulerAngles({0, 0, 45});
  auto& lineImage = line.AddComponent<qf::Image>();
  lineImage.color = {0.9f, 0.25f, 0.3f, 1};
  lineImage.cornerRadius = 8;
  lineImage.raycastTarget = false;
  line.SetActive(false);
  qf::Text& glyph = Label(e, name + "Icon", o, icon, 110, true);
  glyph.color = {0.1f, 0.12f, 0.25f, 1};
  qf::Text& label = Label(e, name + "Caption", Widget(e, name + "CaptionArea", o, {0.5f, 0}, {0.5f, 1}, {0, -20}, {400, 70}),
                          caption, 44);
  label.color = {1, 1, 1, 0.8f};
  return o.AddComponent<qf::Button>();
}

}  // namespace

Menu BuildMenu(qf::Engine& e, SceneObject& canvas, GameContent& content) {
  Menu m;

  // The block of screens starts one screen height above the view and slides in.
  SceneObject& screens = e.CreateObject("Screens", &canvas);
  auto& screensRT = screens.AddComponent<qf::RectTransform>();
  screensRT.Set({0, 1}, {1, 2}, {0, 0}, {0, 0});
  m.screensRT = &screensRT;
  m.animator = &screens.AddComponent<qf::Animator>();

  // Main screen.
  SceneObject& main = Stretched(e, "MainScreen", screens);
  Heading(e, "Title", main, "QUADFIT", -250, 170);
  qf::Text& tagline = Heading(e, "Tagline", main, "fit the shape, fly the wall", -470, 50);
  tagline.color = {1, 1, 1, 0.6f};
  tagline.bold = false;
  qf::Button& leaderboard = RoundButton(e, "LeaderboardButton", main, {0.5f, 1}, {0.5f, 1}, {0, -600}, {560, 130},
                                        "\u2605  LEADERBOARD", 48);
  (void)leaderboard;
  m.scoreText = &Label(e, "ScoreText", Widget(e, "ScoreArea", main, {0.5f, 0}, {0.5f, 0}, {0, kTabBarHeight + 420}, {900, 90}),
                       "Score: 0", 62, true);
  m.bestScoreText = &Label(e, "BestScoreText", Widget(e, "BestArea", main, {0.5f, 0}, {0.5f, 0}, {0, kTabBarHeight + 340}, {900, 80}),
                           "Best: 0", 52);
  m.bestScoreText->color = {1, 0.85f, 0.4f, 1};
  qf::Text& hint = Label(e, "TapToPlay", Widget(e, "HintArea", main, {0.5f, 0}, {0.5f, 0}, {0, kTabBarHeight + 120}, {900, 90}),
                         "TAP  \u25B6  TO PLAY", 56, true);
  hint.color = kAccent;

  // Shape selector screen: the wheel is in the 3D scene, under the screen.
  SceneObject& selector = Stretched(e, "SelectorScreen", screens);
  Heading(e, "SelectorTitle", selector, "CHOOSE YOUR SHAPE", -250, 76);
  SceneObject& frame = Widget(e, "SelectorHighlight", selector, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {420, 420});
  auto& frameImage = frame.AddComponent<qf::Image>();
  frameImage.color = {1, 1, 1, 0.08f};
  frameImage.cornerRadius = 80;
  frameImage.raycastTarget = false;
  qf::Text& description = Label(e, "ItemDescriptionText",
                                Widget(e, "DescriptionArea", selector, {0.5f, 0}, {0.5f, 0}, {0, kTabBarHeight + 260}, {1000, 90}),
                                "Normal Item", 60, true);

  // Settings screen.
  SceneObject& settings = Stretched(e, "SettingsScreen", screens);
  Heading(e, "SettingsTitle", settings, "SETTINGS", -250, 110);
  qf::Text& nameCaption = Label(e, "NameCaption", Widget(e, "NameCaptionArea", settings, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 640}, {760, 70}),
                                "PLAYER NAME", 44, true);
  nameCaption.color = {1, 1, 1, 0.6f};
  // Above and below the spinning avatar in the middle of the screen.
  m.settingsName = &TextField(e, "SettingsName", settings, {0, 540}, "Your name");
  RoundButton(e, "SettingsSave", settings, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 380}, {420, 130}, "SAVE", 50);
  m.musicButton = &Toggle(e, "MusicButton", settings, {-200, -360}, "\u266B", "MUSIC").Object();
  m.volumeButton = &Toggle(e, "VolumeButton", settings, {200, -360}, "\u266A", "SOUND").Object();

  auto& switcher = screens.AddComponent<MenuScreens>();
  switcher.animator = m.animator;
  switcher.screens = {{"MainMenue", main.GetComponent<qf::RectTransform>()},
                      {"PlayerSelectorMenue", selector.GetComponent<qf::RectTransform>()},
                      {"SettingsMenue", settings.GetComponent<qf::RectTransform>()}};

  // The tab bar starts one screen height below the view and slides in with the screens.
  SceneObject& tabBar = e.CreateObject("TabBar", &canvas);
  auto& tabsRT = tabBar.AddComponent<qf::RectTransform>();
  tabsRT.Set({0, -1}, {1, 0}, {0, 0}, {0, 0});
  m.tabsRT = &tabsRT;
  SceneObject& strip = e.CreateObject("TabStrip", &tabBar);
  strip.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 0}, {0, 0}, {0, kTabBarHeight});
  auto& stripImage = strip.AddComponent<qf::Image>();
  stripImage.color = kPanelColor;
  stripImage.raycastTarget = false;
  struct TabLook {
    const char* name;
    const char* icon;
    const char* caption;
  };
  const TabLook looks[3] = {{"MainMenue", "\u25B6", "PLAY"}, {"PlayerSelectorMenue", "\u25C6", "SHAPES"},
                            {"SettingsMenue", "\u2699", "SETTINGS"}};
  for (int i = 0; i < 3; ++i) {
    // The tab field is the middle 66% of the canvas, three tabs wide.
    float left = 0.17f + 0.22f * static_cast<float>(i);
    SceneObject& t = e.CreateObject(looks[i].name, &tabBar);
    t.AddComponent<qf::RectTransform>().Set({left, 0}, {left + 0.22f, 0}, {0, 0}, {0, kTabBarHeight});
    auto& hit = t.AddComponent<qf::Image>();
    hit.color = {1, 1, 1, 0};
    SceneObject& mark = Stretched(e, std::string(looks[i].name) + "Mark", t, 22);
    auto& markImage = mark.AddComponent<qf::Image>();
    markImage.color = {0.25f, 0.36f, 0.78f, 0};
    markImage.cornerRadius = 40;
    markImage.raycastTarget = false;
    qf::Text& icon = Label(e, std::string(looks[i].name) + "Icon",
                           Widget(e, std::string(looks[i].name) + "IconArea", t, {0.5f, 1}, {0.5f, 1}, {0, -34}, {200, 100}),
                           looks[i].icon, 74, true);
    icon.color = {1, 1, 1, 1};
    qf::Text& caption = Label(e, std::string(looks[i].name) + "Caption",
                              Widget(e, std::string(looks[i].name) + "CaptionArea", t, {0.5f, 0}, {0.5f, 0}, {0, 40}, {230, 60}),
                              looks[i].caption, 36, true);
    caption.color = {1, 1, 1, 0.75f};
    auto& tab = t.AddComponent<Tab>();
    tab.name = looks[i].name;
    tab.active = i == 0;
    if (tab.active) markImage.color.a = 1;
    auto& button = t.AddComponent<qf::Button>();
    qf::Ref<Tab> ref(&tab);
    button.AddClickHandler([ref] {
      if (Tab* tb = ref.Get()) tb->OnClick();
    });
    if (i == 0) m.mainTab = &tab;
  }
  SceneObject& highlight = e.CreateObject("TabHighlight", &tabBar);
  auto& highlightRT = highlight.AddComponent<qf::RectTransform>();
  highlightRT.Set({0, 0}, {0, 0}, {0, 18}, {237.6f, 30}, {0, 0.5f});
  highlightRT.SetAnchoredPosition({0.17f * 1080, 24});
  auto& highlightImage = highlight.AddComponent<qf::Image>();
  highlightImage.color = kAccent;
  highlightImage.cornerRadius = 6;
  highlightImage.raycastTarget = false;
  m.highlightRT = &highlightRT;

  // The dimming background behind pop-ups.
  SceneObject& dim = Stretched(e, "DimBackground", canvas);
  auto& dimImage = dim.AddComponent<qf::Image>();
  dimImage.color = {0, 0, 0.02f, 0};
  dim.SetActive(false);
  m.dim = &dimImage;

  // The registration pop-up, popped in after a lost run until a name is stored.
  SceneObject& reg = Widget(e, "RegisterScreen", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 100}, {920, 760});
  auto& regImage = reg.AddComponent<qf::Image>();
  regImage.color = {0.1f, 0.11f, 0.24f, 1};
  regImage.cornerRadius = 70;
  qf::Text& regTitle = Label(e, "RegisterTitle", Widget(e, "RegisterTitleArea", reg, {0.5f, 1}, {0.5f, 1}, {0, -70}, {860, 110}),
                             "WHAT'S YOUR NAME?", 64, true);
  regTitle.color = {1, 1, 1, 1};
  m.registerName = &TextField(e, "RegisterName", reg, {0, 20}, "Your name");
  RoundButton(e, "RegisterConfirm", reg, {0.5f, 0}, {0.5f, 0}, {0, 80}, {480, 140}, "CONFIRM", 54);
  reg.transform.SetLocalScale({0, 0, 0});
  m.registerRT = reg.GetComponent<qf::RectTransform>();

  // The shape wheel: a 3D object below the view that rises when the selector opens.
  SceneObject& barObject = e.CreateObject("CircularBar");
  barObject.transform.SetPosition({0, -130, 10});
  auto& bar = barObject.AddComponent<CircularBar>();
  SceneObject& wheelObject = e.CreateObject("ItemsBar", &barObject);
  auto& wheel = wheelObject.AddComponent<ItemsBar>();
  wheel.radius = 100;
  wheel.offsetBetweenChild = 5;
  bar.itemsBar = &wheel;
  bar.hightlightObject = frame;
  bar.itemDescriptionText = &description;
  static const qf::MaterialRef locked = qf::Material::Create({0.32f, 0.34f, 0.4f, 1}, "Locked");
  struct ItemEntry {
    const char* shape;
    int kind;  // 0 normal, 1..4 the level and rank items
  };
  const ItemEntry items[] = {{"Plus", 0}, {"Square", 0}, {"Tee", 1}, {"Ell", 0}, {"Diamond", 2},
                            {"Arch", 3}, {"Cross", 4},  {"Slab", 0}, {"Step", 0}};
  int index = 0;
  for (const ItemEntry& entry : items) {
    const Shape* shape = content.FindShape(entry.shape);
    if (!shape) continue;
    SceneObject& itemObject = e.CreateObject(std::string("Item") + entry.shape, &wheelObject);
    auto& builder = itemObject.AddComponent<ShapeGenerator>();
    builder.prefabCube = &content.playerCube;
    builder.shape = shape;
    Item* item = nullptr;
    switch (entry.kind) {
      case 1: item = &itemObject.AddComponent<Item01>(); break;
      case 2: item = &itemObject.AddComponent<Item02>(); break;
      case 3: item = &itemObject.AddComponent<Item03>(); break;
      case 4: item = &itemObject.AddComponent<Item04>(); break;
      default: item = &itemObject.AddComponent<NormalItem>(); break;
    }
    item->index = index++;
    item->activeMaterial = content.playerMaterial;
    item->InActiveMaterial = locked;
  }
  // Drags are measured on this: the pointer's world point wherever it is over the wheel.
  SceneObject& backdrop = e.CreateObject("WheelBackdrop", &barObject);
  backdrop.transform.SetLocalPosition({0, 100, 6});
  backdrop.AddComponent<qf::BoxCollider>().size = {80, 40, 1};
  m.circularBar = &bar;

  // Opening the selector raises the wheel and lifts the avatar away; leaving brings it back.
  qf::Ref<CircularBar> barRef(&bar);
  m.animator->AddTriggerHandler("PlayerSelectorMenue", [] {
    GameManager* gm = GameManager::instance.Get();
    if (!gm) return;
    if (auto* s = gm->Object().GetComponent<ScreenManager>()) s->ShowCircularBar();
    gm->HidePlayer();
  });
  for (const char* other : {"MainMenue", "SettingsMenue"}) {
    m.animator->AddTriggerHandler(other, [barRef] {
      GameManager* gm = GameManager::instance.Get();
      CircularBar* b = barRef.Get();
      // A selection (when the wheel is up) brings the avatar back itself.
      if (!gm || !gm->player || (b && b->showed)) return;
      if (gm->player->GetTransform().Position().y > 0.5f) gm->ShowPlayer();
    });
  }
  return m;
}

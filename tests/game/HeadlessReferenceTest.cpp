// docs/headless.md is how a script is written without reading the code: it must name every
// script command the parser takes, every trace event the code emits, every key and pad button a
// script may press, every command-line option, and every control a script can click.

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "content/GameScene.h"
#include "platform/app/Options.h"
#include "platform/app/Script.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UiSystem.h"
#include "run/Names.h"
#include "tests/game/GameFixture.h"

namespace game_test {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& Reference() {
  static const std::string text = ReadWhole(fs::path(QUADFIT_SOURCE_DIR) / "docs" / "headless.md");
  return text;
}

// Named in the reference as code: "`NAME`", or "`NAME " at the start of a command's form.
bool Documented(std::string_view name) {
  const std::string& doc = Reference();
  const std::string code = "`" + std::string(name);
  for (size_t at = doc.find(code); at != std::string::npos; at = doc.find(code, at + 1)) {
    const char next = at + code.size() < doc.size() ? doc[at + code.size()] : '\0';
    if (next == '`' || next == ' ') return true;
  }
  return false;
}

TEST(HeadlessReference, NamesEveryScriptCommand) {
  ASSERT_FALSE(Reference().empty()) << "docs/headless.md is missing";
  for (std::string_view word : qf::ScriptCommandWords()) EXPECT_TRUE(Documented(word)) << word;
}

TEST(HeadlessReference, NamesEveryKeyAndPadButton) {
  for (int k = static_cast<int>(qf::Key::Left); k < static_cast<int>(qf::Key::Count); ++k) {
    const std::string_view name = qf::KeyName(static_cast<qf::Key>(k));
    EXPECT_NE(Reference().find(std::string(name)), std::string::npos) << "key " << name;
  }
  for (int b = 0; b < static_cast<int>(qf::PadButton::Count); ++b) {
    const std::string_view name = qf::PadButtonName(static_cast<qf::PadButton>(b));
    EXPECT_TRUE(Documented(name)) << "pad button " << name;
  }
}

// Every `Trace::Emit("name"` in the sources, and the state dump.
TEST(HeadlessReference, NamesEveryTraceEvent) {
  const std::regex emit(R"re(Trace::Emit\("([a-z_]+)")re");
  std::set<std::string> events{"state"};
  for (const auto& entry : fs::recursive_directory_iterator(QUADFIT_SOURCE_DIR)) {
    const fs::path& p = entry.path();
    const std::string top = fs::relative(p, QUADFIT_SOURCE_DIR).begin()->string();
    if (top == "tests" || top == "bench" || top.rfind("build", 0) == 0 || top.front() == '.') continue;
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    const std::string text = ReadWhole(p);
    for (std::sregex_iterator m(text.begin(), text.end(), emit), end; m != end; ++m) events.insert((*m)[1]);
  }
  EXPECT_GT(events.size(), 15u);
  for (const std::string& ev : events) EXPECT_TRUE(Documented(ev)) << "trace event " << ev;
}

TEST(HeadlessReference, NamesEveryOption) {
  const std::string usage = qf::UsageText();
  const std::regex option(R"(--[a-z][a-z-]+)");
  for (std::sregex_iterator m(usage.begin(), usage.end(), option), end; m != end; ++m) {
    EXPECT_TRUE(Documented(m->str())) << "option " << m->str();
  }
}

// Every button and input field of the game scene, active or not, with the numbers of numbered
// ones (Page3, Row2Name) written as 0, as the reference writes them.
class GameSceneControls : public FreshEngineFixture {
 protected:
  GameSceneControls() {
    engine.AddSystem(&ui);
    engine.RegisterScene(std::string(names::kGameScene), [](qf::Engine& e) { BuildGameScene(e, qf::GameSettings{}); });
    engine.LoadSceneNow(names::kGameScene);
  }
  ~GameSceneControls() override { engine.RemoveSystem(&ui); }
  static void Collect(const qf::SceneObject& o, std::set<std::string>& out) {
    if (o.GetComponent<qf::Button>() || o.GetComponent<qf::InputField>()) {
      out.insert(std::regex_replace(o.Name(), std::regex("[0-9]+"), "0"));
    }
    for (int i = 0; i < o.ChildCount(); ++i) Collect(o.Child(i), out);
  }
  qf::UiSystem ui{engine};
};

TEST_F(GameSceneControls, AreAllNamedInTheReference) {
  std::set<std::string> controls;
  const qf::Scene& scene = engine.CurrentScene();
  for (int i = 0; i < scene.RootCount(); ++i) Collect(scene.Root(i), controls);
  EXPECT_GT(controls.size(), 10u);
  for (const std::string& name : controls) EXPECT_TRUE(Documented(name)) << "control " << name;
}

}  // namespace
}  // namespace game_test

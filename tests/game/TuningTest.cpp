// The tuning data: the shipped files are read without a complaint and every builder finds what it
// asks for; a bad file or field is named in the log and its built-in value kept; an edited copy
// of the data reaches the scene the builders make, with no rebuild.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentFolder.h"
#include "content/GameContent.h"
#include "content/GameMenu.h"
#include "content/LeaderboardScreen.h"
#include "content/LoadingScene.h"
#include "content/LogoScene.h"
#include "content/Tuning.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/Placement.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

using namespace game;  // the game's classes, under test

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The error lines logged while the test runs.
class TuningTest : public ::testing::Test {
 protected:
  // Each test edits its own scratch copy of the shipped data, so it can damage files freely. The
  // process id in the folder name keeps test processes running side by side apart, and the folder
  // is emptied first in case an earlier process had the same id.
  TuningTest() {
    qf::ProcessState::Reset();
    qf::Log::SetEcho(false);
    // The callback holds `this` and appends to `errors`, so it must not outlive the fixture; the
    // handle kept in `listener` is what the destructor uses to take it off.
    listener = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& f) {
      if (ev == "log" && f["level"] == "error") errors.push_back(f["text"].get<std::string>());
    });
    scratch = fs::temp_directory_path() / ("quadfit-tuning-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "data");
    // The walk does not go into subfolders, and copy_file throws on a directory, so `data` has to
    // stay flat for this fixture to start.
    for (const auto& entry : fs::directory_iterator(fs::path(ContentDir()) / "data")) {
      fs::copy_file(entry.path(), scratch / "data" / entry.path().filename());
    }
  }
  // The listener goes first, before `errors`, which it writes to, is destroyed with the other
  // members.
  ~TuningTest() override {
    qf::Trace::RemoveListener(listener);
    qf::Log::SetEcho(true);
    fs::remove_all(scratch);
  }

  // Parses the scratch file afresh on each call. A missing or malformed file makes json::parse
  // throw, so a test that spoils a file must put it back before copying it again.
  json Copy(const std::string& file) const {
    std::ifstream in(scratch / "data" / file);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }
  // Replaces the whole file. The stream is a temporary, so it is flushed and closed by the end of
  // the statement and the next read sees the full text.
  void Write(const std::string& file, const std::string& text) const {
    std::ofstream(scratch / "data" / file, std::ios::trunc) << text;
  }
  // One message per line, and an empty string when nothing was logged, so comparing with "" both
  // checks for silence and prints the messages on failure.
  std::string Errors() const {
    std::string all;
    for (const std::string& e : errors) all += e + "\n";
    return all;
  }

  int listener = 0;
  fs::path scratch;
  std::vector<std::string> errors;
};

TEST_F(TuningTest, TheShippedFilesAreReadWithoutAComplaintAndHoldWhatTheBuildersAskFor) {
  // Reads the files again while this test's listener is in place, so their complaints are counted
  // even if another test in the process had loaded them already.
  Tuning::Reload();
  // Every builder that reads the layout, so an entry or field one asks for and the data lacks
  // shows up as an error line.
  qf::Engine engine;
  engine.SetScreenSize({540, 960});
  BuildLogoScene(engine);
  BuildLoadingScene(engine);
  qf::SceneObject& canvas = engine.CreateObject("Canvas");
  canvas.AddComponent<qf::Canvas>();
  BuildMenu(engine, canvas, GameContent::Get());
  BuildLeaderboardScreen(engine, canvas);
  // Checked after the last builder, because a complaint can come from reading the files or from a
  // builder's own lookup.
  EXPECT_EQ(Errors(), "");
  // The first level's colour is the one value the data holds for it.
  EXPECT_EQ(Tuning::Get().levels.firstColor, (qf::Color{0.2f, 0.62f, 1, 1}));
}

TEST_F(TuningTest, ABadFileOrFieldIsNamedAndItsBuiltInValueKept) {
  // The yardstick for the table below. A rejected field must fall back to its built-in value, yet
  // it is compared with the shipped one, so the two have to agree for each field listed: retuning
  // such a field in the data alone makes its row fail.
  const Tuning shipped = Tuning::Read(ContentDir());
  ASSERT_EQ(Errors(), "");
  // Turns values of any streamable type into one string, each followed by a space, so that
  // numbers, sizes and colours can share one comparison.
  auto text = [](auto&&... v) {
    std::ostringstream out;
    ((out << v << ' '), ...);
    return out.str();
  };
  auto vec = [](qf::Vec2 v) { return std::to_string(v.x) + "," + std::to_string(v.y); };
  auto col = [](qf::Color c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
  };
  // One row spoils one file in one of three ways: `change` edits the parsed document, `raw`
  // replaces the text, and with both null the loop writes the deeply nested file.
  struct Case {
    const char* file;
    std::function<void(json&)> change;  // null: the file is replaced by `raw`
    const char* raw;
    const char* field;  // what the error line names besides the file
    // Picks the value that must have survived. For a row that spoils the whole file it samples one
    // field of that file.
    std::function<std::string(const Tuning&)> value;
  };
  const Case cases[] = {
      {"layout.json", [](json& d) { d["Menu"]["LeaderboardButton"]["position"] = "top"; }, "",
       "Menu.LeaderboardButton.position",
       [&](const Tuning& t) { return vec(t.Ui("Menu", "LeaderboardButton").position); }},
      {"layout.json", [](json& d) { d["Game"]["Skip"]["size"] = {400}; }, "", "Game.Skip.size",
       [&](const Tuning& t) { return vec(t.Ui("Game", "Skip").size); }},
      {"layout.json", [](json& d) { d["Menu"]["Title"].erase("fontSize"); }, "", "Menu.Title.fontSize",
       [&](const Tuning& t) { return text(t.Ui("Menu", "Title").fontSize); }},
      {"layout.json", [](json& d) { d["Menu"]["Title"]["fontSize"] = 0; }, "", "Menu.Title.fontSize",
       [&](const Tuning& t) { return text(t.Ui("Menu", "Title").fontSize); }},
      {"layout.json", [](json& d) { d["Menu"]["Title"]["wide"]["fontSize"] = "big"; }, "", "Menu.Title.wide.fontSize",
       [&](const Tuning& t) { return text(t.Ui("Menu", "Title").Wide().fontSize); }},
      {"layout.json", [](json& d) { d["Leaderboard"]["LeaderboardClose"]["text"] = 7; }, "",
       "Leaderboard.LeaderboardClose.text",
       [&](const Tuning& t) { return t.Ui("Leaderboard", "LeaderboardClose").text; }},
      {"levels.json", [](json& d) { d["speed"].erase("perLevel"); }, "", "speed.perLevel",
       [&](const Tuning& t) { return text(t.levels.speedPerLevel); }},
      {"levels.json", [](json& d) { d["walls"]["first"] = 2.5; }, "", "walls.first",
       [&](const Tuning& t) { return text(t.levels.firstWalls); }},
      {"levels.json", [](json& d) { d["colors"] = json::array(); }, "", "colors",
       [&](const Tuning& t) { return text(t.levels.colors.size()); }},
      {"levels.json",
       [](json& d) {
         // Braces around plain numbers become a JSON array, here [1, 1]: too short for a colour.
         // The index in the expected name shows that a single entry of the list is reported.
         d["colors"][1] = {1, 1};
       },
       "", "colors[1]", [&](const Tuning& t) { return col(t.levels.colors[1]); }},
      {"colors.json",
       [](json& d) {
         // The shape is right, four numbers, so it is the negative part that has to be refused.
         d["wall"] = {-1, 0, 0, 1};
       },
       "", "wall", [&](const Tuning& t) { return col(t.colors.wall); }},
      {"colors.json", [](json& d) { d["gameBackground"] = 3; }, "", "gameBackground",
       [&](const Tuning& t) { return col(t.colors.backgroundTop); }},
      {"course.json", [](json& d) { d["musicVolume"] = 3; }, "", "musicVolume",
       [&](const Tuning& t) { return text(t.course.musicVolume); }},
      {"course.json", [](json& d) { d["autoplayDelayFrames"] = nullptr; }, "", "autoplayDelayFrames",
       [&](const Tuning& t) { return text(t.course.autoplayDelayFrames); }},
      {"selector.json", [](json& d) { d["items"][2]["item"] = "Item99"; }, "", "items[2].item",
       [&](const Tuning& t) { return t.selector.items[2].item; }},
      {"selector.json", [](json& d) { d["levelRules"]["Item01"]["unlockLevel"] = 0; }, "",
       "levelRules.Item01.unlockLevel",
       [&](const Tuning& t) { return text(t.selector.levelRules.at("Item01").unlockLevel); }},
      {"selector.json", [](json& d) { d["levelRules"]["Item02"]["unlockLevel"] = 20.5; }, "",
       "levelRules.Item02.unlockLevel",
       [&](const Tuning& t) { return text(t.selector.levelRules.at("Item02").unlockLevel); }},
      {"selector.json", [](json& d) { d["levelRules"]["Item02"].erase("condition"); }, "",
       "levelRules.Item02.condition", [&](const Tuning& t) { return t.selector.levelRules.at("Item02").condition; }},
      // Numbers past a float's range, and sizes and speeds no run can be played with.
      {"layout.json", [](json& d) { d["Menu"]["LeaderboardButton"]["position"] = {1e39, 0}; }, "",
       "Menu.LeaderboardButton.position",
       [&](const Tuning& t) { return vec(t.Ui("Menu", "LeaderboardButton").position); }},
      {"course.json", [](json& d) { d["camera"]["position"] = {0, 0, -1e39}; }, "", "camera.position",
       [&](const Tuning& t) { return text(t.course.cameraPosition.z); }},
      {"colors.json", [](json& d) { d["wall"] = {1e39, 0, 0, 1}; }, "", "wall",
       [&](const Tuning& t) { return col(t.colors.wall); }},
      {"course.json", [](json& d) { d["wallTrigger"] = {0, 5, 1}; }, "", "wallTrigger",
       [&](const Tuning& t) { return text(t.course.wallTrigger.x); }},
      {"course.json", [](json& d) { d["avatar"]["collider"] = {1e30, 0.5, 0.5}; }, "", "avatar.collider",
       [&](const Tuning& t) { return text(t.course.avatarCollider.x); }},
      {"levels.json", [](json& d) { d["speed"]["first"] = 1e9; }, "", "speed.first",
       [&](const Tuning& t) { return text(t.levels.firstSpeed); }},
      // Values the star field's loops could never get through.
      {"course.json", [](json& d) { d["stars"]["emissionRate"] = 2e8; }, "", "stars.emissionRate",
       [&](const Tuning& t) { return text(t.course.starsEmissionRate); }},
      {"course.json", [](json& d) { d["stars"]["startLifetime"] = 3e6; }, "", "stars.startLifetime",
       [&](const Tuning& t) { return text(t.course.starsStartLifetime); }},
      {"selector.json",
       [](json& d) {
         // Every copy is a well-formed item, so the complaint has to be about `items` as a whole:
         // one line, not a thousand, and the list returns to its built-in length.
         json many = json::array();
         for (int i = 0; i < 1000; ++i) many.push_back(d["items"][0]);
         d["items"] = many;
       },
       "", "items", [&](const Tuning& t) { return text(t.selector.items.size()); }},
      // Nesting no field has: refused before it is parsed, and never printed whole.
      {"levels.json", nullptr, nullptr, "levels.json", [&](const Tuning& t) { return col(t.levels.firstColor); }},
      {"course.json", nullptr, "{ \"distanceBetweenGroups\": ", "course.json",
       [&](const Tuning& t) { return text(t.course.distanceBetweenGroups); }},
      {"levels.json", nullptr, "[1, 2, 3]", "levels.json", [&](const Tuning& t) { return text(t.levels.firstSpeed); }},
  };
  // Each round clears the log, spoils one file, reads the folder, compares and restores.
  for (const Case& c : cases) {
    errors.clear();
    // Taken before the edit. It is the parsed document written out again, so the restored file has
    // the same values but not necessarily the same layout.
    const std::string original = Copy(c.file).dump();
    if (c.change) {
      json doc = Copy(c.file);
      c.change(doc);
      Write(c.file, doc.dump());
    } else if (c.raw) {
      Write(c.file, c.raw);
    } else {
      // 100,000 arrays inside one another where a colour belongs: 200 KB.
      json doc = Copy(c.file);
      std::string deep = std::string(100000, '[') + std::string(100000, ']');
      std::string body = doc.dump();
      // Position 1 is just after the opening brace, so the text begins {"firstColor": [[[... and
      // the trailing comma joins it to the members already there.
      body.insert(1, "\"firstColor\": " + deep + ", ");
      Write(c.file, body);
    }
    // Read takes the folder that contains `data`, not `data` itself.
    const Tuning read = Tuning::Read(scratch.string());
    // Exactly one line: none would leave errors[0] below out of range, and more would mean that
    // one bad value set off other complaints. ASSERT ends the test here, and the destructor clears
    // the spoiled folder.
    ASSERT_EQ(errors.size(), 1u) << c.file << " " << c.field << "\n" << Errors();
    EXPECT_NE(errors[0].find(c.file), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.field), std::string::npos) << errors[0];
    EXPECT_EQ(c.value(read), c.value(shipped)) << c.file << " " << c.field;
    EXPECT_LT(errors[0].size(), 300u) << "a message shows an excerpt, not the value";
    // Without this the next row on the same file would find two faults and fail its count.
    Write(c.file, original);
  }
  // A missing file: every value built in.
  errors.clear();
  // Left until after the loop, whose rows need selector.json; it is not put back.
  fs::remove(scratch / "data" / "selector.json");
  const Tuning read = Tuning::Read(scratch.string());
  ASSERT_EQ(errors.size(), 1u) << Errors();
  EXPECT_NE(errors[0].find("selector.json"), std::string::npos) << errors[0];
  EXPECT_EQ(read.selector.items.size(), shipped.selector.items.size());
}

// Only a regular file of modest size is read: a FIFO would hold the start, a device would never
// end. Each gets one line and the built-in values, at once.
TEST_F(TuningTest, WhatIsNotAFileOfModestSizeIsNotRead) {
  const Tuning shipped = Tuning::Read(ContentDir());
  const fs::path levels = scratch / "data" / "levels.json";
  // `make` puts something at the path of levels.json, and `why` is the phrase the error line must
  // contain.
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  // An ASSERT inside `make` leaves only that lambda, not the test. The last case is valid JSON
  // with 5 x 1,048,576 = 5,242,880 letters of padding, so its size is the one thing to object to.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(levels.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", levels); }, "not a regular file"},
      {"a folder", [&] { fs::create_directory(levels); }, "not a regular file"},
      {"5 MiB", [&] { std::ofstream(levels) << "{\"_pad\": \"" << std::string(5u << 20, 'x') << "\"}"; },
       "larger than"},
  };
  for (const Case& c : cases) {
    errors.clear();
    // Clears the copied file on the first round and the previous case's object later. For the
    // symlink, the link itself is removed, not the device it points to.
    fs::remove_all(levels);
    c.make();
    // Opening a FIFO that has no writer normally blocks, so if the file type were not checked
    // first, this test would hang here instead of failing.
    const Tuning read = Tuning::Read(scratch.string());
    ASSERT_EQ(errors.size(), 1u) << c.what << "\n" << Errors();
    EXPECT_NE(errors[0].find("levels.json"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
    // One number and one list stand for the file: both must hold the built-in values.
    EXPECT_EQ(read.levels.firstSpeed, shipped.levels.firstSpeed) << c.what;
    EXPECT_EQ(read.levels.colors.size(), shipped.levels.colors.size()) << c.what;
  }
}

// Puts a wrong type, a valid edit and an unknown name into the same file, to show that they are
// judged separately.
TEST_F(TuningTest, ABadFieldLosesOnlyItselfAndAnUnknownOneIsNamed) {
  json course = Copy("course.json");
  course["musicVolume"] = "loud";
  course["distanceBetweenGroups"] = 42;
  course["distanceBetweenGroup"] = 40;  // a typo
  Write("course.json", course.dump());
  const Tuning read = Tuning::Read(scratch.string());
  EXPECT_EQ(read.course.distanceBetweenGroups, 42);
  // The built-in volume is written out here, so this number has to follow if the default changes.
  EXPECT_EQ(read.course.musicVolume, 0.7f);
  ASSERT_EQ(errors.size(), 2u) << Errors();
  EXPECT_NE(Errors().find("musicVolume"), std::string::npos);
  // The colon matters: without it the search would also match a message about the real field
  // `distanceBetweenGroups`, which begins with the same letters.
  EXPECT_NE(Errors().find("distanceBetweenGroup:"), std::string::npos);
}

// Points the content folder at the edited copy, builds the screens, then puts the environment back
// before checking the objects, which keep the values they were built with.
TEST_F(TuningTest, AnEditedCopyOfTheDataReachesTheBuiltScene) {
  json layout = Copy("layout.json");
  layout["Menu"]["LeaderboardButton"]["position"] = {40, -720};
  layout["Menu"]["LeaderboardButton"]["wide"]["position"] = {30, -300};
  layout["Menu"]["SettingsSave"]["text"] = "KEEP";
  layout["Leaderboard"]["Row"]["step"] = 120;
  Write("layout.json", layout.dump());
  json colors = Copy("colors.json");
  // These fractions are exact in binary, so the colour can be compared for equality after its
  // conversion to float.
  colors["button"] = {0.5, 0.25, 0, 1};
  Write("colors.json", colors.dump());

  const char* before = std::getenv("QUADFIT_CONTENT_DIR");
  // Copied because setenv may invalidate the pointer getenv returned. Afterwards `before` serves
  // only to tell unset from set, so a variable that was set but empty is restored as empty.
  const std::string restore = before ? before : "";
  ::setenv("QUADFIT_CONTENT_DIR", scratch.c_str(), 1);
  // Must follow setenv and come before the builders, which would otherwise use values loaded from
  // the earlier folder.
  Tuning::Reload();
  qf::Engine engine;
  qf::SceneObject& canvas = engine.CreateObject("Canvas");
  canvas.AddComponent<qf::Canvas>();
  BuildMenu(engine, canvas, GameContent::Get());
  BuildLeaderboardScreen(engine, canvas);
  // Done ahead of the assertions: a failed ASSERT returns at once and would leave later tests
  // pointed at a scratch folder that the destructor deletes.
  if (before) {
    ::setenv("QUADFIT_CONTENT_DIR", restore.c_str(), 1);
  } else {
    ::unsetenv("QUADFIT_CONTENT_DIR");
  }
  // Drops the edited values, so that later tests in this process start from the usual data.
  Tuning::Reload();

  EXPECT_EQ(Errors(), "");
  qf::SceneObject* button = engine.Find("LeaderboardButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetComponent<qf::RectTransform>()->AnchoredPosition(), (qf::Vec2{40, -720}));
  // On a wide screen the wide part's position, and what the part leaves out from the rest.
  const qf::Placement* placement = button->GetComponent<qf::Placement>();
  ASSERT_NE(placement, nullptr);
  EXPECT_EQ(placement->wide.anchoredPosition, (qf::Vec2{30, -300}));
  EXPECT_EQ(placement->wide.anchorMin, (qf::Vec2{0.5f, 1}));
  EXPECT_EQ(placement->tall.anchoredPosition, (qf::Vec2{40, -720}));
  EXPECT_EQ(button->GetComponent<qf::Image>()->color, (qf::Color{0.5f, 0.25f, 0, 1}));
  // The text is set on the SettingsSave entry but shown by a separate label object, named after it
  // with "Label" added.
  EXPECT_EQ(engine.Find("SettingsSaveLabel")->GetComponent<qf::Text>()->GetText(), "KEEP");
  // Rows count from 0, with the first at -190, so Row2 lies two of the edited steps lower: -190 -
  // 2 x 120 = -430.
  EXPECT_EQ(engine.Find("Row2")->GetComponent<qf::RectTransform>()->AnchoredPosition(), (qf::Vec2{0, -190 - 240}));
}

}  // namespace

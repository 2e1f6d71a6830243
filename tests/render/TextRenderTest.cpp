// Text in any script and the text field's caret, drawn for real offscreen (Mesa's EGL
// surfaceless platform, no display): glyphs the UI font lacks come from fontconfig's fallback
// faces, not as boxes; with no fallback fonts the game still draws, with boxes; a focused field
// draws its caret where the next character goes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Utf8.h"
#include "platform/render/GlyphAtlas.h"
#include "platform/render/OffscreenContext.h"
#include "platform/render/PngImage.h"
#include "platform/render/Renderer.h"
#include "platform/ui/InputField.h"
#include "platform/ui/Text.h"
#include "tests/KeptFiles.h"
#include "tests/ui/UiFixture.h"

namespace qf::test {
namespace {

namespace fs = std::filesystem;

struct Name {
  const char* script;
  const char* text;
  bool color = false;  // drawn from a colour face in its own colours
  bool marks = false;  // has combining marks, which take no advance of their own
};

const Name kNames[] = {
    {"Chinese", "王小明"},
    {"Japanese", "さくら ミク"},
    {"Korean", "김민준"},
    {"Cyrillic", "Дмитрий"},
    {"Greek", "Αλέξανδρος"},
    {"Arabic", "محمد"},
    {"Hebrew", "דוד"},
    {"Devanagari", "नमस्ते", false, true},
    {"Bengali", "অমিত", false, true},
    {"Tamil", "தமிழ்", false, true},
    {"Thai", "สมชาย"},
    {"Telugu", "తెలుగు", false, true},
    {"Gujarati", "ગુજરાત", false, true},
    {"Emoji", "🚀😀🎉", true},
};

// A code point no font has (the last private use one): drawn as the missing-glyph box.
constexpr char32_t kNowhere = 0x10FFFD;

struct Box {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1, pixels = 0;
  bool Empty() const { return pixels == 0; }
  int Width() const { return maxX - minX + 1; }
  int Height() const { return maxY - minY + 1; }
  void Add(int x, int y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
    ++pixels;
  }
};

class TextRender : public UiTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context.Open(engine.ScreenSize(), error)) << error;
    renderer = std::make_unique<Renderer>();
    ASSERT_TRUE(renderer->Init(""));
    renderer->SetUiSource([this](UiDrawList& list) { ui.Collect(list); });
  }

  // A name field across the middle of the screen: white text on black.
  void MakeField() {
    SceneObject& canvas = MakeCanvas();
    SceneObject& o = Element("NameField", canvas, {0.1f, 0.45f}, {0.9f, 0.55f});
    field = &o.AddComponent<InputField>();
    label = &Element("Text", o, {0, 0}, {1, 1}).AddComponent<Text>();
    label->fontSize = 64;
    label->color = {1, 1, 1, 1};
    field->textComponent = label;
    Frames(1);
  }

  std::vector<uint8_t> Shoot(const std::string& name) {
    renderer->Render();
    context.FinishFrame();
    std::vector<uint8_t> rgb = renderer->ReadPixels();
    Vec2Int s = engine.ScreenSize();
    PngImage::Save(shots / (name + ".png"), s.x, s.y, 3, rgb.data());
    return rgb;
  }

  // Pixels brighter than mid grey, or (with `other`) pixels that differ from it.
  Box Ink(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>* other = nullptr) const {
    Vec2Int s = engine.ScreenSize();
    Box b;
    for (int y = 0; y < s.y; ++y) {
      for (int x = 0; x < s.x; ++x) {
        size_t i = (static_cast<size_t>(y) * s.x + x) * 3;
        bool hit = other ? std::abs(rgb[i] - (*other)[i]) + std::abs(rgb[i + 1] - (*other)[i + 1]) > 60
                         : rgb[i] + rgb[i + 1] + rgb[i + 2] > 3 * 128;
        if (hit) b.Add(x, y);
      }
    }
    return b;
  }

  qf::test::KeptFiles shots{"shots"};
  OffscreenContext context;  // outlives the renderer's GL objects
  std::unique_ptr<Renderer> renderer;
  InputField* field = nullptr;
  Text* label = nullptr;
};

TEST_F(TextRender, ANameInEveryScriptHasARealGlyphForEachLetter) {
  GlyphAtlas atlas;
  ASSERT_TRUE(atlas.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold));
  // The check below catches a box: a code point nobody has comes out as one.
  EXPECT_TRUE(atlas.Get(kNowhere, 32, false).Missing());
  for (const Name& name : kNames) {
    std::string_view text = name.text;
    for (size_t pos = 0; pos < text.size();) {
      char32_t cp = utf8::Decode(text, pos);
      if (cp == U' ') continue;
      for (bool bold : {false, true}) {
        const GlyphAtlas::Glyph& g = atlas.Get(cp, 32, bold);
        EXPECT_FALSE(g.Missing()) << name.script << " U+" << std::hex << static_cast<unsigned>(cp);
        EXPECT_GT(g.width * g.height, 0) << name.script << " U+" << std::hex << static_cast<unsigned>(cp);
        if (name.marks) EXPECT_GE(g.advance, 0) << name.script;
        else EXPECT_GT(g.advance, 0) << name.script;
        EXPECT_EQ(g.color, name.color) << name.script << " U+" << std::hex << static_cast<unsigned>(cp);
      }
    }
    EXPECT_GT(atlas.Measure(name.text, 32, false), 16) << name.script;
  }
  // DejaVu has no CJK: those letters came from a fallback face, and all from one file.
  const GlyphAtlas::Glyph& wang = atlas.Get(U'王', 32, false);
  EXPECT_NE(wang.face, 0);
  EXPECT_FALSE(atlas.FaceFile(wang.face).empty());
  EXPECT_EQ(atlas.Get(U'明', 20, true).face, wang.face);
  // A colour glyph is scaled to the text, not left at its face's fixed strike.
  for (int px : {16, 32, 64}) {
    const GlyphAtlas::Glyph& rocket = atlas.Get(U'🚀', px, false);
    EXPECT_NEAR(rocket.height, px, 0.35f * px) << px;
    EXPECT_NEAR(rocket.advance, px, 0.35f * px) << px;
  }
}

struct ArrangeCase {
  const char* text;
  std::u32string drawn;  // left to right
};

TEST_F(TextRender, RightToLeftNamesAreReversedAndArabicLettersJoined) {
  GlyphAtlas atlas;
  ASSERT_TRUE(atlas.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold));
  const ArrangeCase cases[] = {
      {"Zo\xC3\xAB 42", U"Zo\u00EB 42"},
      {"שלום", U"\u05DD\u05D5\u05DC\u05E9"},
      {"(דוד)", U"(\u05D3\u05D5\u05D3)"},  // brackets mirrored, so they still enclose
      // meem initial, hah medial, meem medial, dal final
      {"محمد", U"\uFEAA\uFEE4\uFEA4\uFEE3"},
      // seen initial, lam-alef final, meem alone (alef never joins forward)
      {"سلام", U"\uFEE1\uFEFC\uFEB3"},
      // a left-to-right name with an Arabic word and a number: the number stays readable, left of
      // the word it follows
      {"Ali علي 42", U"Ali 42 \uFEF2\uFEE0\uFECB"},
  };
  for (const ArrangeCase& c : cases) {
    std::u32string drawn;
    for (const GlyphAtlas::Placed& p : atlas.Arrange(c.text)) drawn += p.codepoint;
    EXPECT_EQ(drawn, c.drawn) << c.text;
  }
  // The ligature stands for the bytes of both letters; each glyph knows its run's direction.
  const std::vector<GlyphAtlas::Placed>& salam = atlas.Arrange("سلام");
  ASSERT_EQ(salam.size(), 3u);
  EXPECT_EQ(salam[1].begin, 2u);
  EXPECT_EQ(salam[1].end, 6u);
  EXPECT_TRUE(salam[1].rtl);
  EXPECT_FALSE(atlas.Arrange("abc")[0].rtl);
}

TEST_F(TextRender, WithNoFallbackFontsTheLettersAreBoxesAndNothingFails) {
  // A fontconfig set-up that names no font directory.
  fs::path conf = fs::temp_directory_path() / ("qf-nofonts-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig></fontconfig>\n";
  const char* before = std::getenv("FONTCONFIG_FILE");
  std::string saved = before ? before : "";
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  {
    GlyphAtlas atlas;
    ASSERT_TRUE(atlas.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold));
    const GlyphAtlas::Glyph& wang = atlas.Get(U'王', 32, false);
    EXPECT_TRUE(wang.Missing());
    EXPECT_GT(wang.width * wang.height, 0);  // the box is drawn, so the name takes its room
    EXPECT_EQ(wang.face, 0);
    EXPECT_FALSE(atlas.Get(U'Ж', 32, false).Missing());
  }
  if (before) setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else unsetenv("FONTCONFIG_FILE");
  fs::remove(conf);
}

TEST_F(TextRender, AFocusedFieldDrawsItsNameAndACaretWhereTheNextLetterGoes) {
  MakeField();
  field->SetText("王小明");
  std::vector<uint8_t> idle = Shoot("name_idle");
  Box text = Ink(idle);
  // The label's size in pixels, after the canvas's scaling.
  UiDrawList list;
  ui.Collect(list);
  ASSERT_EQ(list.items.size(), 1u);
  const float px = list.items[0].fontSize;
  ASSERT_GT(px, 20);
  ASSERT_GT(text.pixels, px * 6) << "the name drew no ink";
  EXPECT_GT(text.Width(), 2.5f * px);  // three letters of about one em each
  // Centring measured the fallback glyphs, not boxes: the ink sits in the middle and is as wide
  // as a layout measures it.
  EXPECT_NEAR((text.minX + text.maxX) / 2.0f, 270, 0.1f * px);
  GlyphAtlas measuring;
  ASSERT_TRUE(measuring.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold));
  EXPECT_NEAR(text.Width(), measuring.Measure("王小明", static_cast<int>(std::lround(px)), false), 0.15f * px);

  // Focused, the caret is a thin bar of about the font's height just right of the name.
  Tap({270, 480});
  ASSERT_TRUE(field->IsFocused());
  std::vector<uint8_t> atEnd = Shoot("name_caret_end");
  Box caret = Ink(atEnd, &idle);
  ASSERT_FALSE(caret.Empty()) << "no caret";
  EXPECT_LE(caret.Width(), 6);
  EXPECT_GE(caret.Height(), 0.9f * px);
  const int caretX = (caret.minX + caret.maxX) / 2;
  EXPECT_GE(caretX, text.maxX - 2);
  EXPECT_LE(caretX, text.maxX + 12);

  // Home: the caret goes before the first letter.
  PressKey(Key::Home);
  Box home = Ink(Shoot("name_caret_home"), &idle);
  ASSERT_FALSE(home.Empty());
  const int homeX = (home.minX + home.maxX) / 2;
  EXPECT_LE(homeX, text.minX + 2);
  EXPECT_GE(homeX, text.minX - 12);

  // An empty field shows its caret alone, in the middle of the centred label.
  field->SetText("");
  ASSERT_TRUE(field->IsFocused());
  Box empty = Ink(Shoot("name_caret_empty"));
  ASSERT_FALSE(empty.Empty());
  EXPECT_LE(empty.Width(), 6);
  EXPECT_NEAR((empty.minX + empty.maxX) / 2, 270, 6);
}

// A shot split by colour: the text is pure green, so red or blue ink came from a colour glyph.
struct Inks {
  std::vector<uint8_t> rgb;
  Box green, colored;
};

TEST_F(TextRender, AnEmojiKeepsItsOwnColoursBesideLettersInTheTextColour) {
  MakeField();
  label->color = {0, 1, 0, 1};
  const Vec2Int s = engine.ScreenSize();
  auto shoot = [&](const std::string& text, const std::string& name) {
    field->SetText(text);
    Inks k;
    k.rgb = Shoot(name);
    for (int y = 0; y < s.y; ++y) {
      for (int x = 0; x < s.x; ++x) {
        const uint8_t* p = &k.rgb[(static_cast<size_t>(y) * s.x + x) * 3];
        if (p[0] > 40 || p[2] > 40) k.colored.Add(x, y);
        else if (p[1] > 128) k.green.Add(x, y);
      }
    }
    return k;
  };

  const Inks latin = shoot("Ann", "latin");
  UiDrawList list;
  ui.Collect(list);
  ASSERT_EQ(list.items.size(), 1u);
  const int px = static_cast<int>(std::lround(list.items[0].fontSize));
  ASSERT_FALSE(latin.green.Empty()) << "the Latin name drew no ink";
  EXPECT_TRUE(latin.colored.Empty()) << "letters drawn in other than the text colour";

  const Inks mixed = shoot("🚀 नमस्ते Ann", "emoji_devanagari");
  // The emoji: in colour, about one em, at the left end of the line.
  ASSERT_GT(mixed.colored.pixels, px * px / 8) << "the emoji drew no colour";
  EXPECT_NEAR(mixed.colored.Height(), px, 0.4f * px);
  EXPECT_LE(mixed.colored.Width(), 1.6f * px);
  EXPECT_LT(mixed.colored.maxX, mixed.green.minX + 1.6f * px);
  // The letters stay in the text colour: Devanagari in the middle, then "Ann" as it draws alone.
  GlyphAtlas measuring;
  ASSERT_TRUE(measuring.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold));
  const float before = measuring.Measure("🚀 नमस्ते ", px, false);
  const float total = measuring.Measure("🚀 नमस्ते Ann", px, false);
  const int annStart = static_cast<int>(std::lround(s.x / 2.0f - total / 2 + before)) - 1;
  Box ann, devanagari;
  for (int y = 0; y < s.y; ++y) {
    for (int x = mixed.colored.maxX + 1; x < s.x; ++x) {
      if (mixed.rgb[(static_cast<size_t>(y) * s.x + x) * 3 + 1] > 128) (x >= annStart ? ann : devanagari).Add(x, y);
    }
  }
  EXPECT_GT(devanagari.pixels, px * 4) << "the Devanagari word drew no ink";
  EXPECT_NEAR(ann.Width(), latin.green.Width(), 1);
  EXPECT_EQ(ann.Height(), latin.green.Height());
  EXPECT_NEAR(ann.pixels, latin.green.pixels, 0.05f * latin.green.pixels);
}

}  // namespace
}  // namespace qf::test

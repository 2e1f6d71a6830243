// Typing into input fields: focus, multi-byte text, backspace by code point, the limit, Return,
// and bytes that are not UTF-8.

#include "platform/ui/InputField.h"
#include "platform/ui/Text.h"
#include "platform/core/Utf8.h"
#include "tests/ui/UiFixture.h"

namespace qf::test {
namespace {

class InputFieldTest : public UiTest {
 protected:
  InputFieldTest() {
    SceneObject& canvas = MakeCanvas();
    SceneObject& o = Element("RegisterName", canvas, {0, 0.5f}, {1, 1});
    o.AddComponent<Image>();
    field = &o.AddComponent<InputField>();
    label = &Element("Text", o, {0, 0}, {1, 1}).AddComponent<Text>();
    hint = &Element("Placeholder", o, {0, 0}, {1, 1}).AddComponent<Text>("Your name");
    field->textComponent = label;
    field->placeholder = hint;
    field->AddEndEditHandler([this](const std::string& t) { ended.push_back(t); });
    Frames(1);
  }

  void ClickField() { Tap({270, 200}); }

  InputField* field;
  Text* label;
  Text* hint;
  std::vector<std::string> ended;
};

TEST_F(InputFieldTest, TypingGoesToTheFocusedFieldOnly) {
  Type("ignored");
  EXPECT_EQ(field->GetText(), "");
  EXPECT_TRUE(hint->Object().ActiveSelf());

  ClickField();
  EXPECT_TRUE(field->IsFocused());
  Type("Zoë ");
  Type("日本");
  EXPECT_EQ(field->GetText(), "Zoë 日本");
  EXPECT_EQ(label->GetText(), "Zoë 日本");
  EXPECT_FALSE(hint->Object().ActiveSelf());

  // Backspace takes whole code points: three bytes, then the space, then two bytes.
  PressKey(Key::Backspace);
  EXPECT_EQ(field->GetText(), "Zoë 日");
  PressKey(Key::Backspace);
  PressKey(Key::Backspace);
  PressKey(Key::Backspace);
  EXPECT_EQ(field->GetText(), "Zo");

  PressKey(Key::Return);
  EXPECT_FALSE(field->IsFocused());
  EXPECT_EQ(ended, (std::vector<std::string>{"Zo"}));
  Type("more");
  PressKey(Key::Backspace);
  EXPECT_EQ(field->GetText(), "Zo");
}

TEST_F(InputFieldTest, TheLimitCountsCodePoints) {
  field->characterLimit = 4;
  ClickField();
  Type("ab");
  Type("çd€f");  // room for two more code points, of 2 and 1 bytes
  EXPECT_EQ(field->GetText(), "abçd");
  PressKey(Key::Backspace);
  Type("😀x");
  EXPECT_EQ(field->GetText(), "abç😀");
  field->SetText("123456");
  EXPECT_EQ(field->GetText(), "1234");
}

TEST_F(InputFieldTest, ClickingElsewhereEndsEditingAndEmptyingShowsThePlaceholder) {
  ClickField();
  Type("x");
  PressKey(Key::Backspace);
  EXPECT_TRUE(hint->Object().ActiveSelf());
  EXPECT_EQ(label->GetText(), "");
  Tap({270, 900});
  EXPECT_FALSE(field->IsFocused());
  EXPECT_EQ(ended, (std::vector<std::string>{""}));
  // Backspace on an empty field and text from the same frame as the focusing click.
  Down({270, 200});
  Input::Queue({InputEvent::Type::PointerUp, {270, 200}, Key::None, {}});
  Input::Queue({InputEvent::Type::Text, {}, Key::None, "ok"});
  Frames(1);
  EXPECT_EQ(field->GetText(), "ok");
}

TEST_F(InputFieldTest, BytesThatAreNotUtf8AreDropped) {
  ClickField();
  Type("a\x80" "b\xC3");            // a stray continuation, a cut-off lead byte
  Type("\xC0\xAF" "c\xED\xA0\x80");  // an overlong slash, a surrogate
  Type("\xF4\x90\x80\x80" "d\t\x7F"); // past U+10FFFF, control characters
  Type("\xE6\x97" "e");              // a cut-off three-byte form
  EXPECT_EQ(field->GetText(), "abcde");
  PressKey(Key::Backspace);
  EXPECT_EQ(field->GetText(), "abcd");
}

struct Utf8Case {
  const char* in;
  const char* out;
  int limit;
};

TEST(Utf8, AppendCleanKeepsWellFormedPrintableCodePoints) {
  const Utf8Case cases[] = {
      {"plain", "plain", -1},
      {"\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9", "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9", -1},  // 4, 3, 2 bytes
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", -1},  // the last 3- and 4-byte values
      {"\xE0\x80\x80z", "z", -1},    // overlong three-byte NUL
      {"\xF0\x80\x80\x80z", "z", -1},  // overlong four-byte NUL
      {"\xF8\x88\x80\x80\x80z", "z", -1},  // five-byte form
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", 2},
      {"ab", "", 0},
  };
  for (const Utf8Case& c : cases) {
    std::string out;
    utf8::AppendClean(out, c.in, c.limit);
    EXPECT_EQ(out, c.out) << "from " << testing::PrintToString(std::string(c.in));
  }
}

}  // namespace
}  // namespace qf::test

// Typing into input fields: focus, multi-byte text, backspace by code point, the limit, Return,
// bytes that are not UTF-8, the caret and its keys, paste, and the caret in the draw list.

#include <optional>
#include <utility>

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

// 2-, 3- and 4-byte code points between ASCII letters: "aé€😀z".
constexpr const char* kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST_F(InputFieldTest, BackspaceAndDeleteTakeOneWholeCodePointAtTheCaret) {
  // Backspace from the end steps back over 1, 4, 3, 2 and 1 bytes; each result stays UTF-8.
  ClickField();
  Type(kMixed);
  EXPECT_EQ(field->CaretByte(), 11u);
  const char* afterEach[] = {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9", "a", ""};
  for (const char* expected : afterEach) {
    PressKey(Key::Backspace);
    EXPECT_EQ(field->GetText(), expected);
    EXPECT_EQ(field->CaretByte(), field->GetText().size());
    std::string clean;
    utf8::AppendClean(clean, field->GetText());
    EXPECT_EQ(clean, field->GetText()) << "a broken sequence was left behind";
  }
  PressKey(Key::Backspace);
  EXPECT_EQ(field->GetText(), "");

  // In the middle: Backspace takes the code point before the caret, Delete the one after it.
  Type(kMixed);
  PressKey(Key::Left);
  PressKey(Key::Left);  // between the euro sign and the emoji
  EXPECT_EQ(field->CaretByte(), 6u);
  PressKey(Key::Backspace);
  EXPECT_EQ(field->GetText(), "a\xC3\xA9\xF0\x9F\x98\x80z");
  EXPECT_EQ(field->CaretByte(), 3u);
  PressKey(Key::Delete);
  EXPECT_EQ(field->GetText(), "a\xC3\xA9z");
  EXPECT_EQ(field->CaretByte(), 3u);
  EXPECT_EQ(label->GetText(), field->GetText());
}

TEST_F(InputFieldTest, CaretKeysMoveByCodePointAndTextGoesInAtTheCaret) {
  field->SetText(kMixed);
  ClickField();
  EXPECT_EQ(field->CaretByte(), 11u);  // focusing puts the caret at the end
  const std::pair<Key, size_t> steps[] = {
      {Key::Left, 10}, {Key::Left, 6}, {Key::Left, 3}, {Key::Left, 1}, {Key::Left, 0}, {Key::Left, 0},
      {Key::Right, 1}, {Key::Right, 3}, {Key::End, 11}, {Key::Right, 11}, {Key::Home, 0},
  };
  for (auto [key, at] : steps) {
    PressKey(key);
    EXPECT_EQ(field->CaretByte(), at) << "after " << KeyName(key);
  }
  Type("<");
  PressKey(Key::Right);
  PressKey(Key::Right);
  Type("\xE6\x97\xA5");  // a CJK letter after the e-acute
  EXPECT_EQ(field->GetText(), "<a\xC3\xA9\xE6\x97\xA5\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(field->CaretByte(), 7u);
  // The keys were the field's: nothing after it in the frame sees them.
  Input::QueueKey(Key::Left);
  Frames(1);
  EXPECT_FALSE(Input::KeyWentDown(Key::Left));
}

// Typing, pastes and caret keys of one frame apply in the order they came (a key goes down once
// a frame: each case presses a key once).
TEST_F(InputFieldTest, TheEditsOfOneFrameApplyInTheOrderTheyCame) {
  struct Edit {
    bool key;
    Key k;
    const char* text;
  };
  struct Case {
    const char* start;
    std::vector<Edit> edits;
    const char* want;
  };
  const Case cases[] = {
      {"xy", {{true, Key::Backspace, ""}, {false, Key::None, "abc"}}, "xabc"},
      {"", {{false, Key::None, "ab"}, {true, Key::Left, ""}, {false, Key::None, "X"}}, "aXb"},
      {"", {{false, Key::None, "ab"}, {true, Key::Home, ""}, {false, Key::None, "Z"}, {true, Key::End, ""}}, "Zab"},
      {"q", {{true, Key::Backspace, ""}, {false, Key::None, "r"}, {true, Key::Left, ""}, {true, Key::Delete, ""}}, ""},
  };
  for (const Case& c : cases) {
    field->SetText(c.start);
    ClickField();
    for (const Edit& e : c.edits) {
      if (e.key) Input::QueueKey(e.k);
      else Input::Queue({InputEvent::Type::Text, {}, Key::None, e.text});
    }
    Frames(1);
    EXPECT_EQ(field->GetText(), c.want) << c.start;
  }
  // A paste takes its place in the order too.
  field->SetText("ab");
  ClickField();
  Input::QueueKey(Key::Home);
  Input::QueuePaste("P");
  Input::Queue({InputEvent::Type::Text, {}, Key::None, "t"});
  Frames(1);
  EXPECT_EQ(field->GetText(), "Ptab");
}

TEST_F(InputFieldTest, PasteGoesInAtTheCaretCleanedAndWithinTheLimit) {
  // Pasted before focusing: nothing happens.
  Input::QueuePaste("early");
  Frames(1);
  EXPECT_EQ(field->GetText(), "");

  field->characterLimit = 8;
  ClickField();
  Type("ab");
  PressKey(Key::Left);
  // Newlines, tabs and other controls are dropped; six code points of room, the rest is cut.
  Input::QueuePaste("Zo\xC3\xAB\r\n\t\xE6\x97\xA5\xE6\x9C\xAC\x07\xF0\x9F\x98\x80xyz");
  Frames(1);
  EXPECT_EQ(field->GetText(), "aZo\xC3\xAB\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(field->CaretByte(), field->GetText().size() - 1);
  EXPECT_EQ(label->GetText(), field->GetText());
  Input::QueuePaste("more");
  Frames(1);
  EXPECT_EQ(utf8::CodePointCount(field->GetText()), 8);
  EXPECT_EQ(field->GetText().back(), 'b');

  // Ill-formed bytes in the clipboard are dropped too.
  field->characterLimit = 0;
  field->SetText("");
  Input::QueuePaste("\xC3x\x80y\xED\xA0\x80");
  Frames(1);
  EXPECT_EQ(field->GetText(), "xy");
}

TEST_F(InputFieldTest, TheFocusedFieldsLabelCarriesTheCaretIntoTheDrawList) {
  auto caretOf = [this](const Text* t) -> std::optional<int> {
    UiDrawList list;
    ui.Collect(list);
    for (const UiDrawItem& item : list.items) {
      if (item.kind == UiDrawItem::Kind::Text && item.text.data() == t->GetText().data()) return item.caret;
    }
    return std::nullopt;
  };
  auto caretOfLabel = [&] { return caretOf(label); };
  field->SetText("Zo\xC3\xAB");
  EXPECT_EQ(caretOfLabel(), -1);  // drawn, without a caret
  ClickField();
  EXPECT_EQ(caretOfLabel(), 4);
  PressKey(Key::Left);
  EXPECT_EQ(caretOfLabel(), 2);
  EXPECT_EQ(caretOf(hint), std::nullopt);  // hidden while there is text
  // Emptied, the placeholder draws the caret before its hint; without a placeholder the empty
  // label does. The focus gone, no caret is drawn.
  PressKey(Key::Backspace);
  PressKey(Key::Backspace);
  PressKey(Key::Delete);
  ASSERT_EQ(field->GetText(), "");
  EXPECT_EQ(caretOf(hint), 0);
  EXPECT_EQ(caretOfLabel(), std::nullopt);
  field->placeholder.Reset();
  EXPECT_EQ(caretOfLabel(), 0);
  Tap({270, 900});
  EXPECT_EQ(caretOfLabel(), std::nullopt);
  EXPECT_EQ(caretOf(hint), -1);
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

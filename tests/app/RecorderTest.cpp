// A recording kept in memory: idle frames take one line, and at its bound it stops on a whole frame
// and says so, so what it holds still replays.

#include <gtest/gtest.h>

#include "platform/app/Recorder.h"
#include "platform/app/Script.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/store/SettingsStore.h"

namespace qf {
namespace {

TEST(Recorder, AMemoryRecordingStopsAtItsBoundOnAWholeFrame) {
  SettingsStore store;
  Recorder::Start start;
  start.seed = 7;
  start.size = {540, 960};
  const Vec2Int screen{540, 960};

  Recorder idle;
  idle.OpenInMemory(start, store, 4096);
  for (int i = 0; i < 1000; ++i) idle.Frame(1.0 / 60, screen);
  EXPECT_FALSE(idle.Full());
  EXPECT_LT(idle.Text().size(), 300u);
  EXPECT_TRUE(idle.Text().ends_with("frames 1000 0.016666666666666666\n")) << idle.Text();
  idle.Close();

  Log::SetEcho(false);
  Recorder busy;
  busy.OpenInMemory(start, store, 600);
  const InputEvent press{InputEvent::Type::PointerDown, {12.5f, 30}, Key::None, {}};
  const InputEvent release{InputEvent::Type::PointerUp, {12.5f, 30}, Key::None, {}};
  for (int i = 0; i < 100; ++i) {
    busy.Took(i % 2 ? release : press);
    busy.Frame(1.0 / 60, screen);
  }
  Log::SetEcho(true);
  EXPECT_TRUE(busy.Full());
  EXPECT_LE(busy.Text().size(), 600u);
  EXPECT_GT(busy.Text().size(), 400u);
  ScriptParse parsed = ParseScript(busy.Text(), "memory");
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(busy.Text().ends_with("frames 1\n")) << busy.Text();
  EXPECT_EQ(parsed.header.seed, 7u);
}

}  // namespace
}  // namespace qf

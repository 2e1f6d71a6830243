// Opening the sound device, as a start-up does: on this machine's standard error, one line a
// system about what it opened (or that sound is off), and none of the sound libraries' own
// messages as they probe for a device. Twice in one process, as tests and a restart of the audio
// do: the second open must be as quiet as the first.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/audio/AudioSystem.h"
#include "platform/core/ProcessState.h"

namespace {

TEST(AudioDevice, EachOpenSaysOneLineAndTheLibrariesNothing) {
  // Set by the player (other than to 0, as an earlier open in this process sets it), it asks for
  // the libraries' messages.
  const char* level = std::getenv("ALSOFT_LOGLEVEL");
  if (level && std::string(level) != "0") GTEST_SKIP() << "ALSOFT_LOGLEVEL asks for OpenAL's messages";
  qf::ProcessState::Reset();
  char path[] = "/tmp/quadfit-audio-stderr-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  for (auto output : {qf::AudioSystem::Output::Default, qf::AudioSystem::Output::Default,
                      qf::AudioSystem::Output::Loopback}) {
    qf::AudioSystem audio(output);
    EXPECT_TRUE(audio.HasDevice());
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);

  std::ifstream in(path);
  int audioLines = 0;
  for (std::string line; std::getline(in, line);) {
    const bool ours = line.starts_with("[info] audio: ");
    audioLines += ours;
    EXPECT_TRUE(ours) << line;
  }
  EXPECT_EQ(audioLines, 3);
  std::remove(path);
}

}  // namespace

/*
 * Fills a GameSetup with the game's callbacks for registering scenes, starting up, hashing content
 * and checking a replay's first line, then hands it to qf::RunGame, whose result becomes the exit
 * code.
 */
#include "content/ContentFolder.h"
#include "content/GameContent.h"
#include "content/Scenes.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/app/Window.h"
#include "platform/core/Trace.h"
#include "profile/BestRun.h"
#include "profile/ScoreOutbox.h"

int main(int argc, char** argv) {
  qf::GameSetup setup;
  setup.registerScenes = game::RegisterScenes;
  setup.start = [](qf::Engine& engine, const qf::Options& options) {
    qf::Trace::AddStateProvider(game::StateDump::Fill);
    // A headless run has no one listening: its clips are silence of the same lengths.
    game::GameContent::StartClips(!options.headless, &engine);
  };
  setup.contentHash = game::ContentHash;
  setup.replayProblem = [](std::string_view firstLine) {
    return game::BestRun::ReplayProblem(firstLine, qf::GameVersion(), game::ContentHash());
  };
  // AddTo is given this same setup, so it has to run before RunGame receives it.
  game::ScoreOutbox::AddTo(setup);
  qf::InstallWindow();
  return qf::RunGame(argc, argv, setup);
}

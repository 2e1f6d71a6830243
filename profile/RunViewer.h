#pragma once
// The board's watch controls: a verified row's run, downloaded from the service, or the player's
// own kept best run, handed to the session to play as a replay. What goes wrong is said on the
// board's message line, and the board stays as it was.

#include <string>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class RunViewer : public qf::Component {
 public:
  std::string baseUrl;        // the leaderboard service's base address
  qf::Ref<qf::Text> message;  // in an area of its own, shown while it says something
  // Shown while the player has a kept best run to watch.
  qf::Ref<qf::SceneObject> watchBest;

  // Downloads the run of the record `publicId` and plays it.
  void WatchRecord(const std::string& publicId);
  // Plays the player's kept best run.
  void WatchBest();
  void OnUpdate() override;

 private:
  qf::FrameTask Download(std::string url);
  void Play(const std::string& recording);
  void Say(const std::string& text);
  qf::TaskHandle download_;  // the one download under way, replaced by the next one asked for
};

}  // namespace game

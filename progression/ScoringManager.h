#pragma once
// The score of the run, one point a true wall, and the last and best scores kept on the device.

#include <cstdint>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "run/RunState.h"

namespace qf {
class Text;
}  // namespace qf

namespace game {

class ScoringManager : public qf::Component {
 public:
  qf::Ref<qf::Text> scoreText;
  qf::Ref<qf::Text> bestScoreText;
  // The run it counts in; the controller hands down its own.
  RunStateRef run = std::make_shared<RunState>();

  int32_t currentScore() const { return run->score; }

  int BestScore() const;
  void SetBestScore(int score);
  int LastScore() const;
  void SetLastScore(int score);

  void OnPassWall() { ++run->score; }
  void GameOver();

 protected:
  void OnStart() override;
};

}  // namespace game

#pragma once
// The score of the run, one point a true wall, and the last and best scores kept on the device.

#include <cstdint>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Text;
}

class ScoringManager : public qf::Component {
 public:
  qf::Ref<qf::Text> scoreText;
  qf::Ref<qf::Text> bestScoreText;
  int32_t currentScore = 0;

  int BestScore() const;
  void SetBestScore(int score);
  int LastScore() const;
  void SetLastScore(int score);

  void OnPassWall() { ++currentScore; }
  void GameOver();

 protected:
  void OnStart() override;
};

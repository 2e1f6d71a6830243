/*
 * Keeps the last and best scores in the settings store and shows them when the scene starts, while
 * the run itself counts from 0. GameOver must come once the count is final: it stores the score as
 * the last one and raises the best only if beaten.
 */
#include "progression/ScoringManager.h"

#include <string>

#include "platform/store/SettingsStore.h"
#include "platform/ui/Text.h"

namespace game {

int ScoringManager::BestScore() const { return qf::SettingsStore::Current().GetInt("BestScore"); }
void ScoringManager::SetBestScore(int score) { qf::SettingsStore::Current().SetInt("BestScore", score); }
int ScoringManager::LastScore() const { return qf::SettingsStore::Current().GetInt("Score"); }
void ScoringManager::SetLastScore(int score) { qf::SettingsStore::Current().SetInt("Score", score); }

void ScoringManager::OnStart() {
  run->score = 0;
  if (qf::Text* t = scoreText.Get()) t->SetText("Score: " + std::to_string(LastScore()));
  if (qf::Text* t = bestScoreText.Get()) t->SetText("Best: " + std::to_string(BestScore()));
}

void ScoringManager::GameOver() {
  // With a best of 9, a run of 7 stores 7 as the last score and 9 again as the best. The run's own
  // count is left standing for later readers.
  const int score = run->score;
  SetLastScore(score);
  if (qf::Text* t = scoreText.Get()) t->SetText("Score: " + std::to_string(score));
  // Written either way, so a fresh install stores both keys even for 0.
  SetBestScore(score > BestScore() ? score : BestScore());
}

}  // namespace game

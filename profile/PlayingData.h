#pragma once
// The player's profile: the name and the leaderboard record's identifier, kept in the settings
// store, and the uploads that create or update that record on the leaderboard service.

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "profile/PlayerRecord.h"

namespace qf {
class InputField;
}  // namespace qf

namespace game {

struct RunEnded;

// What it stores of the player (name, record keys) is PlayerRecord's, which the outbox shares.
class PlayingData : public qf::Component, public PlayerRecord {
 public:
  static inline qf::Ref<PlayingData> instance;

  // Raised when a new player name is stored, before its upload: the settings field shows it.
  std::function<void()> nameSaved;

  static bool PlayerNameSaved();
  // The best score of the scene's game controller, read now (0 without one).
  static int BestScore();
  // The player's best on the daily course of `day` (0 when none was played that day). The store
  // keeps the last day played and its best.
  static constexpr const char* kDailyDayKey = "DailyDay";
  static constexpr const char* kDailyBestKey = "DailyBest";
  static int DailyBest(const std::string& day);

  // The name a typed text stands for: the text without invisible characters and the spaces at
  // its ends, which the board would not show and which would make one name look like two; "" when
  // what was typed shows nothing.
  static std::string NameOf(std::string_view typed);
  // Stores the field's name and uploads it; false, with nothing stored or sent, for a blank field.
  bool SavePlayerName(qf::InputField& inputField);
  // Updates the player's record when there is one, creates it otherwise; always with the best score.
  void Save(const std::string& name, int score);
  // Both hand the upload to the program's score outbox, so that a scene reload cannot cut it off.
  void PostUser(const std::string& name, int score);
  void PutUser(const std::string& name, int score);
  // A run's end: a new best keeps the run's recording, which the leaderboard service can replay
  // to check it; a run lost for good uploads the player's name with the stored best score.
  void OnRunEnded(const RunEnded& ended);

 protected:
  void OnCreate() override;
};

}  // namespace game

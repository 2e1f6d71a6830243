#pragma once
// The daily course's corner of the main screen: the player's best on today's course, their rank
// on today's board (asked of the service once, where the player has a record and the network
// seems up) and the countdown to the next course. The calendar is the session's: the date it
// started at (the system clock, or --date) run on with the game's real time, so a replay and a
// test see the same day.

#include <cstdint>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/FrameTask.h"
#include "platform/core/Handle.h"

namespace qf {
class Text;
}  // namespace qf

namespace game {

class DailyEntry : public qf::Component {
 public:
  qf::Ref<qf::Text> bestText;
  qf::Ref<qf::Text> countdownText;
  int64_t dateAtStart = 0;  // seconds since 1970-01-01 00:00 UTC at the session's start
  std::string baseUrl;      // the leaderboard service
  // "{best}" and "{rank}" stand for the numbers; the rank part shows only once it is known.
  std::string bestFormat = "TODAY  {best}";
  std::string rankFormat = "   RANK #{rank}";
  std::string countdownFormat = "NEXT COURSE IN {time}";

  // The calendar's time now, and today's course ("YYYY-MM-DD").
  int64_t Now() const;
  std::string Today() const;

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  void ShowBest();
  qf::FrameTask FetchRank();
  int64_t shownSecond_ = -1;
  int64_t rank_ = 0;
  std::string day_;
  int64_t dayNumber_ = 0;  // day_ as days since 1970-01-01
  std::string countdown_;  // the countdown's text, rewritten in place once a second
};

}  // namespace game

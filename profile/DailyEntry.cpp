#include "profile/DailyEntry.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/core/Engine.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Reachability.h"
#include "platform/net/UrlEncode.h"
#include "platform/ui/Text.h"
#include "profile/DailyCourse.h"
#include "profile/PlayingData.h"

namespace game {

namespace {

std::string Replace(std::string text, std::string_view name, const std::string& value) {
  if (size_t at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

std::string TwoDigits(int64_t n) { return std::string(1, static_cast<char>('0' + n / 10 % 10)) + char('0' + n % 10); }

}  // namespace

int64_t DailyEntry::Now() const { return dateAtStart + static_cast<int64_t>(std::floor(GetEngine().RealTime())); }

std::string DailyEntry::Today() const { return qf::leaderboard::DayName(qf::leaderboard::DayOf(Now())); }

void DailyEntry::OnStart() {
  day_ = Today();
  ShowBest();
  // One question a scene, and only from a player on today's board: the board changes only with
  // daily runs, and each ends in a reload.
  if (PlayingData::DailyBest(day_) > 0 && !PlayerRecord::PublicID().empty() && qf::Reachability::IsReachable() &&
      qf::HttpClient::HasCurrent()) {
    StartTask(FetchRank());
  }
}

void DailyEntry::ShowBest() {
  qf::Text* text = bestText.Get();
  if (!text) return;
  std::string shown = Replace(bestFormat, "{best}", std::to_string(PlayingData::DailyBest(day_)));
  if (rank_ > 0) shown += Replace(rankFormat, "{rank}", std::to_string(rank_));
  text->SetText(shown);
}

void DailyEntry::OnUpdate() {
  // Once a second, not a frame: the text changes no faster.
  const int64_t now = Now();
  if (now == shownSecond_) return;
  shownSecond_ = now;
  if (Today() != day_) {
    // Midnight: a new course, and no best on it yet.
    day_ = Today();
    rank_ = 0;
    ShowBest();
  }
  if (qf::Text* text = countdownText.Get()) {
    const int64_t left = qf::leaderboard::SecondsToNextDay(now);
    text->SetText(Replace(countdownFormat, "{time}",
                          TwoDigits(left / 3600) + ":" + TwoDigits(left / 60 % 60) + ":" + TwoDigits(left % 60)));
  }
}

qf::FrameTask DailyEntry::FetchRank() {
  qf::HttpRequest request;
  request.url = baseUrl + "/daily/around/" + qf::EncodePathSegment(PlayerRecord::PublicID()) + "?day=" + day_;
  qf::HttpReply reply = co_await qf::HttpClient::Current().Send(std::move(request));
  // No rank (not on today's board yet, offline, not the service's reply): none is shown.
  if (reply.status != 200) co_return;
  nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
  auto rank = j.is_object() ? j.find("rank") : j.end();
  if (!j.is_object() || rank == j.end() || !rank->is_number_integer() || rank->get<int64_t>() < 1) co_return;
  rank_ = rank->get<int64_t>();
  ShowBest();
}

}  // namespace game

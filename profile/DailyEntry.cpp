#include "profile/DailyEntry.h"

#include <cmath>
#include <cstdio>
#include <string_view>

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

}  // namespace

int64_t DailyEntry::Now() const { return dateAtStart + static_cast<int64_t>(std::floor(GetEngine().RealTime())); }

std::string DailyEntry::Today() const { return qf::leaderboard::DayName(qf::leaderboard::DayOf(Now())); }

void DailyEntry::OnStart() {
  day_ = Today();
  dayNumber_ = qf::leaderboard::DayOf(Now());
  countdown_.reserve(countdownFormat.size() + 16);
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
  if (qf::leaderboard::DayOf(now) != dayNumber_) {
    // Midnight: a new course, and no best on it yet.
    dayNumber_ = qf::leaderboard::DayOf(now);
    day_ = Today();
    rank_ = 0;
    ShowBest();
  }
  if (qf::Text* text = countdownText.Get()) {
    // Written into the same string each second: the menu's clock costs no allocation.
    const int64_t left = qf::leaderboard::SecondsToNextDay(now);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(left / 3600), static_cast<int>(left / 60 % 60),
                  static_cast<int>(left % 60));
    constexpr std::string_view kTime = "{time}";
    const size_t at = countdownFormat.find(kTime);
    countdown_.assign(countdownFormat, 0, at);
    if (at != std::string::npos) countdown_.append(time).append(countdownFormat, at + kTime.size());
    text->SetText(countdown_);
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

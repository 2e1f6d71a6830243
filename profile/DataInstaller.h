#pragma once
// Sample leaderboard rows for an offline table, and whether the device has a network at all.

#include <array>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "profile/User.h"

namespace game {

class Database {
 public:
  Database();
  int PlayersCount() const { return static_cast<int>(players.size()); }
  const std::string& GetPlayer(int index) const { return players.at(static_cast<size_t>(index)); }

  std::vector<std::string> players;  // "rank,name,score"
};

class DataInstaller : public qf::Component {
 public:
  static bool CheckInternetConnection();

  int PlayersCount() const { return 5; }
  // Up to five rows from `startIndex`; slots past the end stay empty records.
  std::array<User, 5> GetPlayerTableCellDatas(int startIndex) const;
  static User ToPlayerTableCellData(const std::string& playerInformation);

  Database database;
};

}  // namespace game

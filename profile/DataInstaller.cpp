/*
 * Fills a table of 10000 generated players as comma-separated rows and parses a page of them into
 * User values on request.
 */
#include "profile/DataInstaller.h"

#include <charconv>

#include "platform/net/Reachability.h"

namespace game {

namespace {
// Text without leading digits, or a number too large for int, gives 0; "12x" gives 12.
int ToInt(const std::string& text) {
  int v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}
}  // namespace

Database::Database() {
  players.reserve(10000);
  // Neighbouring rows share a score: i = 0 and 1 both give 1, i = 9999 gives 5000.
  for (int i = 0; i < 10000; ++i) players.push_back(std::to_string(i + 1) + ",Talvendrik," + std::to_string(i / 2 + 1));
}

bool DataInstaller::CheckInternetConnection() { return qf::Reachability::IsReachable(); }

std::array<User, 5> DataInstaller::GetPlayerTableCellDatas(int startIndex) const {
  std::array<User, 5> users{};
  for (int k = 0; k < PlayersCount(); ++k) {
    int j = startIndex + k;
    // Past the end the remaining cells stay default; a negative start leaves them all so.
    if (j < 0 || j >= database.PlayersCount()) break;
    users[static_cast<size_t>(k)] = ToPlayerTableCellData(database.GetPlayer(j));
  }
  return users;
}

User DataInstaller::ToPlayerTableCellData(const std::string& playerInformation) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    size_t comma = playerInformation.find(',', from);
    fields.push_back(playerInformation.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  while (fields.size() < 3) fields.emplace_back();
  (void)ToInt(fields[0]);  // the rank: the board ranks by itself
  // Short rows were padded with empty fields, so a missing score reads as 0.
  return User(fields[1], ToInt(fields[2]));
}

}  // namespace game

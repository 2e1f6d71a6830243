#pragma once
// What the device keeps of the player's leaderboard record, in the settings store: the name, the
// record's secret key ("ID", never shown) and its public identifier.

#include <string>
#include <string_view>

namespace game {

class PlayerRecord {
 public:
  static std::string ID();
  static void SetID(const std::string& id);
  // The record's public identifier, which the board's pages show as "_id" (the "ID" key stays
  // secret); "" when the player registered before the service gave one. Read back only when it has
  // the form the service gives.
  static std::string PublicID();
  static void SetPublicID(const std::string& id);
  static void ForgetPublicID();
  // The form the service names records in: 1 to 64 of A-Z, a-z, 0-9, '_' and '-'.
  static bool IsRecordId(std::string_view id);
  static std::string PlayerName();
  static void SetPlayerName(const std::string& name);
};

}  // namespace game

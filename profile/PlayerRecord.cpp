/*
 * Each getter and setter goes straight to the current settings store and keeps no copy, so values
 * follow the store when it is replaced.
 */
#include "profile/PlayerRecord.h"

#include <algorithm>

#include "platform/store/SettingsStore.h"

namespace game {

namespace {
constexpr const char* kPublicIdKey = "PublicID";
}  // namespace

std::string PlayerRecord::ID() { return qf::SettingsStore::Current().GetString("ID"); }
// The record's secret key: whoever has it can change the record, so neither the trace nor a
// recording ever shows it.
namespace {
// Runs during static initialisation; the comma expression gives the constant its value, and SetID
// refers to it so that it counts as used.
const bool idIsSecret = (qf::SettingsStore::KeepSecret("ID"), true);
}  // namespace
void PlayerRecord::SetID(const std::string& id) {
  (void)idIsSecret;
  qf::SettingsStore::Current().SetHiddenString("ID", id);
}
std::string PlayerRecord::PublicID() {
  std::string id = qf::SettingsStore::Current().GetString(kPublicIdKey);
  // A malformed stored value reads as "", and ClaimedFor then leaves a recording's claim as it
  // was.
  return IsRecordId(id) ? id : std::string();
}
void PlayerRecord::SetPublicID(const std::string& id) { qf::SettingsStore::Current().SetString(kPublicIdKey, id); }
void PlayerRecord::ForgetPublicID() {
  if (qf::SettingsStore::Current().HasKey(kPublicIdKey)) qf::SettingsStore::Current().DeleteKey(kPublicIdKey);
}

bool PlayerRecord::IsRecordId(std::string_view id) {
  // So 64 letters pass, while 65 letters, an empty string or "a/b" fail.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

std::string PlayerRecord::PlayerName() { return qf::SettingsStore::Current().GetString("PlayerName"); }
void PlayerRecord::SetPlayerName(const std::string& name) {
  qf::SettingsStore::Current().SetString("PlayerName", name);
}

}  // namespace game

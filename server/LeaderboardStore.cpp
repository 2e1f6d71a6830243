/*
 * Picks and opens the store that a location string stands for. OpenDatabase chooses the backend
 * from the string's prefix alone, and Open wraps that backend in the in-memory index, which takes
 * ownership of it. When the database cannot be opened, Open gives null and leaves `error` as the
 * backend set it.
 */
#include "server/LeaderboardStore.h"

#include "server/IndexedStore.h"
#include "server/PostgresStore.h"
#include "server/SqliteStore.h"

namespace qf::leaderboard {

bool LeaderboardStore::IsPostgresUri(std::string_view where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::unique_ptr<LeaderboardStore> LeaderboardStore::OpenDatabase(const std::string& where, std::string& error,
                                                                 ErrorSink errors) {
  if (IsPostgresUri(where)) return PostgresStore::Open(where, error, std::move(errors));
  return SqliteStore::Open(where, error, std::move(errors));
}

std::array<int64_t, 2> LeaderboardStore::PeriodBoardsNow() const {
  // Read once, so both boards are worked out from the same instant even at a reset.
  const int64_t now = clock_.Now();
  return {PeriodBoard(PeriodKind::Day, PeriodStart(PeriodKind::Day, now, clock_.resetHour)),
          PeriodBoard(PeriodKind::Week, PeriodStart(PeriodKind::Week, now, clock_.resetHour))};
}

std::unique_ptr<LeaderboardStore> LeaderboardStore::Open(const std::string& where, std::string& error,
                                                         ErrorSink errors) {
  // The sink is copied here because the index below needs it too.
  std::unique_ptr<LeaderboardStore> database = OpenDatabase(where, error, errors);
  if (!database) return nullptr;
  return IndexedStore::Open(std::move(database), error, std::move(errors));
}

}  // namespace qf::leaderboard

#include "profile/Table.h"

#include "platform/net/UrlEncode.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Utf8.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"
#include "profile/PlayerRecord.h"
#include "profile/User.h"

namespace game {

namespace {

// Explicit direction formatting (embeddings, overrides, their pop, isolates): a name from the
// network could turn the rest of its row around with one.
bool IsBidiControl(uint32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

// The most pages a reply may claim: a page label is a page number plus a button's index, so it
// must stay well inside an int.
constexpr int kMostPages = 1'000'000'000;

// Ranked by the page asked for, not by the record's own order, in pages of the size the service
// used; a reply that does not say counts pages of the screen's rows.
long long FirstRank(const ServerRespons& page, int rows) {
  const long long perPage = page.pageSize > 0 ? page.pageSize : rows;
  return perPage * (static_cast<long long>(page.pageNumber) - 1) + 1;
}

// The page in `reply`, when it is one the service could have sent and the rows can show; else
// nothing, and `why` says what came instead.
std::optional<ServerRespons> PageIn(const qf::HttpReply& reply, int rows, std::string& why) {
  if (!reply.status || *reply.status >= 500) {
    why = "the board cannot be reached (" +
          (reply.status ? "status " + std::to_string(*reply.status) : std::string("no answer")) + ")";
    return std::nullopt;
  }
  const std::string status = "status " + std::to_string(*reply.status);
  std::optional<ServerRespons> page;
  if (*reply.status >= 200 && *reply.status < 300) page = ServerRespons::Parse(reply.body);
  if (!page) {
    why = "the page reply (" + status + ") is not a page";
    return std::nullopt;
  }
  // Page numbers and scores feed the labels and the rank: out of the service's range, the reply is
  // not a page.
  const bool scoresInRange =
      std::all_of(page->data.begin(), page->data.end(), [](const User& u) { return u.score >= 0; });
  if (page->pageNumber < 1 || page->pageNumber > kMostPages || page->totalPages < 1 || page->totalPages > kMostPages ||
      !scoresInRange) {
    why = "the page reply (page " + std::to_string(page->pageNumber) + " of " + std::to_string(page->totalPages) +
          (scoresInRange ? "" : ", a negative score") + ") is out of range";
    return std::nullopt;
  }
  const long long shown = std::min<long long>(rows, static_cast<long long>(page->data.size()));
  const long long firstRank = FirstRank(*page, rows);
  if (shown > 0 &&
      (firstRank < std::numeric_limits<int>::min() || firstRank + shown - 1 > std::numeric_limits<int>::max())) {
    why = "the page reply (page " + std::to_string(page->pageNumber) + ", " +
          std::to_string(page->pageSize > 0 ? page->pageSize : rows) + " a page) ranks past what a row can show";
    return std::nullopt;
  }
  return page;
}

}  // namespace

void Cell::SetOrderText(int num) {
  const bool medalled = num >= 1 && num <= static_cast<int>(medalColors.size());
  if (qf::Text* t = orderText.Get()) {
    t->SetText(std::to_string(num));
    t->color = medalled ? medalTextColor : orderColor;
  }
  if (qf::Image* m = medal.Get()) {
    m->Object().SetActive(medalled);
    if (medalled) m->color = medalColors[static_cast<size_t>(num - 1)];
  }
}

std::string Cell::CleanName(std::string_view name) {
  std::string clean;
  qf::utf8::AppendClean(clean, name);  // ill-formed bytes and control characters go
  std::string kept;
  for (size_t pos = 0; pos < clean.size();) {
    uint32_t cp = 0;
    size_t len = std::max<size_t>(1, qf::utf8::DecodeAt(std::string_view(clean).substr(pos), cp));
    if (!IsBidiControl(cp) && !qf::utf8::IsInvisible(cp)) kept.append(clean, pos, len);
    pos += len;
  }
  return kept;
}

std::string Cell::ShownName(std::string_view name) {
  std::string kept = CleanName(name);
  if (qf::utf8::CodePointCount(kept) <= kNameLength) return kept;
  // Whole code points only, with an ellipsis for what is left out.
  std::string cut;
  qf::utf8::AppendClean(cut, kept, kNameLength - 1);
  return cut + "\u2026";
}

void Cell::SetNameText(const std::string& name) {
  if (qf::Text* t = nameText.Get()) t->SetText(ShownName(name));
  if (qf::SceneObject* p = placeholder.Get()) p->SetActive(false);
}
bool Cell::Verified() const {
  qf::SceneObject* mark = verifiedMark.Get();
  return mark && mark->ActiveSelf();
}

void Cell::SetWatchable(const std::string& publicId) {
  watchId = publicId;
  if (qf::SceneObject* button = watchButton.Get()) button->SetActive(!publicId.empty());
}

void Cell::SetScoreText(int score, bool verified) {
  if (qf::Text* t = scoreText.Get()) t->SetText(std::to_string(score));
  if (qf::SceneObject* mark = verifiedMark.Get()) mark->SetActive(verified);
}
void Cell::SetOwn(bool own) {
  own_ = own;
  if (qf::Image* band = background.Get()) band->color = own ? ownColor : color;
}

std::string Cell::GetOrderText() const {
  qf::Text* t = orderText.Get();
  return t ? t->GetText() : std::string();
}

qf::Text* Table::LabelOf(int index) const {
  if (index < 0 || index >= static_cast<int>(pagesButtons.size())) return nullptr;
  qf::Button* b = pagesButtons[static_cast<size_t>(index)].Get();
  if (!b || b->Object().ChildCount() == 0) return nullptr;
  return b->Object().Child(0).GetComponent<qf::Text>();
}

int Table::PageLabel(int index) const {
  qf::Text* t = LabelOf(index);
  if (!t) return 0;
  const std::string& s = t->GetText();
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

void Table::AssignFirstPageNum(int num) {
  for (int i = 0; i < static_cast<int>(pagesButtons.size()); ++i) {
    if (qf::Text* t = LabelOf(i)) t->SetText(std::to_string(num + i));
  }
}

int Table::GetLastHighlightIndex() const {
  int last = 0;
  for (int i = 0; i < static_cast<int>(pagesButtons.size()); ++i) {
    if (PageLabel(i) == totalPages) last = i;
  }
  return last;
}

void Table::HighlightButton() {
  constexpr qf::Color grey{0.5f, 0.5f, 0.5f, 1};
  for (int i = 0; i < static_cast<int>(pagesButtons.size()); ++i) {
    qf::Button* b = pagesButtons[static_cast<size_t>(i)].Get();
    if (!b) continue;
    qf::Image* image = b->Object().GetComponent<qf::Image>();
    qf::Text* label = LabelOf(i);
    if (image) image->color = {1, 1, 1, 1};
    if (label) label->color = {0, 0, 0, 1};
    // Past the last page: still clickable, only dimmed.
    if (PageLabel(i) > totalPages) {
      if (image) image->color = grey;
      if (label) label->color = {grey.r - grey.r / 2, grey.g - grey.g / 2, grey.b - grey.b / 2, grey.a - grey.a / 2};
    }
  }
  for (const auto& [shownPeriod, tab] : periodTabs) {
    qf::Button* b = tab.Get();
    qf::Image* image = b ? b->Object().GetComponent<qf::Image>() : nullptr;
    if (image) image->color = shownPeriod == period ? hightlightColor : tabColor;
    // Dark on the highlight, as the page buttons' labels are.
    qf::Text* label = b && b->Object().ChildCount() > 0 ? b->Object().Child(0).GetComponent<qf::Text>() : nullptr;
    if (label) label->color = shownPeriod == period ? qf::Color{0, 0, 0, 1} : qf::Color{1, 1, 1, 1};
  }
  if (currentHightlightIndex >= 0 && currentHightlightIndex < static_cast<int>(pagesButtons.size())) {
    if (qf::Button* b = pagesButtons[static_cast<size_t>(currentHightlightIndex)].Get()) {
      if (auto* image = b->Object().GetComponent<qf::Image>()) image->color = hightlightColor;
    }
  }
}

void Table::GoToFirstPagePressed() {
  currentPageNumber = 1;
  currentHightlightIndex = 0;
  HighlightButton();
  AssignFirstPageNum(1);
  UpdateCells();
}

void Table::OpenOnPlayer() {
  const std::string own = PlayerRecord::PublicID();
  if (own.empty()) return GoToFirstPagePressed();
  fetch_.Stop();
  fetch_ = StartTask(Fetch(url() + "/around/" + qf::EncodePathSegment(own) + PageQuery(1), true));
}

void Table::ShowPeriod(const std::string& shown) {
  period = shown;
  currentPageNumber = 1;
  currentHightlightIndex = 0;
  AssignFirstPageNum(1);
  HighlightButton();
  OpenOnPlayer();
}

void Table::GoToLastPagePressed() {
  int k = GetLastHighlightIndex();
  currentPageNumber = totalPages;
  currentHightlightIndex = k;
  HighlightButton();
  AssignFirstPageNum(currentPageNumber - k);
  UpdateCells();
}

void Table::NextPagePressed() {
  if (currentPageNumber == totalPages) return;
  int n = static_cast<int>(pagesButtons.size());
  if (currentHightlightIndex < n - 1) ++currentHightlightIndex;
  ++currentPageNumber;
  HighlightButton();
  if (currentHightlightIndex == n - 1) AssignFirstPageNum(currentPageNumber - n + 1);
  UpdateCells();
}

void Table::PreviousPagePressed() {
  if (currentHightlightIndex >= 1) --currentHightlightIndex;
  if (currentPageNumber >= 2) --currentPageNumber;
  HighlightButton();
  if (currentHightlightIndex == 0) AssignFirstPageNum(currentPageNumber);
  UpdateCells();
}

void Table::PageButtonPressed(int index) {
  currentHightlightIndex = index;
  HighlightButton();
  currentPageNumber = PageLabel(index);
  UpdateCells();
}

void Table::StopFetching() { fetch_.Stop(); }

void Table::UpdateCells() {
  // Only the latest page asked for may fill the rows.
  fetch_.Stop();
  fetch_ = StartTask(Fetch(url() + PageQuery(currentPageNumber)));
}

std::string Table::PageQuery(int page) const {
  std::string q;
  const auto add = [&q](const std::string& part) { q += (q.empty() ? "?" : "&") + part; };
  if (!day.empty()) add("day=" + day);
  if (page != 1) add("pageNumber=" + std::to_string(page));
  if (day.empty() && !period.empty()) add("period=" + period);
  return q;
}

qf::FrameTask Table::Fetch(std::string address, bool around) {
  if (qf::SceneObject* loading = loadingMenue.Get()) loading->SetActive(true);
  std::optional<ServerRespons> page;
  const int rows = static_cast<int>(cells.size());
  // No page (no answer, a failing service, or a reply that is not the service's page: a portal, a
  // redirect, a login wall): keep what is shown, say so, and ask again, each time waiting longer;
  // the frames go on meanwhile.
  for (double wait = kFirstRetrySeconds;; wait = std::min(2 * wait, kLongestRetrySeconds)) {
    if (!qf::HttpClient::HasCurrent()) co_return;
    qf::HttpRequest request;
    request.url = address;
    qf::HttpReply reply = co_await qf::HttpClient::Current().Send(std::move(request));
    if (around && reply.status == 404) {
      // Not on this board (taken off it, or another board): its top, as for a player without one.
      around = false;
      address = url() + PageQuery(1);
      currentPageNumber = 1;
      wait = kFirstRetrySeconds / 2;
      continue;
    }
    std::string why;
    page = PageIn(reply, rows, why);
    if (page) break;
    if (qf::SceneObject* line = offlineLine.Get()) line->SetActive(true);
    qf::Log::Error("leaderboard: " + why + "; next try in " + std::to_string(static_cast<int>(wait)) + " s");
    co_await qf::Seconds(wait);
  }
  if (qf::SceneObject* line = offlineLine.Get()) line->SetActive(false);
  int shown = std::min(rows, static_cast<int>(page->data.size()));
  const long long firstRank = FirstRank(*page, rows);
  for (auto& c : cells) {
    if (Cell* cell = c.Get()) cell->Object().SetActive(true);
  }
  // The player's own record, by its public identifier: names are not unique.
  const std::string own = PlayerRecord::PublicID();
  for (int i = 0; i < shown; ++i) {
    Cell* cell = cells[static_cast<size_t>(i)].Get();
    if (!cell) continue;
    const User& u = page->data[static_cast<size_t>(i)];
    cell->SetOrderText(static_cast<int>(firstRank + i));
    cell->SetNameText(u.name.value_or(""));
    cell->SetScoreText(u.score, u.verified);
    // The run kept for a record is the one behind its all-time score, not a day's course.
    cell->SetWatchable(u.verified && day.empty() ? u._id.value_or("") : "");
    cell->SetOwn(!own.empty() && u._id == own);
  }
  for (int i = shown; i < rows; ++i) {
    if (Cell* cell = cells[static_cast<size_t>(i)].Get()) cell->Object().SetActive(false);
  }
  if (qf::SceneObject* loading = loadingMenue.Get()) loading->SetActive(false);
  totalPages = page->totalPages;
  if (around) {
    // The page buttons as paging there would have left them: the player's page lit, as far along
    // the row as the pages allow.
    const int n = static_cast<int>(pagesButtons.size());
    currentPageNumber = page->pageNumber;
    const int first = std::max(1, std::min(currentPageNumber, totalPages - n + 1));
    currentHightlightIndex = std::clamp(currentPageNumber - first, 0, std::max(0, n - 1));
    AssignFirstPageNum(first);
  }
  qf::Log::Info("leaderboard: " + std::to_string(totalPages) + " pages");
  HighlightButton();
}

}  // namespace game

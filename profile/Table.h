#pragma once
// The leaderboard screen's table: one page of the service's board at a time, a row of numbered
// page buttons and first, previous, next and last.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Button;
class Image;
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class DataInstaller;

class Cell : public qf::Component {
 public:
  qf::Ref<qf::Text> orderText;
  qf::Ref<qf::Text> nameText;
  qf::Ref<qf::Text> scoreText;
  // The row's band: `color` for anyone's row, `ownColor` for the player's own.
  qf::Ref<qf::Image> background;
  qf::Color color{1, 1, 1, 0.1f};
  qf::Color ownColor{0.35f, 0.8f, 1, 0.35f};

  // The rank; the first three show their medal behind it, in medalColors' order, and take
  // medalTextColor (the rest orderColor).
  void SetOrderText(int num);
  qf::Ref<qf::Image> medal;
  std::array<qf::Color, 3> medalColors{};
  qf::Color medalTextColor{0, 0, 0, 1};
  qf::Color orderColor{1, 1, 1, 1};
  // Shows a name from the network safely: control characters and direction overrides dropped.
  // The row's label cuts it to the column by its drawn width; past kNameLength code points it is
  // cut first, which no name the board keeps reaches: a bound on what a hostile reply costs.
  // The row then has an entry: its placeholder goes.
  void SetNameText(const std::string& name);
  // Shown in place of the name and score while the row has had no entry.
  qf::Ref<qf::SceneObject> placeholder;
  static constexpr int kNameLength = 64;  // code points
  static std::string ShownName(std::string_view name);
  // A name without what the board refuses and drops: ill-formed bytes, control characters,
  // direction overrides and invisible characters. What the game uploads, so that no name of a
  // player's is refused.
  static std::string CleanName(std::string_view name);
  // A verified score (the board replayed the run that made it) shows `verifiedMark` beside it.
  void SetScoreText(int score, bool verified = false);
  bool Verified() const;
  qf::Ref<qf::SceneObject> verifiedMark;
  // A verified row's run can be watched: its record's public identifier, and the control that
  // shows while it has one.
  void SetWatchable(const std::string& publicId);
  std::string watchId;
  qf::Ref<qf::SceneObject> watchButton;
  std::string GetOrderText() const;
  void SetOwn(bool own);
  bool Own() const { return own_; }

 private:
  bool own_ = false;
};

class Table : public qf::Component {
 public:
  std::vector<qf::Ref<Cell>> cells;
  qf::Ref<qf::Button> goToFistNamesButton;
  qf::Ref<qf::Button> goBackButton;
  std::vector<qf::Ref<qf::Button>> pagesButtons;
  qf::Ref<qf::Button> goNextButton;
  qf::Ref<qf::Button> goToLastButton;
  qf::Ref<DataInstaller> dataInstaller;
  qf::Ref<qf::SceneObject> loadingMenue;
  // Shown with the loading indicator while the service cannot be reached and the page is asked
  // for again, after 1, 2, 4 ... seconds, at most 30.
  qf::Ref<qf::SceneObject> offlineLine;
  static constexpr double kFirstRetrySeconds = 1;
  static constexpr double kLongestRetrySeconds = 30;
  qf::Color hightlightColor{0.35f, 0.8f, 1, 1};
  int currentPageNumber = 1;
  int currentHightlightIndex = 0;
  int totalPages = 3;

  // The leaderboard service's base address, handed down by the scene.
  std::string baseUrl;
  // The day of the daily course whose board is shown ("YYYY-MM-DD"); empty: the main board.
  std::string day;
  // The board's resource: the base address followed by "/users" (or "/daily" for a day's).
  std::string url() const { return baseUrl + (day.empty() ? "/users" : "/daily"); }
  // The query of page `page` ("" for the whole board's first), with the day or the period.
  std::string PageQuery(int page) const;
  // The board shown: "" the whole one, "week" or "day" the current period's.
  std::string period;
  // The tab of each board, by its period; the one shown is highlighted.
  std::vector<std::pair<std::string, qf::Ref<qf::Button>>> periodTabs;
  qf::Color tabColor{1, 1, 1, 0.2f};  // the tabs not shown
  // Shows the board of `period`, opened on the player's own page.
  void ShowPeriod(const std::string& shown);

  void GoToFirstPagePressed();
  // Opens the board on the page that holds the player's own row, where they have a record (the
  // first page otherwise, and when the board lists no such record).
  void OpenOnPlayer();
  void PreviousPagePressed();
  void NextPagePressed();
  void GoToLastPagePressed();
  void PageButtonPressed(int index);
  int GetLastHighlightIndex() const;
  void AssignFirstPageNum(int num);
  void HighlightButton();
  void UpdateCells();
  // The screen closed: the fetch under way and its retries end; what is shown stays.
  void StopFetching();

  // The number page button `index` shows (0 when it shows none).
  int PageLabel(int index) const;

 private:
  // `around`: the address is a player's own page, whose number comes with the reply; one that
  // the board does not know (404) gives the first page instead.
  qf::FrameTask Fetch(std::string address, bool around = false);
  qf::TaskHandle fetch_;  // the one page being fetched, replaced by the next page asked for
  qf::Text* LabelOf(int index) const;
  // The query naming the period's board, led by `lead` ('?' or '&'); empty for the whole board.
  std::string PeriodQuery(char lead) const;
};

}  // namespace game

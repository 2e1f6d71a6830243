#pragma once
// The leaderboard screen's table: one page of the service's board at a time, a row of numbered
// page buttons and first, previous, next and last.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Button;
class SceneObject;
class Text;
}  // namespace qf
class DataInstaller;

class Cell : public qf::Component {
 public:
  qf::Ref<qf::Text> orderText;
  qf::Ref<qf::Text> nameText;
  qf::Ref<qf::Text> scoreText;

  void SetOrderText(int num);
  // Shows a name from the network safely: control characters and direction overrides dropped, cut
  // with an ellipsis past the name field's length (layout.json's characterLimit).
  void SetNameText(const std::string& name);
  static constexpr int kNameLength = 16;  // code points
  static std::string ShownName(std::string_view name);
  void SetScoreText(int score);
  std::string GetOrderText() const;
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
  qf::Color hightlightColor{0.35f, 0.8f, 1, 1};
  int currentPageNumber = 1;
  int currentHightlightIndex = 0;
  int totalPages = 3;

  // The leaderboard service's base address, handed down by the scene.
  std::string baseUrl;
  // The users resource: the base address followed by "/users".
  std::string url() const { return baseUrl + "/users"; }

  void GoToFirstPagePressed();
  void PreviousPagePressed();
  void NextPagePressed();
  void GoToLastPagePressed();
  void PageButtonPressed(int index);
  int GetLastHighlightIndex() const;
  void AssignFirstPageNum(int num);
  void HighlightButton();
  void UpdateCells();

  // The number page button `index` shows (0 when it shows none).
  int PageLabel(int index) const;

 private:
  qf::FrameTask Fetch(std::string address);
  qf::Text* LabelOf(int index) const;
};

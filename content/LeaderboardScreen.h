#pragma once
// The leaderboard pop-up: ten rows, three numbered page buttons, first, previous, next and last,
// a loading indicator and a close button.

namespace qf {
class Button;
class Engine;
class RectTransform;
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class RunViewer;
class Table;

struct LeaderboardScreen {
  qf::RectTransform* rt = nullptr;
  Table* table = nullptr;
  qf::Button* close = nullptr;
  qf::Text* title = nullptr;
  RunViewer* viewer = nullptr;
};

LeaderboardScreen BuildLeaderboardScreen(qf::Engine& e, qf::SceneObject& canvas);

}  // namespace game

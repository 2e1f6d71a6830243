#pragma once
// The user-interface layer in the frame. Before components step (Engine step 3) it sizes every
// root canvas to the window, puts each element's Placement for its canvas's shape in place, lays
// the widgets out and turns this frame's pointer and keys into clicks, drags and typing. On
// request it builds the draw list the renderer draws, in pixels, in hierarchy order. It also
// places widgets for the script's `click NAME` and adds the "ui" field (object name: text of
// every active label) to the state dump.
//
// Hits: images (and any button, slider or input field) take pointer hits; the topmost one drawn
// wins, and the hit goes to the nearest button, slider or input field on that object or above it.
// So a panel drawn over a button shields it, and a button's label or icon passes the hit on.

#include <optional>
#include <string>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/ui/Focus.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiDrawList.h"

namespace qf {

class Button;
class Canvas;
class InputField;
class SceneObject;
class Slider;

class UiSystem : public EngineSystem {
 public:
  // Add it to the engine with engine.AddSystem; it takes itself out again when it goes and must
  // go before the engine.
  explicit UiSystem(Engine& engine);
  ~UiSystem() override;
  UiSystem(const UiSystem&) = delete;
  UiSystem& operator=(const UiSystem&) = delete;

  void Update() override;
  void SceneUnloading() override;

  // Lays out every active root canvas and replaces the list's items with the frame's quads and
  // texts. The texts point into the labels: use the list before the UI changes again.
  void Collect(UiDrawList& list);
  // Lays out without drawing (hit tests, the locator).
  void Layout();

  // What a pointer pixel reaches after the last layout.
  struct Target {
    SceneObject* object = nullptr;  // the object hit first (nullptr: no user interface there)
    Button* button = nullptr;       // the widget that takes the hit, if any
    Slider* slider = nullptr;
    InputField* field = nullptr;
    bool Widget() const { return button || slider || field; }
  };
  Target HitTest(Vec2 pixel) const;

  // The screen centre of a laid-out widget, or nothing when the object is not on an active canvas.
  std::optional<Vec2> ScreenPointOf(SceneObject& object);

  // The live system of an engine, or nullptr.
  static UiSystem* Of(const Engine& engine);
  // The screen centre of a user-interface object, laid out now, when a press could land there;
  // otherwise nothing, and `why` says what stops it ("inactive", "not on a canvas", "scaled to
  // nothing", "off screen").
  std::optional<Vec2> PlaceOf(SceneObject& object, std::string& why);
  // Whether a press that hit `t` reaches `object` (what is hit lies on it, or the widget taking
  // the press is its own); otherwise `why` is "nothing there takes a press" or "covered by NAME".
  static bool Reaches(const Target& t, const SceneObject& object, std::string& why);
  // PlaceOf, and a press there now would reach the object.
  std::optional<Vec2> PressPoint(SceneObject& object, std::string& why);

  // The presses taken so far and what the latest one hit (its handles empty once gone).
  struct Press {
    Ref<SceneObject> object;
    Ref<Button> button;
    Ref<Slider> slider;
    Ref<InputField> field;
    Target Get() const;
  };
  unsigned PressCount() const { return pressCount_; }
  const Press& LastPress() const { return lastPress_; }

  // A press that has moved further than the drag threshold from where it went down is a drag
  // from then on, never a tap: no button it began on is clicked, no field focused. Holds for the
  // press under way, and in the frame of its release.
  bool PressIsDrag() const { return pressIsDrag_; }
  // The drag threshold in pixels for a screen: 2 % of its shorter side (about the 8 dp a phone's
  // touch slop allows, on a 400 dp wide phone), at least 4 pixels for a mouse on a small window.
  static float DragThreshold(Vec2Int screen);

  // The buttons and fields a press could land on now, laid out, with their screen rectangles
  // (pixels, origin top left), in drawing order; covered ones too.
  struct Control {
    SceneObject* object = nullptr;
    UiRect bounds;
  };
  std::vector<Control> Controls();
  // The safe area as of the last layout, in pixels: what the canvases cover.
  UiRect SafeArea() const { return safe_; }

  // The keyboard and pad focus of this system's screens; drawn by Collect.
  FocusRing& Focus() { return focus_; }
  const FocusRing& Focus() const { return focus_; }

  // Increases with every layout; a rectangle transform laid out by the latest one carries it.
  static unsigned LayoutStamp();
  // The canvases as of the last layout, folded with every change of transform and structure
  // under them: what the layout was made from.
  uint64_t LaidOutCanvases() const { return laidOutFrom_.canvases; }

 private:
  struct Frame {
    UiMatrix matrix;  // the node's pivot space to pixels
    UiRect rect;      // the node's rectangle in its pivot space
  };
  void Run(UiDrawList* out);
  void LayoutNode(SceneObject& object, const Frame& parent, UiDrawList* out);
  void Emit(SceneObject& object, const Frame& frame, UiDrawList& out) const;
  void SortCanvases();
  void HandlePointer();
  // The laid-out screen centre of a widget, wherever it falls; nothing (and why) when it has none.
  std::optional<Vec2> CentreOf(SceneObject& object, std::string& why);
  void HandleKeys();

  Engine& engine_;
  int stateProvider_ = 0;
  std::vector<Canvas*> canvases_;       // this layout's root canvases, in drawing order
  bool wide_ = false;                   // whether the canvas being laid out takes its wide reference
  bool touch_ = false;                  // whether controls grow to the engine's least target size
  float minTargetUnits_ = 0;            // that size in the units of the canvas being laid out
  UiRect safe_;                         // the safe area in pixels, as of the last layout
  bool inset_ = false;                  // whether the safe area is smaller than the screen
  std::vector<RectTransform*> hits_;    // this layout's hit targets, in drawing order
  // What the last layout was made from: a layout finds the same places and targets while none
  // of it has changed, so it need not run again.
  struct LayoutInputs {
    uint64_t rects = 0, canvases = 0;
    unsigned stamp = 0;
    Vec2Int screen;
    Engine::Insets insets;
    float minTarget = 0;
    bool operator==(const LayoutInputs&) const = default;
  };
  LayoutInputs Inputs() const;
  LayoutInputs laidOutFrom_;
  bool laidOut_ = false;
  Ref<Button> pressedButton_;
  Ref<InputField> pressedField_;
  Ref<Slider> dragging_;
  unsigned pressCount_ = 0;
  Press lastPress_;
  Vec2 pressStart_;  // where the latest press went down, in pixels
  bool pressIsDrag_ = false;
  FocusRing focus_;
};

}  // namespace qf

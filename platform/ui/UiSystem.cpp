#include "platform/ui/UiSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/InputField.h"
#include "platform/ui/Placement.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"

namespace qf {
namespace {

unsigned& Stamp() {
  static unsigned stamp = 0;
  return stamp;
}

// Input keeps its locators for the whole process and has no way to take one back, so one
// locator is added once and asks whichever systems are alive.
std::vector<UiSystem*>& LiveSystems() {
  static std::vector<UiSystem*> live;
  return live;
}

void AddLocatorOnce() {
  static bool added = false;
  if (added) return;
  added = true;
  Input::AddLocator([](SceneObject& object) -> std::optional<Vec2> {
    for (UiSystem* s : LiveSystems()) {
      if (auto p = s->ScreenPointOf(object)) return p;
    }
    return std::nullopt;
  });
}

bool Usable(const SceneObject& o) { return o.ActiveSelf() && !o.IsDestroyed(); }

// Whether a finger presses `o` itself: a button or a field (a slider is dragged along its track,
// which keeps its look).
bool IsControl(const SceneObject& o) {
  for (int i = 0; i < o.ComponentCount(); ++i) {
    const Component& c = o.GetComponentAt(i);
    if (!c.IsDestroyed() && (ComponentAs<Button>(&c) || ComponentAs<InputField>(&c))) return true;
  }
  return false;
}

Color Tinted(Color c, Color tint) { return {c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a}; }

// The caret a label carries now: the edited field's, on the label that shows it; else -1.
int CaretOn(const Text& text) {
  const InputField* field = InputField::Focused();
  return field && field->CaretLabel() == &text ? static_cast<int>(field->CaretByte()) : -1;
}

// Labels under `object`, depth first, into the state dump, as shown; the first label of a name wins.
void CollectLabels(const SceneObject& object, Trace::Fields& ui) {
  if (!Usable(object)) return;
  for (int i = 0; i < object.ComponentCount(); ++i) {
    auto* text = ComponentAs<Text>(&object.GetComponentAt(i));
    if (text && !text->IsDestroyed() && !ui.contains(object.Name())) ui[object.Name()] = text->Shown(CaretOn(*text));
  }
  for (int i = 0; i < object.ChildCount(); ++i) CollectLabels(object.Child(i), ui);
}

// The opacity `object` is drawn with: its image's, else its label's; 0 when it draws nothing.
float DrawnAlpha(const SceneObject& object) {
  float text = 0;
  for (int i = 0; i < object.ComponentCount(); ++i) {
    const Component& c = object.GetComponentAt(i);
    if (c.IsDestroyed()) continue;
    if (auto* image = ComponentAs<Image>(&c)) {
      bool empty = image->fillMethod != Image::FillMethod::None && image->FillAmount() <= 0;
      return empty ? 0.0f : image->color.a;
    }
    if (auto* label = ComponentAs<Text>(&c); label && !label->GetText().empty()) text = label->color.a;
  }
  return text;
}

// Screen rectangles of the widgets under `object` that the latest layout placed and that show
// on a screen of `size` pixels (a screen slid away shows nothing), depth first, into the state
// dump. A name seen before gets "#2", "#3", ... so none is lost.
void CollectRects(const SceneObject& object, Vec2Int size, Trace::Fields& rects) {
  if (!Usable(object)) return;
  if (const RectTransform* rt = object.GetComponent<RectTransform>()) {
    UiMatrix unused;
    // A popped-out screen (scale 0) and what lies on it show nothing.
    if (!rt->LaidOut() || !rt->ScreenMatrix().Inverse(unused)) return;
    UiRect b = rt->ScreenBounds();
    Vec2 lo = b.Min(), hi = b.Max();
    bool shows = hi.x > 0 && hi.y > 0 && lo.x < static_cast<float>(size.x) && lo.y < static_cast<float>(size.y);
    if (!shows) return;
    std::string name = object.Name();
    for (int n = 2; rects.contains(name); ++n) name = object.Name() + "#" + std::to_string(n);
    rects[name] = Trace::Fields::array({lo.x, lo.y, hi.x - lo.x, hi.y - lo.y, DrawnAlpha(object)});
  }
  for (int i = 0; i < object.ChildCount(); ++i) CollectRects(object.Child(i), size, rects);
}

}  // namespace

unsigned UiSystem::LayoutStamp() { return Stamp(); }

UiSystem::UiSystem(Engine& engine) : engine_(engine) {
  LiveSystems().push_back(this);
  AddLocatorOnce();
  stateProvider_ = Trace::AddStateProvider([this](Trace::Fields& state) {
    Trace::Fields ui = Trace::Fields::object();
    Trace::Fields rects = Trace::Fields::object();
    Layout();
    for (Canvas* c : canvases_) {
      CollectLabels(c->Object(), ui);
      CollectRects(c->Object(), engine_.ScreenSize(), rects);
    }
    state["ui"] = std::move(ui);
    state["rects"] = std::move(rects);
  });
}

UiSystem::~UiSystem() {
  Trace::RemoveStateProvider(stateProvider_);
  std::erase(LiveSystems(), this);
  // Only touch the engine while it is still the current one (it may already be gone).
  if (Engine::HasCurrent() && &Engine::Current() == &engine_) engine_.RemoveSystem(this);
}

void UiSystem::SceneUnloading() {
  laidOut_ = false;
  focus_.Clear();
  hits_.clear();
  canvases_.clear();
}

// Root canvases of this engine that are live, by sort order, then creation order.
void UiSystem::SortCanvases() {
  canvases_.clear();
  for (int i = 0; i < Canvas::Count(); ++i) {
    Canvas& c = Canvas::At(i);
    if (&c.GetEngine() != &engine_ || !c.IsLive() || !c.IsRoot()) continue;
    // Insertion keeps equal orders in creation order without a sort's scratch memory.
    auto at = std::upper_bound(canvases_.begin(), canvases_.end(), c.sortOrder,
                               [](int order, const Canvas* other) { return order < other->sortOrder; });
    canvases_.insert(at, &c);
  }
}

UiSystem::LayoutInputs UiSystem::Inputs() const {
  LayoutInputs in;
  in.rects = RectTransform::Changes();
  in.stamp = Stamp();
  in.screen = engine_.ScreenSize();
  in.insets = engine_.SafeInsets();
  in.minTarget = engine_.MinTargetSize();
  // The canvases' own settings, whether each is a live root, and every transform and change of
  // structure under them, folded into one number: the world's cubes coming and going leave the
  // layout standing.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (int i = 0; i < Canvas::Count(); ++i) {
    const Canvas& c = Canvas::At(i);
    if (&c.GetEngine() != &engine_) continue;
    mix(reinterpret_cast<uintptr_t>(&c));
    mix(static_cast<uint64_t>(static_cast<int64_t>(c.sortOrder)));
    uint64_t ref = 0;
    static_assert(sizeof(ref) == sizeof(c.referenceResolution));
    std::memcpy(&ref, &c.referenceResolution, sizeof(ref));
    mix(ref);
    std::memcpy(&ref, &c.wideReference, sizeof(ref));
    mix(ref);
    mix(c.Object().transform.SubtreeStamp());
    mix(c.Object().StructureStampBelow());
    mix(c.IsLive() ? 1 : 0);
    mix(c.IsRoot() ? 1 : 0);
  }
  in.canvases = h;
  return in;
}

void UiSystem::Run(UiDrawList* out) {
  // Nothing a layout reads has changed (structure, rectangles, transforms under the canvases,
  // the canvases, the screen): the last one stands. Drawing always walks the tree.
  if (!out && laidOut_ && Inputs() == laidOutFrom_) return;
  if (++Stamp() == 0) ++Stamp();
  hits_.clear();
  if (out) out->Clear();
  SortCanvases();
  // The canvases cover the safe area; the whole screen where there are no insets.
  const Engine::Insets insets = engine_.SafeInsets();
  const Vec2Int screen = engine_.ScreenSize(), safe = Canvas::SafeSize(screen, insets);
  const Vec2 corner = safe == screen ? Vec2{} : Vec2{static_cast<float>(insets.left), static_cast<float>(insets.top)};
  safe_ = {corner.x, corner.y, static_cast<float>(safe.x), static_cast<float>(safe.y)};
  inset_ = !(insets == Engine::Insets{});
  touch_ = engine_.MinTargetSize() > 0;
  for (Canvas* canvas : canvases_) {
    wide_ = canvas->Wide();
    canvas->Refresh();
    RectTransform& rt = canvas->Rect();
    float s = canvas->ScaleFactor();
    minTargetUnits_ = touch_ ? engine_.MinTargetSize() / s : 0;
    UiRect r = rt.LocalRect();
    // Canvas units (y up, origin at the canvas centre) to pixels (y down, origin top left).
    Frame root{{s, 0, 0, -s, corner.x - r.x * s, corner.y + (r.y + r.height) * s}, r};
    rt.screen_ = root.matrix;
    rt.layoutStamp_ = Stamp();
    SceneObject& o = canvas->Object();
    if (out) Emit(o, root, *out);
    if (o.GetComponent<Image>() || o.GetComponent<Button>()) hits_.push_back(&rt);
    for (int i = 0; i < o.ChildCount(); ++i) LayoutNode(o.Child(i), root, out);
  }
  laidOutFrom_ = Inputs();
  laidOut_ = true;
}

void UiSystem::LayoutNode(SceneObject& object, const Frame& parent, UiDrawList* out) {
  if (!Usable(object)) return;
  Frame frame = parent;
  // The element's spot for the canvas's shape goes in place before its rectangle is read.
  for (int i = 0; i < object.ComponentCount(); ++i) {
    if (auto* placement = ComponentAs<Placement>(&object.GetComponentAt(i)); placement && !placement->IsDestroyed()) {
      placement->Fit(wide_, touch_);
    }
  }
  RectTransform* rt = object.GetComponent<RectTransform>();
  if (rt) {
    // The anchor model, computed as RectTransform::Rect does, so both agree to the last bit.
    Vec2 aMin = rt->anchorMin_, aMax = rt->anchorMax_, pivot = rt->pivot_;
    const UiRect& pr = parent.rect;
    Vec2 size{(aMax.x - aMin.x) * pr.width + rt->sizeDelta_.x, (aMax.y - aMin.y) * pr.height + rt->sizeDelta_.y};
    float rx = aMin.x + (aMax.x - aMin.x) * pivot.x;
    float ry = aMin.y + (aMax.y - aMin.y) * pivot.y;
    Vec2 at{pr.x + rx * pr.width + rt->anchoredPosition_.x, pr.y + ry * pr.height + rt->anchoredPosition_.y};

    Vec3 scale = object.transform.LocalScale();
    float cs = 1, sn = 0;
    if (!(object.transform.LocalRotation() == Quat{})) {
      float radians = object.transform.LocalEulerAngles().z * kDegToRad;
      cs = std::cos(radians);
      sn = std::sin(radians);
    }
    UiMatrix local{cs * scale.x, sn * scale.x, -sn * scale.y, cs * scale.y, at.x, at.y};
    // A control smaller than a finger grows about its centre, label and all, until its shorter
    // side is the finger's. The size is the settled one: a control popping in grows with it.
    const float shorter = std::min(size.x, size.y);
    if (minTargetUnits_ > 0 && shorter > 0 && shorter < minTargetUnits_ && IsControl(object)) {
      const float g = minTargetUnits_ / shorter;
      const Vec2 c{(0.5f - pivot.x) * size.x, (0.5f - pivot.y) * size.y};
      local = local * UiMatrix{g, 0, 0, g, c.x * (1 - g), c.y * (1 - g)};
    }
    frame.matrix = parent.matrix * local;
    frame.rect = {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
    rt->screen_ = frame.matrix;
    rt->layoutStamp_ = Stamp();
    // A popped-out screen (scale 0) shows nothing and takes no hits, and neither do its children.
    if (!frame.matrix.Invertible()) return;

    bool target = false;
    for (int i = 0; i < object.ComponentCount() && !target; ++i) {
      Component& c = object.GetComponentAt(i);
      if (c.IsDestroyed()) continue;
      if (auto* image = ComponentAs<Image>(&c)) target = image->raycastTarget;
      else if (auto* text = ComponentAs<Text>(&c)) target = text->raycastTarget;
      else target = ComponentAs<Button>(&c) || ComponentAs<Slider>(&c) || ComponentAs<InputField>(&c);
    }
    if (target) hits_.push_back(rt);
    // A label that fits its text to the rectangle measures it at the size it is drawn at.
    for (int i = 0; i < object.ComponentCount(); ++i) {
      auto* text = ComponentAs<Text>(&object.GetComponentAt(i));
      if (!text || text->IsDestroyed() || text->overflow == Text::Overflow::Wrap) continue;
      const UiMatrix& m = frame.matrix;
      float unitX = std::sqrt(m.a * m.a + m.b * m.b), unitY = std::sqrt(m.c * m.c + m.d * m.d);
      text->SetLaidOutSize(unitX * frame.rect.width,
                           std::max(1, static_cast<int>(std::lround(text->fontSize * unitY))));
    }
    if (out) Emit(object, frame, *out);
  }
  for (int i = 0; i < object.ChildCount(); ++i) LayoutNode(object.Child(i), frame, out);
}

void UiSystem::Emit(SceneObject& object, const Frame& frame, UiDrawList& out) const {
  const UiMatrix& m = frame.matrix;
  const UiRect& r = frame.rect;
  float unitX = std::sqrt(m.a * m.a + m.b * m.b);  // pixels per unit along the element's x
  float unitY = std::sqrt(m.c * m.c + m.d * m.d);
  Vec2 half{unitX * r.width * 0.5f, unitY * r.height * 0.5f};
  if (!(half.x > 0 && half.y > 0)) return;
  Vec2 centre = m.Apply(r.Center());
  // Screen y points down, so a counter-clockwise turn has a negative y component.
  float rotation = (m.b == 0 && m.a > 0) ? 0.0f : -std::atan2(m.b, m.a) * kRadToDeg;

  const Button* button = nullptr;
  for (int i = 0; i < object.ComponentCount(); ++i) {
    Component& c = object.GetComponentAt(i);
    if (c.IsDestroyed()) continue;
    if (!button) button = ComponentAs<Button>(&c);
  }
  for (int i = 0; i < object.ComponentCount(); ++i) {
    Component& c = object.GetComponentAt(i);
    if (c.IsDestroyed()) continue;
    UiDrawItem item;
    item.min = centre - half;
    item.max = centre + half;
    item.rotationDegrees = rotation;
    if (auto* image = ComponentAs<Image>(&c)) {
      item.kind = UiDrawItem::Kind::Quad;
      item.color = button && button->ShowsPressed() ? Tinted(image->color, button->pressedTint) : image->color;
      item.cornerRadius = image->cornerRadius * std::min(unitX, unitY);
      switch (image->fillMethod) {
        case Image::FillMethod::None: item.fill = UiDrawItem::Fill::Full; break;
        case Image::FillMethod::Horizontal: item.fill = UiDrawItem::Fill::Horizontal; break;
        case Image::FillMethod::Radial: item.fill = UiDrawItem::Fill::Radial; break;
      }
      // A picture that reaches an edge of the safe area (a shade, a bar) is drawn on to the
      // screen's edge, so nothing shows through the insets; what lies on it stays inside, and a
      // control is drawn where it takes presses.
      // Asked only where there are insets: on a plain screen no picture moves, so no image pays
      // for the look at its components each frame.
      if (inset_ && rotation == 0 && !IsControl(object)) {
        constexpr float kNear = 0.5f;
        const Vec2 lo = safe_.Min(), hi = safe_.Max();
        const Vec2Int screen = engine_.ScreenSize();
        if (lo.x > 0 && std::abs(item.min.x - lo.x) < kNear) item.min.x = 0;
        if (lo.y > 0 && std::abs(item.min.y - lo.y) < kNear) item.min.y = 0;
        if (hi.x < screen.x && std::abs(item.max.x - hi.x) < kNear) item.max.x = static_cast<float>(screen.x);
        if (hi.y < screen.y && std::abs(item.max.y - hi.y) < kNear) item.max.y = static_cast<float>(screen.y);
      }
      item.fillAmount = image->fillMethod == Image::FillMethod::None ? 1.0f : image->FillAmount();
      item.fillOrigin = image->fillOrigin;
      item.fillClockwise = image->fillClockwise;
      item.texture = image->texture;
      out.items.push_back(item);
    } else if (auto* text = ComponentAs<Text>(&c)) {
      // A label of the field being edited carries its caret, drawn even with no text.
      const int caret = CaretOn(*text);
      item.text = text->Shown(caret);
      if (caret >= 0) item.caret = caret - static_cast<int>(text->ShownFrom());
      if (text->GetText().empty() && item.caret < 0) continue;
      item.kind = UiDrawItem::Kind::Text;
      item.color = text->color;
      item.fontSize = text->fontSize * unitY;
      item.hAlign = text->hAlign;
      item.vAlign = text->vAlign;
      item.bold = text->bold;
      out.items.push_back(item);
    }
  }
}

UiSystem::Target UiSystem::Press::Get() const { return {object.Get(), button.Get(), slider.Get(), field.Get()}; }

UiSystem* UiSystem::Of(const Engine& engine) {
  for (UiSystem* s : LiveSystems()) {
    if (&s->engine_ == &engine) return s;
  }
  return nullptr;
}

std::optional<Vec2> UiSystem::CentreOf(SceneObject& object, std::string& why) {
  RectTransform* rt = object.GetComponent<RectTransform>();
  if (!rt || &object.GetEngine() != &engine_) {
    why = "not on a canvas";
    return std::nullopt;
  }
  if (!object.ActiveInHierarchy()) {
    why = "inactive";
    return std::nullopt;
  }
  Layout();
  UiMatrix unused;
  if (!rt->LaidOut()) {
    // The layout stops at a screen scaled to nothing: its children are never placed.
    why = "not on a canvas";
    for (SceneObject* o = object.Parent(); o; o = o->Parent()) {
      RectTransform* above = o->GetComponent<RectTransform>();
      if (above && above->LaidOut() && !above->ScreenMatrix().Inverse(unused)) why = "scaled to nothing";
    }
    return std::nullopt;
  }
  if (!rt->ScreenMatrix().Inverse(unused)) {
    why = "scaled to nothing";
    return std::nullopt;
  }
  return rt->ScreenCenter();
}

std::optional<Vec2> UiSystem::PlaceOf(SceneObject& object, std::string& why) {
  std::optional<Vec2> p = CentreOf(object, why);
  if (p && !engine_.OnScreen(*p)) {
    why = "off screen";
    return std::nullopt;
  }
  return p;
}

bool UiSystem::Reaches(const Target& t, const SceneObject& object, std::string& why) {
  if (!t.object) {
    why = "nothing there takes a press";
    return false;
  }
  // Reached when what is hit lies on the object, or the widget taking the press is its own.
  for (SceneObject* o = t.object; o; o = o->Parent()) {
    if (o == &object) return true;
  }
  for (Component* taker : {static_cast<Component*>(t.button), static_cast<Component*>(t.slider),
                           static_cast<Component*>(t.field)}) {
    if (taker && &taker->Object() == &object) return true;
  }
  why = "covered by " + t.object->Name();
  return false;
}

std::optional<Vec2> UiSystem::PressPoint(SceneObject& object, std::string& why) {
  std::optional<Vec2> p = PlaceOf(object, why);
  if (p && !Reaches(HitTest(*p), object, why)) return std::nullopt;
  return p;
}

void UiSystem::Layout() { Run(nullptr); }

void UiSystem::Collect(UiDrawList& list) {
  Run(&list);
  // The focus ring goes over everything: what has the focus is never covered.
  Vec2 min[4], max[4];
  for (int i = 0, n = focus_.RingQuads(min, max); i < n; ++i) {
    UiDrawItem item;
    item.min = min[i];
    item.max = max[i];
    item.color = focus_.color;
    list.items.push_back(item);
  }
}

std::vector<UiSystem::Control> UiSystem::Controls() {
  Layout();
  std::vector<Control> found;
  const Vec2Int screen = engine_.ScreenSize();
  for (RectTransform* rt : hits_) {
    SceneObject& o = rt->Object();
    if (!IsControl(o)) continue;
    UiRect b = rt->ScreenBounds();
    const bool shows = b.x + b.width > 0 && b.y + b.height > 0 && b.x < static_cast<float>(screen.x) &&
                       b.y < static_cast<float>(screen.y);
    if (shows && b.width > 0 && b.height > 0) found.push_back({&o, b});
  }
  return found;
}

UiSystem::Target UiSystem::HitTest(Vec2 pixel) const {
  Target t;
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
    if ((*it)->ContainsScreenPoint(pixel)) {
      t.object = &(*it)->Object();
      break;
    }
  }
  if (!t.object) return t;
  // The nearest widget on the hit object or above it takes the hit; one that is not
  // interactable still keeps it from the widgets around it.
  for (SceneObject* o = t.object; o; o = o->Parent()) {
    Button* b = o->GetComponent<Button>();
    Slider* s = o->GetComponent<Slider>();
    InputField* f = o->GetComponent<InputField>();
    if (!b && !s && !f) {
      if (o->GetComponent<Canvas>() && o->GetComponent<Canvas>()->IsRoot()) break;
      continue;
    }
    if (b && b->interactable) t.button = b;
    if (s && s->interactable) t.slider = s;
    if (f && f->interactable) t.field = f;
    break;
  }
  return t;
}

std::optional<Vec2> UiSystem::ScreenPointOf(SceneObject& object) {
  std::string unused;
  return CentreOf(object, unused);
}

void UiSystem::Update() {
  Layout();
  HandlePointer();
  HandleKeys();
  focus_.Update(*this, hits_, engine_.ScreenSize());
  // A field the ring has just started editing takes the rest of the frame's typing and keys.
  HandleKeys();
}

float UiSystem::DragThreshold(Vec2Int screen) {
  return std::max(4.0f, 0.02f * static_cast<float>(std::min(screen.x, screen.y)));
}

void UiSystem::HandlePointer() {
  Vec2 p = Input::PointerPosition();
  if (Button* b = pressedButton_.Get()) b->showsPressed_ = false;
  if (!Input::PointerHeld() && !Input::PointerWentUp()) pressIsDrag_ = false;  // no press: no drag

  if (Input::PointerWentDown()) {
    Target t = HitTest(p);
    lastPress_ = {t.object, t.button, t.slider, t.field};
    ++pressCount_;
    pressStart_ = p;
    pressIsDrag_ = false;
    if (t.Widget()) Input::SetPointerOnUi(true);
    // A press anywhere but on the field being edited ends its editing.
    InputField* focused = InputField::Focused();
    if (focused && t.field != focused) focused->EndEdit();
    pressedButton_ = t.button;
    pressedField_ = t.field;
    dragging_ = t.slider;
    if (t.slider) t.slider->DragTo(p);
  } else {
    if ((Input::PointerHeld() || Input::PointerWentUp()) && !pressIsDrag_ &&
        (p - pressStart_).Length() > DragThreshold(engine_.ScreenSize())) {
      // Once a drag, always a drag: coming back to where it began does not make it a tap again.
      pressIsDrag_ = true;
      pressedButton_.Reset();
      pressedField_.Reset();
    }
    if (Slider* s = dragging_.Get(); s && Input::PointerHeld()) {
      if (s->IsLive() && s->interactable) s->DragTo(p);
      else dragging_.Reset();
    }
  }

  if (Input::PointerWentUp()) {
    Target t = HitTest(p);
    Button* pressed = pressedButton_.Get();
    InputField* pressedField = pressedField_.Get();
    Slider* dragged = dragging_.Get();
    pressedButton_.Reset();
    pressedField_.Reset();
    dragging_.Reset();
    if (t.Widget() || pressed || pressedField || dragged) Input::SetPointerOnUi(true);
    if (dragged && dragged->IsLive() && dragged->interactable) dragged->DragTo(p);
    if (t.field && t.field == pressedField) t.field->Focus();
    if (t.button && t.button == pressed) t.button->Click();
  } else if (Button* b = pressedButton_.Get(); b && Input::PointerHeld()) {
    b->showsPressed_ = HitTest(p).button == b;
  }
}

void UiSystem::HandleKeys() {
  InputField* f = InputField::Focused();
  if (!f) return;
  if (!f->IsLive() || !f->interactable) {
    f->EndEdit();
    return;
  }
  f->HandleKeys();
  if (Input::KeyReleased(Key::Escape)) {
    // Escape is no typing: it leaves the field, and the game hears it (a pop-up closes on it).
    f->EndEdit();
    return;
  }
  // Tab, Up and Down mean nothing on one line: they leave the field, and the ring moves on from it.
  Key leave = Key::None;
  for (Key k : {Key::Tab, Key::Up, Key::Down}) {
    if (f->IsFocused() && Input::KeyWentDown(k)) leave = k;
  }
  if (leave != Key::None) {
    focus_.SetFocus(&f->Object());
    f->EndEdit();
  }
  // The frame's keys were typing: a name with a Q or a space in it must not steer or start a run.
  Input::TakeKeys(leave);
}

}  // namespace qf

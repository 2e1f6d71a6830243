#include "platform/ui/Focus.h"

#include <algorithm>
#include <cmath>

#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/UiSystem.h"

namespace qf {
namespace {

template <class T>
T* Live(const SceneObject& o) {
  T* c = o.GetComponent<T>();
  return c && !c->IsDestroyed() ? c : nullptr;
}

// UiSystem::Reaches without its reason: this runs every frame for every control, and a reason
// would be a string made each time.
bool Reaches(const UiSystem::Target& t, const SceneObject& object) {
  for (const SceneObject* o = t.object; o; o = o->Parent()) {
    if (o == &object) return true;
  }
  for (const Component* taker : {static_cast<const Component*>(t.button), static_cast<const Component*>(t.slider),
                                 static_cast<const Component*>(t.field)}) {
    if (taker && &taker->Object() == &object) return true;
  }
  return false;
}

}  // namespace

std::optional<size_t> FocusRing::Nearest(const std::vector<Candidate>& candidates, const Candidate& from,
                                         Vec2 direction) {
  std::optional<size_t> best;
  float bestScore = 0;
  const Vec2 origin = from.Centre();
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.object == from.object) continue;
    Vec2 d = c.Centre() - origin;
    float along = d.x * direction.x + d.y * direction.y;
    // Controls in one row or column have centres a pixel or so apart across it.
    if (along <= 1) continue;
    float side = std::fabs(d.x * direction.y - d.y * direction.x);
    float score = along + 2 * side;
    if (!best || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

SceneObject* FocusRing::Focused() const { return focused_.Get(); }

void FocusRing::SetFocus(SceneObject* object) {
  focused_ = object;
  moved_ = object != nullptr;
}

void FocusRing::SetDefault(SceneObject* object) { default_ = object; }

void FocusRing::AddClaim(Claim claim, const Component* owner) {
  claims_.push_back({std::move(claim), Ref<Component>(const_cast<Component*>(owner))});
}

bool FocusRing::Claimed(Key key) const {
  for (const ClaimEntry& c : claims_) {
    if (c.owner && c.fn && c.fn(key, focused_.Get())) return true;
  }
  return false;
}

int FocusRing::IndexOf(const SceneObject* object) const {
  if (!object) return -1;
  for (size_t i = 0; i < candidates_.size(); ++i) {
    if (candidates_[i].object == object) return static_cast<int>(i);
  }
  return -1;
}

void FocusRing::Gather(UiSystem& ui, const std::vector<RectTransform*>& hits) {
  const PlacesFrom from{UiSystem::LayoutStamp(),
                        RectTransform::Changes(),
                        ui.LaidOutCanvases(),
                        screen_.x,
                        screen_.y,
                        hits.data(),
                        hits.size()};
  if (!(from == placesFrom_)) {
    placesFrom_ = from;
    places_.clear();
    for (RectTransform* rt : hits) {
      SceneObject& o = rt->Object();
      Place p{&o, Live<Button>(o), Live<InputField>(o), Live<Slider>(o), {}, {}};
      if (!p.button && !p.field && !p.slider) continue;
      // An object met twice has one rectangle and one answer: its first place stands for both.
      if (std::any_of(places_.begin(), places_.end(), [&o](const Place& q) { return q.object == &o; })) continue;
      if (!rt->LaidOut() || !rt->ScreenMatrix().Invertible()) continue;
      Vec2 centre = rt->ScreenCenter();
      if (!(centre.x >= 0 && centre.y >= 0 && centre.x < static_cast<float>(screen_.x) &&
            centre.y < static_cast<float>(screen_.y))) {
        continue;
      }
      // What a press reaches follows from what is hit there, never from the widgets' flags.
      if (!Reaches(ui.HitTest(centre), o)) continue;
      UiRect b = rt->ScreenBounds();
      p.min = b.Min();
      p.max = b.Max();
      places_.push_back(p);
    }
  }
  candidates_.clear();
  for (const Place& p : places_) {
    bool focusable = (p.button && p.button->interactable && p.button->focusable) ||
                     (p.field && p.field->interactable) || (p.slider && p.slider->interactable);
    if (!focusable) continue;
    candidates_.push_back({p.object, p.min, p.max});
  }
}

void FocusRing::Activate(SceneObject& object) {
  if (Button* b = Live<Button>(object)) {
    b->Click();
  } else if (InputField* f = Live<InputField>(object)) {
    f->Focus();
  }
}

void FocusRing::Update(UiSystem& ui, const std::vector<RectTransform*>& hits, Vec2Int screen) {
  std::erase_if(claims_, [](const ClaimEntry& c) { return !c.owner; });
  screen_ = screen;
  Gather(ui, hits);
  if (Input::PointerWentDown()) shown_ = false;

  // Until a key moves it, the focus rests on the default control whenever that can be reached,
  // and is nowhere otherwise; a focus lost (its control covered or gone) rests again.
  int at = IndexOf(focused_.Get());
  if (at < 0) moved_ = false;
  if (!moved_) {
    at = IndexOf(default_.Get());
    focused_ = at >= 0 ? candidates_[static_cast<size_t>(at)].object : nullptr;
  }
  if (candidates_.empty()) return;

  struct Move {
    Key key;
    Vec2 direction;
  };
  static constexpr Move kMoves[] = {
      {Key::Left, {-1, 0}}, {Key::Right, {1, 0}}, {Key::Up, {0, -1}}, {Key::Down, {0, 1}}};
  std::optional<size_t> next;
  bool navigated = false;
  for (const Move& m : kMoves) {
    if (!Input::KeyWentDown(m.key) || Claimed(m.key)) continue;
    navigated = true;
    Input::TakeKey(m.key);
    if (at < 0) continue;
    if (auto n = Nearest(candidates_, candidates_[static_cast<size_t>(at)], m.direction)) next = n;
  }
  if (Input::KeyWentDown(Key::Tab) && !Claimed(Key::Tab)) {
    navigated = true;
    Input::TakeKey(Key::Tab);
    const int n = static_cast<int>(candidates_.size());
    const bool back = Input::KeyHeld(Key::Shift) || Input::KeyWentDown(Key::Shift);
    if (at >= 0) next = static_cast<size_t>((at + (back ? n - 1 : 1)) % n);
  }
  if (navigated) {
    shown_ = true;
    // From nowhere the first key only brings the focus in, on the first control.
    if (at < 0) next = 0;
  }
  if (next) {
    at = static_cast<int>(*next);
    focused_ = candidates_[*next].object;
    moved_ = true;
  }
  if (at < 0) return;
  // A field the ring lands on takes typing at once: a ring round it that ignored letters until
  // Return would leave them to the game.
  if (navigated) {
    if (InputField* f = Live<InputField>(*candidates_[static_cast<size_t>(at)].object); f && !f->IsFocused()) {
      f->Focus();
      return;
    }
  }
  for (Key k : {Key::Return, Key::Space}) {
    if (!Input::KeyReleased(k) || Claimed(k)) continue;
    shown_ = true;
    Input::TakeKey(k);
    Activate(*candidates_[static_cast<size_t>(at)].object);
    break;
  }
}

bool FocusRing::Moved() const { return moved_ && focused_; }

int FocusRing::RingQuads(Vec2 (&min)[4], Vec2 (&max)[4]) const {
  int at = IndexOf(focused_.Get());
  if (!shown_ || at < 0 || !focused_) return 0;
  const Candidate& c = candidates_[static_cast<size_t>(at)];
  const float w = std::max(2.0f, width * static_cast<float>(std::min(screen_.x, screen_.y)));
  Vec2 lo = c.min - Vec2{w, w}, hi = c.max + Vec2{w, w};
  // A control at the screen's edge keeps all four sides of its ring in view.
  const Vec2 screen{static_cast<float>(screen_.x), static_cast<float>(screen_.y)};
  lo = {std::max(lo.x, 0.0f), std::max(lo.y, 0.0f)};
  hi = {std::min(hi.x, screen.x), std::min(hi.y, screen.y)};
  min[0] = lo, max[0] = {hi.x, lo.y + w};                    // top
  min[1] = {lo.x, hi.y - w}, max[1] = hi;                    // bottom
  min[2] = {lo.x, lo.y + w}, max[2] = {lo.x + w, hi.y - w};  // left
  min[3] = {hi.x - w, lo.y + w}, max[3] = {hi.x, hi.y - w};  // right
  return 4;
}

}  // namespace qf

#include "gameplay/ImpactEffects.h"

#include <algorithm>
#include <cmath>

#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/render/ParticleSystem.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { ImpactEffects::newBestPending = false; });

constexpr float kPi = 3.14159265f;

// How far an effect begun at `at` has got over `seconds`: 0 at its start, 1 and beyond once done.
float Progress(double now, double at, float seconds) {
  return seconds > 0 ? static_cast<float>((now - at) / seconds) : 1.0f;
}
bool Playing(float u) { return u >= 0 && u < 1; }

qf::Color WithAlpha(qf::Color c, float alpha) { return {c.r, c.g, c.b, c.a * alpha}; }

// A screen label's rectangle in pixels and its canvas's pixels per canvas unit; false when it is
// not on screen.
bool Placed(const qf::Text* label, qf::UiRect& bounds, float& scale) {
  if (!label || !label->IsLive()) return false;
  const auto* rect = label->Object().GetComponent<qf::RectTransform>();
  if (!rect || !rect->LaidOut() || rect->Height() <= 0) return false;
  bounds = rect->ScreenBounds();
  scale = bounds.height / rect->Height();
  return scale > 0;
}
}  // namespace

bool ImpactEffects::ReduceMotion() { return qf::SettingsStore::Current().GetInt(kReduceMotionKey) != 0; }

void ImpactEffects::OnStart() {
  (void)reset;
  if (newBestPending) {
    newBestPending = false;
    newBestSince_ = GetEngine().Time();
  }
}

void ImpactEffects::OnPass(const WallPassed& e) {
  const double now = GetEngine().Time();
  passAt_ = now;
  plusAt_[nextPlus_] = now;
  nextPlus_ = (nextPlus_ + 1) % plusAt_.size();
  // The opening's cells where they stand now: the wall may be gone before the glow is.
  glowCount_ = 0;
  GroupsSpawner* s = spawner.Get();
  if (!s) return;
  qf::SceneObject& course = s->Object();
  for (int i = 0; i < course.ChildCount(); ++i) {
    const Group* g = course.Child(i).GetComponent<Group>();
    if (!g || g->Num() != e.num || e.slot < 0 || e.slot > 3) continue;
    const WallGenerator* wall = g->walls[static_cast<size_t>(e.slot)].Get();
    if (!wall || !wall->shape) return;
    const qf::Affine space = wall->GetTransform().LocalToWorld();
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) {
        if (wall->shape->Cell(r, c)) {
          glowCells_[static_cast<size_t>(glowCount_++)] =
              space * qf::Affine::Trs(Shape::CellPosition(r, c), {}, {1, 1, 1});
        }
      }
    }
    return;
  }
}

void ImpactEffects::OnLevelCompleted(const LevelCompleted& e) {
  levelAt_ = GetEngine().Time();
  sweepColor_ = levels.At(e.levelIndex).color;
}

void ImpactEffects::OnWrongWall(const WrongWallHit&) { wrongAt_ = GetEngine().Time(); }

void ImpactEffects::OnRunEnded(const RunEnded& e) {
  if (e.score > e.previousBest && e.score > 0) newBestPending = true;
}

void ImpactEffects::AddTo(qf::FrameLook& look) {
  const double now = GetEngine().Time();
  const bool reduced = ReduceMotion();
  const Tuning& k = tuning;
  const qf::Camera* camera = GetEngine().MainCamera();
  const qf::Transform* view = camera ? &camera->GetTransform() : nullptr;

  if ((playing & kGlow) != 0) AddGlow(look, Progress(now, passAt_, k.glowSeconds));
  if ((playing & kKick) != 0 && !reduced && view) {
    // Back and forth along the view: quick out, slower home.
    float u = Progress(now, passAt_, k.kickSeconds);
    if (Playing(u)) look.cameraOffset += view->Forward() * (-k.kickDistance * std::sin(kPi * std::sqrt(u)));
  }
  if ((playing & kPlusOne) != 0) AddPlusOnes(look, now, reduced);
  if ((playing & kSweep) != 0)
    AddSweep(look, Progress(now, levelAt_, reduced ? k.fadeSeconds : k.sweepSeconds), reduced);
  if ((playing & kTrails) != 0) {
    if (const qf::ParticleSystem* s = stars.Get()) {
      float trail = std::clamp((s->GetStartSpeed() - k.trailFromSpeed) * k.trailPerSpeed, 0.0f, k.maxTrail);
      look.starTrail = reduced ? trail * k.trailShare : trail;
    }
  }
  if ((playing & kShake) != 0 && !reduced && view) {
    float u = Progress(now, wrongAt_, k.shakeSeconds);
    if (Playing(u)) {
      // Two waves a side at unrelated rates: it never repeats within the shake, and needs no
      // random numbers (the game's own are not to be touched).
      float t = static_cast<float>(now - wrongAt_) * k.shakeFrequency * 2 * kPi;
      float decay = (1 - u) * (1 - u);
      float x = 0.6f * std::sin(t + 1.3f) + 0.4f * std::sin(t * 1.73f + 0.4f);
      float y = 0.6f * std::sin(t * 1.21f + 2.1f) + 0.4f * std::sin(t * 2.07f + 0.9f);
      look.cameraOffset += (view->Right() * x + view->Up() * y) * (k.shakeDistance * decay);
      look.cameraRoll += k.shakeRoll * decay * std::sin(t * 0.83f + 0.7f);
    }
  }
  if ((playing & kFlash) != 0 && !reduced) {
    float u = Progress(now, wrongAt_, k.flashSeconds);
    if (Playing(u)) AddVeil(look, WithAlpha(k.flashColor, (1 - u) * (1 - u)), 0, 1);
  }
  if ((playing & kGlint) != 0) {
    float u = Progress(now, wrongAt_, k.glintSeconds);
    if (Playing(u)) look.glint += k.glint * (1 - u) * (1 - u);
  }
  if ((playing & kNewBest) != 0) AddNewBest(look, now, reduced);
}

void ImpactEffects::AddGlow(qf::FrameLook& look, float u) const {
  if (!Playing(u)) return;
  // Light fills the opening and spills past its edges as it fades.
  const float grow = 1 + tuning.glowGrowth * u;
  const qf::Color color = WithAlpha(tuning.glowColor, (1 - u) * (1 - u));
  const qf::Affine scale = qf::Affine::Trs({}, {}, {grow, grow, grow});
  for (int i = 0; i < glowCount_; ++i) look.glows.push_back({glowCells_[static_cast<size_t>(i)] * scale, color});
}

void ImpactEffects::AddPlusOnes(qf::FrameLook& look, double now, bool reduced) const {
  qf::UiRect score;
  float scale = 0;
  if (!Placed(runScore.Get(), score, scale)) return;
  // A score low on the screen sends its "+1" up from above it; one high on the screen takes it
  // in from below, rising into it.
  const bool low = score.y + score.height * 0.5f > static_cast<float>(GetEngine().ScreenSize().y) * 0.4f;
  const float travel = tuning.plusRise * scale;
  for (double at : plusAt_) {
    float u = Progress(now, at, tuning.plusSeconds);
    if (!Playing(u)) continue;
    // Slowing as it goes, and fading.
    float rise = reduced ? 0 : travel * (1 - (1 - u) * (1 - u));
    float top = low ? score.y - score.height * 0.6f - rise : score.y + score.height + (reduced ? 0 : travel) - rise;
    qf::UiDrawItem item;
    item.kind = qf::UiDrawItem::Kind::Text;
    item.min = {score.x, top};
    item.max = {score.x + score.width, top + score.height};
    item.text = tuning.plusText;
    item.fontSize = runScore.Get()->fontSize * tuning.plusFontScale * scale;
    item.bold = true;
    item.color = WithAlpha(tuning.plusColor, 1 - u * u);
    look.aboveUi.items.push_back(item);
  }
}

void ImpactEffects::AddSweep(qf::FrameLook& look, float u, bool reduced) const {
  if (!Playing(u)) return;
  if (reduced) {
    // The new colour comes and goes over the whole screen, without moving.
    AddVeil(look, {sweepColor_.r, sweepColor_.g, sweepColor_.b, tuning.fadeAlpha * std::sin(kPi * u)}, 0, 1);
    return;
  }
  // A band from below the screen to above it, strongest at its middle: in slices, since a quad
  // has one colour.
  constexpr int kSlices = 20;
  const float band = tuning.sweepBand;
  const float middle = 1 + band * 0.5f - u * (1 + band);  // a share of the screen's height, from the top
  for (int i = 0; i < kSlices; ++i) {
    float a = (static_cast<float>(i) + 0.5f) / kSlices;  // from the band's top to its bottom
    float strength = 1 - std::abs(a * 2 - 1);
    float y0 = middle + band * (static_cast<float>(i) / kSlices - 0.5f);
    AddVeil(look, {sweepColor_.r, sweepColor_.g, sweepColor_.b, tuning.sweepAlpha * strength}, y0, y0 + band / kSlices);
  }
}

void ImpactEffects::AddVeil(qf::FrameLook& look, qf::Color color, float y0, float y1) const {
  if (color.a <= 0 || y1 <= 0 || y0 >= 1) return;
  const qf::Vec2Int screen = GetEngine().ScreenSize();
  qf::UiDrawItem veil;
  veil.min = {0, std::max(y0, 0.0f) * static_cast<float>(screen.y)};
  veil.max = {static_cast<float>(screen.x), std::min(y1, 1.0f) * static_cast<float>(screen.y)};
  veil.color = color;
  look.belowUi.items.push_back(veil);
}

void ImpactEffects::AddNewBest(qf::FrameLook& look, double now, bool reduced) const {
  if (newBestSince_ == kNever || run->started) return;
  qf::UiRect best;
  float scale = 0;
  if (!Placed(bestScore.Get(), best, scale)) return;
  float pulse =
      reduced || tuning.pulseSeconds <= 0
          ? 1
          : 1 + tuning.pulseScale * std::sin(2 * kPi * static_cast<float>((now - newBestSince_) / tuning.pulseSeconds));
  qf::Vec2 size{tuning.newBestBadgeSize.x * scale * pulse, tuning.newBestBadgeSize.y * scale * pulse};
  qf::Vec2 centre{best.x + best.width * 0.5f,
                  best.y + best.height + tuning.newBestGap * scale + tuning.newBestBadgeSize.y * scale * 0.5f};
  qf::UiDrawItem badge;
  badge.min = {centre.x - size.x * 0.5f, centre.y - size.y * 0.5f};
  badge.max = {centre.x + size.x * 0.5f, centre.y + size.y * 0.5f};
  badge.cornerRadius = size.y * 0.5f;
  badge.color = tuning.newBestBadgeColor;
  // Under the user interface: a pop-up over the menu covers it as it covers the menu.
  look.belowUi.items.push_back(badge);
  qf::UiDrawItem label = badge;
  label.kind = qf::UiDrawItem::Kind::Text;
  label.cornerRadius = 0;
  label.text = tuning.newBestText;
  label.fontSize = tuning.newBestFontSize * scale * pulse;
  label.bold = true;
  label.color = tuning.newBestTextColor;
  look.belowUi.items.push_back(label);
}

}  // namespace game

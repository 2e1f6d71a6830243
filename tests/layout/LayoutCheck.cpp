#include "tests/layout/LayoutCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "menus/Tab.h"
#include "menus/TabsAnimationManager.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Utf8.h"
#include "platform/render/GlyphAtlas.h"
#include "platform/render/OffscreenContext.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/InputField.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiDrawList.h"
#include "platform/ui/UiSystem.h"

using namespace game;  // the game's classes, under test

namespace layout_check {

using qf::Vec2Int;

namespace {

using qf::Color;
using qf::SceneObject;
using qf::UiDrawItem;
using qf::Vec2;

constexpr double kMinContrast = 4.5;
constexpr float kSlack = 1;       // pixels a box may pass a limit by (rounding, antialiasing)
constexpr float kOpaque = 0.95f;  // a quad at least this opaque hides what lies under it
constexpr float kFaint = 0.1f;    // a quad fainter than this has no edge a player notices
constexpr int kSceneSide = 480;   // the long side of the scene picture behind the interface
constexpr float kKnobToTrack = 3;  // a slider's knob may stand out of its track, not dwarf it

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float W() const { return x1 - x0; }
  float H() const { return y1 - y0; }
  Box Meet(const Box& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  // A real overlap, not edges that touch.
  bool Overlaps(const Box& o) const {
    Box m = Meet(o);
    return m.W() > kSlack && m.H() > kSlack;
  }
  bool Contains(const Box& o) const {
    return o.x0 >= x0 - kSlack && o.y0 >= y0 - kSlack && o.x1 <= x1 + kSlack && o.y1 <= y1 + kSlack;
  }
};

std::string Fmt(const char* format, double a, double b, double c = 0, double d = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

std::string BoxText(const Box& b) { return Fmt("[%.0f,%.0f %.0fx%.0f]", b.x0, b.y0, b.W(), b.H()); }

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
Color Opaque(Color c) { return {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), 1}; }
// `top` drawn with its alpha over the opaque `under`.
Color Over(Color top, Color under) {
  float a = Clamp01(top.a);
  Color t = Opaque(top);
  return {t.r * a + under.r * (1 - a), t.g * a + under.g * (1 - a), t.b * a + under.b * (1 - a), 1};
}
std::string Hex(Color c) {
  auto v = [](float f) { return static_cast<int>(std::lround(Clamp01(f) * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", v(c.r), v(c.g), v(c.b));
  return text;
}

// One item of the draw list and the widget that drew it.
struct Drawn {
  const SceneObject* object = nullptr;
  const SceneObject* owner = nullptr;  // the nearest button, slider or input field at or above it
  UiDrawItem item;
  Box rect;  // the item's rectangle
  Box ink;   // texts: the laid-out lines, ascender to descender; quads: the rectangle
  float widest = 0, blockHeight = 0;
  bool IsText() const { return item.kind == UiDrawItem::Kind::Text; }
  std::string Name() const { return object->Name(); }
};

const SceneObject* OwnerOf(const SceneObject& o) {
  for (const SceneObject* p = &o; p; p = p->Parent()) {
    if (p->GetComponent<qf::Button>() || p->GetComponent<qf::Slider>() || p->GetComponent<qf::InputField>()) return p;
  }
  return nullptr;
}

// The objects behind the draw list's items, in its order: the walk the UI system makes, one entry
// for each image and each label with text on an object laid out with some area.
void Sources(const SceneObject& o, std::vector<const SceneObject*>& out) {
  if (!o.ActiveSelf() || o.IsDestroyed()) return;
  if (const auto* rt = o.GetComponent<qf::RectTransform>()) {
    qf::UiMatrix unused;
    const qf::UiMatrix& m = rt->ScreenMatrix();
    if (!m.Inverse(unused)) return;
    qf::UiRect r = rt->LocalRect();
    bool area = std::sqrt(m.a * m.a + m.b * m.b) * r.width > 0 && std::sqrt(m.c * m.c + m.d * m.d) * r.height > 0;
    for (int i = 0; area && i < o.ComponentCount(); ++i) {
      const qf::Component& c = o.GetComponentAt(i);
      if (c.IsDestroyed()) continue;
      if (dynamic_cast<const qf::Image*>(&c)) out.push_back(&o);
      else if (auto* t = dynamic_cast<const qf::Text*>(&c); t && !t->GetText().empty()) out.push_back(&o);
    }
  }
  for (int i = 0; i < o.ChildCount(); ++i) Sources(o.Child(i), out);
}

// Whether the quad paints the pixel: its rotated, rounded rectangle and its fill.
bool Paints(const UiDrawItem& q, Vec2 p) {
  Vec2 c{(q.min.x + q.max.x) * 0.5f, (q.min.y + q.max.y) * 0.5f};
  Vec2 half{(q.max.x - q.min.x) * 0.5f, (q.max.y - q.min.y) * 0.5f};
  float dx = p.x - c.x, dy = p.y - c.y;
  if (q.rotationDegrees != 0) {
    // Screen y points down: undo a counter-clockwise turn.
    float r = -q.rotationDegrees * qf::kDegToRad;
    float cs = std::cos(r), sn = std::sin(r);
    float x = dx * cs + dy * sn, y = -dx * sn + dy * cs;
    dx = x, dy = y;
  }
  if (std::fabs(dx) > half.x || std::fabs(dy) > half.y) return false;
  float radius = std::min({q.cornerRadius, half.x, half.y});
  float cx = std::fabs(dx) - (half.x - radius), cy = std::fabs(dy) - (half.y - radius);
  if (radius > 0 && cx > 0 && cy > 0 && cx * cx + cy * cy > radius * radius) return false;
  if (q.fillAmount >= 1) return true;
  if (q.fill == UiDrawItem::Fill::Horizontal) {
    float along = q.fillOrigin == 1 ? half.x - dx : dx + half.x;
    return along <= q.fillAmount * 2 * half.x;
  }
  if (q.fill == UiDrawItem::Fill::Radial) {
    const float start[4] = {-90, 0, 90, 180};  // bottom, right, top, left; y up
    float a = std::atan2(-dy, dx) * qf::kRadToDeg;
    float swept = q.fillClockwise ? start[q.fillOrigin & 3] - a : a - start[q.fillOrigin & 3];
    swept = std::fmod(swept + 720.0f, 360.0f);
    return swept <= q.fillAmount * 360;
  }
  return true;
}

bool HidesBox(const Drawn& q, const Box& b) {
  return !q.IsText() && q.item.color.a >= kOpaque && q.item.fill == UiDrawItem::Fill::Full && q.item.texture.empty() &&
         q.rect.Contains(b) && Paints(q.item, {b.x0, b.y0}) && Paints(q.item, {b.x1, b.y0}) &&
         Paints(q.item, {b.x0, b.y1}) && Paints(q.item, {b.x1, b.y1});
}

}  // namespace

struct Inspector::Impl {
  qf::OffscreenContext context;
  std::unique_ptr<qf::GlyphAtlas> atlas;
  std::unique_ptr<qf::Renderer> renderer;

  // The scene behind the interface at 1/`scale` of the screen, RGB rows top first.
  std::vector<uint8_t> scene;
  Vec2Int sceneSize;
  float scale = 1;

  std::vector<Drawn> drawn;
  std::vector<float> lineWidths;
  bool lost = false;  // a glyph came back empty because the atlas filled up

  void DrawScene(Vec2Int screen);
  Color SceneAverage(const Box& b) const;
  std::vector<qf::GlyphAtlas::TextLine> lines;
  void LayLines(std::string_view text, int px, bool bold, float maxWidth);
  void LayText(Drawn& d);
  bool Hidden(size_t i, const Box& b, size_t except = SIZE_MAX) const;
  bool Veiled(size_t i, const Box& view) const;
  void Check(Vec2Int screen, const std::string& where, std::vector<std::string>& out);
  void CheckContrast(size_t i, const Box& region, const std::string& where, std::vector<std::string>& out);
  void CheckTabs(qf::Engine& engine, const std::string& where, std::vector<std::string>& out);
  void CheckSliders(const SceneObject& o, const std::string& where, std::vector<std::string>& out);
};

Inspector::Inspector() : impl_(std::make_unique<Impl>()) {}
Inspector::~Inspector() = default;

bool Inspector::Open(const std::string& contentDir, std::string& error) {
  Impl& d = *impl_;
  if (!d.context.Open({kSceneSide, kSceneSide}, error)) return false;
  d.atlas = std::make_unique<qf::GlyphAtlas>();
  // The faces the renderer draws the interface with.
  if (!d.atlas->Init("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")) {
    error = "the interface fonts did not load";
    return false;
  }
  d.renderer = std::make_unique<qf::Renderer>();
  if (!d.renderer->Init(contentDir)) {
    error = "the renderer did not start";
    return false;
  }
  return true;
}

void Inspector::Impl::DrawScene(Vec2Int screen) {
  // A small picture is enough for the colour behind a text; the renderer draws the scene alone,
  // as a screenshot would show it before the interface goes on top.
  scale = std::max(1.0f, static_cast<float>(std::max(screen.x, screen.y)) / kSceneSide);
  sceneSize = {std::max(1, static_cast<int>(screen.x / scale)), std::max(1, static_cast<int>(screen.y / scale))};
  renderer->SetViewport(sceneSize);
  renderer->Render();
  context.FinishFrame();
  scene = renderer->ReadPixels();
}

Color Inspector::Impl::SceneAverage(const Box& b) const {
  int x0 = std::clamp(static_cast<int>(b.x0 / scale), 0, sceneSize.x - 1);
  int x1 = std::clamp(static_cast<int>(std::ceil(b.x1 / scale)), x0 + 1, sceneSize.x);
  int y0 = std::clamp(static_cast<int>(b.y0 / scale), 0, sceneSize.y - 1);
  int y1 = std::clamp(static_cast<int>(std::ceil(b.y1 / scale)), y0 + 1, sceneSize.y);
  double sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &scene[(static_cast<size_t>(y) * sceneSize.x + x) * 3];
      for (int k = 0; k < 3; ++k) sum[k] += p[k];
    }
  }
  double n = static_cast<double>(x1 - x0) * (y1 - y0) * 255;
  return {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n), 1};
}

// The renderer's own line breaking and measure; a glyph with no advance means the atlas filled up.
void Inspector::Impl::LayLines(std::string_view text, int px, bool bold, float maxWidth) {
  lineWidths.clear();
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = qf::utf8::Decode(text, pos);
    if (cp != U' ' && cp != U'\n' && atlas->Get(cp, px, bold).advance == 0) lost = true;
  }
  atlas->BreakLines(text, px, bold, maxWidth, lines);
  for (const qf::GlyphAtlas::TextLine& l : lines) {
    lineWidths.push_back(atlas->Measure(text.substr(l.begin, l.end - l.begin), px, bold));
  }
}

void Inspector::Impl::LayText(Drawn& d) {
  const UiDrawItem& it = d.item;
  int px = std::max(1, static_cast<int>(std::lround(it.fontSize)));
  float maxWidth = it.max.x - it.min.x;
  lost = false;
  atlas->BeginFrame();
  LayLines(it.text, px, it.bold, maxWidth);
  if (lost) {
    // The atlas filled up on the way: it empties at the next frame's start, so measure again.
    atlas->BeginFrame();
    LayLines(it.text, px, it.bold, maxWidth);
  }
  qf::GlyphAtlas::Metrics m = atlas->FontMetrics(px, it.bold);
  d.blockHeight = static_cast<float>(lineWidths.size() - 1) * m.lineHeight + (m.ascender - m.descender);
  float cx = (it.min.x + it.max.x) * 0.5f, cy = (it.min.y + it.max.y) * 0.5f;
  float top = it.vAlign == UiDrawItem::VAlign::Top      ? it.min.y
              : it.vAlign == UiDrawItem::VAlign::Bottom ? it.max.y - d.blockHeight
                                                        : cy - d.blockHeight * 0.5f;
  d.widest = 0;
  float left = 1e30f, right = -1e30f;
  for (float w : lineWidths) {
    float x = it.hAlign == UiDrawItem::HAlign::Left    ? it.min.x
              : it.hAlign == UiDrawItem::HAlign::Right ? it.max.x - w
                                                       : cx - w * 0.5f;
    left = std::min(left, x);
    right = std::max(right, x + w);
    d.widest = std::max(d.widest, w);
  }
  d.ink = {left, top, right, top + d.blockHeight};
}

// Whether an opaque quad drawn after item i (other than `except`) covers the box.
bool Inspector::Impl::Hidden(size_t i, const Box& b, size_t except) const {
  for (size_t k = i + 1; k < drawn.size(); ++k) {
    if (k != except && HidesBox(drawn[k], b)) return true;
  }
  return false;
}

// Whether a veil over the whole screen is drawn after item i: the item is on a screen beneath a
// pop-up, dimmed on purpose, and not what the player is asked to read.
bool Inspector::Impl::Veiled(size_t i, const Box& view) const {
  for (size_t k = i + 1; k < drawn.size(); ++k) {
    const Drawn& q = drawn[k];
    if (!q.IsText() && q.item.color.a > 0.02f && q.rect.Contains(view)) return true;
  }
  return false;
}

void Inspector::Impl::CheckContrast(size_t i, const Box& region, const std::string& where,
                                    std::vector<std::string>& out) {
  const Drawn& t = drawn[i];
  constexpr int kCols = 5, kRows = 3, kSub = 3;
  double worst = 1e9;
  Color worstFg, worstBg;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      Box cell{region.x0 + region.W() * col / kCols, region.y0 + region.H() * row / kRows,
               region.x0 + region.W() * (col + 1) / kCols, region.y0 + region.H() * (row + 1) / kRows};
      const Color scene = SceneAverage(cell);
      // The cell's colours, averaged over a few points of it, so a thin line counts for its share.
      Color fg{0, 0, 0, 1}, bg{0, 0, 0, 1};
      int points = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          Vec2 p{cell.x0 + cell.W() * (sx + 0.5f) / kSub, cell.y0 + cell.H() * (sy + 0.5f) / kSub};
          Color under = scene;
          for (size_t k = 0; k < i; ++k) {
            const Drawn& q = drawn[k];
            if (!q.IsText() && Paints(q.item, p)) under = Over(q.item.color, under);
          }
          Color over = Over(t.item.color, under);
          // What is drawn over the text dims both alike; where it hides the text, nothing is read.
          bool hidden = false;
          for (size_t k = i + 1; k < drawn.size() && !hidden; ++k) {
            const Drawn& q = drawn[k];
            if (q.IsText() || !Paints(q.item, p)) continue;
            hidden = q.item.color.a >= kOpaque;
            under = Over(q.item.color, under);
            over = Over(q.item.color, over);
          }
          if (hidden) continue;
          fg = {fg.r + over.r, fg.g + over.g, fg.b + over.b, 1};
          bg = {bg.r + under.r, bg.g + under.g, bg.b + under.b, 1};
          ++points;
        }
      }
      if (!points) continue;
      float n = static_cast<float>(points);
      fg = {fg.r / n, fg.g / n, fg.b / n, 1};
      bg = {bg.r / n, bg.g / n, bg.b / n, 1};
      double ratio = qf::ContrastRatio(fg, bg);
      if (ratio < worst) worst = ratio, worstFg = fg, worstBg = bg;
    }
  }
  if (worst >= kMinContrast) return;
  out.push_back(where + ": " + t.Name() + " has contrast " + Fmt("%.2f", worst, 0) + ":1 (" + Hex(worstFg) + " on " +
                Hex(worstBg) + ", needs 4.5:1)");
}

void Inspector::Impl::CheckTabs(qf::Engine& engine, const std::string& where, std::vector<std::string>& out) {
  SceneObject* controller = engine.FindWithTag("GameController");
  auto* tabs = controller ? controller->GetComponent<TabsAnimationManager>() : nullptr;
  qf::RectTransform* highlight = tabs ? tabs->highlightRT.Get() : nullptr;
  if (!highlight) return;
  const Drawn* line = nullptr;
  for (const Drawn& d : drawn) {
    if (d.object == &highlight->Object() && !d.IsText()) line = &d;
  }
  if (!line) return;
  for (const qf::Ref<Tab>& ref : Tab::tabs) {
    const Tab* tab = ref.Get();
    if (!tab || !tab->Active()) continue;
    for (const Drawn& d : drawn) {
      if (d.object != &tab->Object() || d.IsText()) continue;
      if (std::fabs(line->rect.x0 - d.rect.x0) > kSlack || std::fabs(line->rect.x1 - d.rect.x1) > kSlack) {
        out.push_back(where + ": " + line->Name() + " spans x " + Fmt("%.0f..%.0f", line->rect.x0, line->rect.x1) +
                      " but the open tab " + d.Name() + " spans " + Fmt("%.0f..%.0f", d.rect.x0, d.rect.x1));
      }
    }
  }
}

// Every shown slider's knob against its track: no taller than kKnobToTrack times the track.
void Inspector::Impl::CheckSliders(const SceneObject& o, const std::string& where, std::vector<std::string>& out) {
  if (!o.ActiveSelf() || o.IsDestroyed()) return;
  if (const auto* slider = o.GetComponent<qf::Slider>()) {
    const qf::RectTransform* track = slider->Track();
    const qf::RectTransform* knob = slider->handleRect.Get();
    if (track && knob && track->LaidOut() && knob->LaidOut()) {
      const float trackHeight = track->ScreenBounds().height, knobHeight = knob->ScreenBounds().height;
      if (knobHeight > kKnobToTrack * trackHeight + kSlack) {
        out.push_back(where + ": " + o.Name() + "'s knob is " +
                      Fmt("%.0f px on a %.0f px track", knobHeight, trackHeight));
      }
    }
  }
  for (int i = 0; i < o.ChildCount(); ++i) CheckSliders(o.Child(i), where, out);
}

void Inspector::Impl::Check(Vec2Int screen, const std::string& where, std::vector<std::string>& out) {
  const Box view{0, 0, static_cast<float>(screen.x), static_cast<float>(screen.y)};
  for (size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& a = drawn[i];
    if (a.item.color.a <= 0.02f) continue;  // draws nothing
    const Box shown = a.ink.Meet(view);
    if (shown.W() <= 0 || shown.H() <= 0 || Hidden(i, shown) || Veiled(i, view)) continue;

    if (!view.Contains(a.ink)) {
      out.push_back(where + ": " + a.Name() + " leaves the screen: " + BoxText(a.ink) + " on " +
                    Fmt("%.0fx%.0f", screen.x, screen.y));
    }
    if (!a.IsText()) continue;

    if (a.widest > a.rect.W() + kSlack || a.blockHeight > a.rect.H() + kSlack) {
      out.push_back(where + ": " + a.Name() + " \"" + std::string(a.item.text) +
                    "\" does not fit its rectangle: text " + Fmt("%.0fx%.0f", a.widest, a.blockHeight) + " px in " +
                    Fmt("%.0fx%.0f", a.rect.W(), a.rect.H()));
    }
    for (size_t j = 0; j < drawn.size(); ++j) {
      const Drawn& b = drawn[j];
      if (j == i || (b.IsText() && j < i)) continue;
      const Box other = b.IsText() ? b.ink : b.rect;
      if (!a.ink.Overlaps(other)) continue;
      const Box meet = a.ink.Meet(other);
      if (b.IsText()) {
        if (Hidden(i, meet)) continue;
        out.push_back(where + ": " + a.Name() + " overlaps " + b.Name() + " by " +
                      Fmt("%.0fx%.0f", meet.W(), meet.H()) + " px");
      } else if (b.item.color.a >= kFaint && b.object != a.object && (b.owner != a.owner || !a.owner) &&
                 !b.rect.Contains(a.ink) && !Hidden(std::min(i, j), meet, j)) {
        // A text that crosses the edge of a widget it does not belong to: a knob, a panel's rim.
        out.push_back(where + ": " + b.Name() + " runs over " + a.Name() + " by " +
                      Fmt("%.0fx%.0f", meet.W(), meet.H()) + " px");
      }
    }
    CheckContrast(i, shown, where, out);
  }
}

std::vector<std::string> Inspector::Inspect(qf::Engine& engine, const std::string& where) {
  Impl& d = *impl_;
  std::vector<std::string> out;
  qf::UiSystem* ui = qf::UiSystem::Of(engine);
  if (!ui) return {where + ": no user interface"};
  qf::UiDrawList list;
  ui->Collect(list);

  // The root canvases in the UI system's drawing order: by sort order, then creation order.
  std::vector<qf::Canvas*> canvases;
  for (int i = 0; i < qf::Canvas::Count(); ++i) {
    qf::Canvas& c = qf::Canvas::At(i);
    if (&c.GetEngine() != &engine || !c.IsLive() || !c.IsRoot()) continue;
    auto at = std::upper_bound(canvases.begin(), canvases.end(), c.sortOrder,
                               [](int order, const qf::Canvas* other) { return order < other->sortOrder; });
    canvases.insert(at, &c);
  }
  std::vector<const SceneObject*> sources;
  for (qf::Canvas* c : canvases) Sources(c->Object(), sources);
  if (sources.size() != list.items.size()) {
    return {where + ": the draw list has " + std::to_string(list.items.size()) + " items, the walk found " +
            std::to_string(sources.size())};
  }

  d.drawn.clear();
  for (size_t i = 0; i < sources.size(); ++i) {
    Drawn x;
    x.object = sources[i];
    x.owner = OwnerOf(*sources[i]);
    x.item = list.items[i];
    x.rect = {x.item.min.x, x.item.min.y, x.item.max.x, x.item.max.y};
    x.ink = x.rect;
    if (x.IsText()) d.LayText(x);
    d.drawn.push_back(x);
  }
  const Vec2Int screen = engine.ScreenSize();
  d.DrawScene(screen);
  d.Check(screen, where, out);
  d.CheckTabs(engine, where, out);
  for (qf::Canvas* c : canvases) d.CheckSliders(c->Object(), where, out);
  return out;
}

}  // namespace layout_check

#pragma once
// The root of a user-interface tree. Content is laid out on a reference resolution (1080 x 1920,
// portrait) in canvas units and scaled to the window by one factor, chosen so that the whole
// reference area fits on screen: factor = min(window width / reference width, window height /
// reference height). The canvas grows along the other axis to fill the window, so a 540 x 960
// window gives 0.5 and a 1080 x 1920 canvas, and a landscape 1280 x 720 window gives 0.375 and a
// canvas about 3413 x 1920. Anchored content spreads over the extra room; nothing designed for
// the reference area is cut off.
//
// A canvas may have a second reference for wide screens (`wideReference`, landscape): a window at
// least as wide for its height as that reference lays out on it instead, so a desktop window or
// a turned phone gets a layout of its own at the size its shorter side calls for. Elements say
// where they go on either with a Placement.
//
// A root canvas covers the screen's safe area (Engine::SafeInsets), the whole screen where there
// are no insets: its shape, scale and size are the safe area's.
//
// The canvas object's rectangle transform is owned by the canvas: anchors (0, 0), pivot at the
// centre, size delta = the canvas size, so its rectangle is (0, 0, width, height).

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/Math.h"

namespace qf {

class RectTransform;

class Canvas : public Component {
 public:
  Canvas();
  ~Canvas() override;

  Vec2 referenceResolution{1080, 1920};
  // The reference of wide screens (zero: none, every screen takes `referenceResolution`).
  Vec2 wideReference{0, 0};
  // Canvases draw in increasing order; equal orders draw in creation order.
  int sortOrder = 0;

  // Pixels per canvas unit for a window size.
  static float ScaleFor(Vec2Int screen, Vec2 reference);
  // The canvas size in canvas units for a window size.
  static Vec2 SizeFor(Vec2Int screen, Vec2 reference);
  // Whether a window is at least as wide for its height as `wide` (never for a zero `wide`).
  static bool IsWide(Vec2Int screen, Vec2 wide);

  // The part of a screen inside its insets (the whole screen when they leave nothing).
  static Vec2Int SafeSize(Vec2Int screen, Engine::Insets insets);
  // The pixels this canvas covers: the engine's screen inside its insets.
  Vec2Int Screen() const;

  // Whether the window now takes the wide reference, and the reference it takes.
  bool Wide() const;
  Vec2 Reference() const { return Wide() ? wideReference : referenceResolution; }

  float ScaleFactor() const;
  Vec2 Size() const;
  // The canvas object's rectangle transform (added when missing).
  RectTransform& Rect();
  // Brings the rectangle transform up to the current window size; the UI system calls it every
  // frame, before components step.
  void Refresh();
  // Whether no ancestor carries a canvas: only root canvases scale to the window; a nested one
  // is laid out like any other element.
  bool IsRoot() const;

  // Every canvas alive, in creation order.
  static int Count();
  static Canvas& At(int index);

 protected:
  void OnCreate() override;
};

}  // namespace qf

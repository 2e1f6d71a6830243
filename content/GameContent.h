#pragma once
// The game's content records and templates, read once per program from content/data: shapes
// keep their identity across scene reloads, so they live as long as the program.

#include <memory>
#include <string>
#include <vector>

#include "course/Shape.h"
#include "platform/core/Engine.h"
#include "platform/core/Template.h"
#include "platform/audio/ClipSynth.h"
#include "platform/render/Material.h"

namespace game {

struct GameContent {
  std::vector<std::unique_ptr<Shape>> shapes;  // the first is the avatar's default
  std::vector<std::unique_ptr<qf::Template>> customTemplates;
  qf::MaterialRef wallMaterial, playerMaterial;
  qf::Template wallCube, playerCube, wall, group, avatar;
  qf::ClipSet clips;  // synthesised from data/clips.json

  // Loads on first use; a missing or broken data file is logged and a built-in set stands in.
  static GameContent& Get();
  // Starts making the clips on a worker thread (from the clip cache, else by synthesis), so that
  // no frame waits for them: Get takes the set at once, each clip with its length, and their
  // samples arrive as they are made (silence until then). Without it Get makes them itself.
  // `heard` false (a headless run) makes silent clips of the same lengths, at once. The worker
  // logs through `engine`, which it joins as a system.
  static void StartClips(bool heard = true, qf::Engine* engine = nullptr);
  const Shape* FindShape(const std::string& name) const;
  std::vector<const Shape*> AllShapes() const;

  // Parses shapes from the data file's text; returns false (with `error`) when it is unusable.
  bool LoadShapes(const std::string& json, std::string& error);
};

}  // namespace game

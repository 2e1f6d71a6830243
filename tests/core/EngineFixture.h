/*
 * Gives tests an engine they step by hand and two records to check afterwards. Recorder hooks
 * append "label.step" lines to the journal as frames run, while a trace listener copies the text
 * of error-level log events into the fixture's error list. The journal is one per process, so
 * engines that a test builds itself write to it too.
 */
#pragma once
// A fresh engine per test, with every process-wide value reset, and a component that records
// which of its steps ran, in order, into one shared journal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"

namespace qf::test {

inline std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}

class Recorder : public Component {
 public:
  explicit Recorder(std::string l = "r") : label(std::move(l)) {}
  std::string label;
  int updates = 0;
  int fixedUpdates = 0;

 protected:
  void OnCreate() override { Journal().push_back(label + ".create"); }
  void OnStart() override { Journal().push_back(label + ".start"); }
  void OnUpdate() override {
    ++updates;
    Journal().push_back(label + ".update");
  }
  void OnFixedUpdate() override {
    ++fixedUpdates;
    Journal().push_back(label + ".fixed");
  }
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    ProcessState::Reset();
    Log::SetEcho(false);
    Journal().clear();
    listener_ = Trace::AddListener([this](std::string_view ev, const Trace::Fields& f) {
      if (ev == "log" && f.value("level", "") == "error") errors.push_back(f.value("text", ""));
    });
  }
  ~EngineTest() override {
    // Must come before the members go: the listener holds this fixture's pointer, and the error
    // list is destroyed before the engine.
    Trace::RemoveListener(listener_);
    Log::SetEcho(true);
  }

  Recorder& AddRecorder(SceneObject& o, std::string label) {
    return o.AddComponent<Recorder>(std::move(label));
  }
  // The default frame is shorter than a 0.02 s fixed step, so 60 frames give 50 fixed steps.
  void Frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) engine.RunFrame(dt);
  }

  Engine engine;
  std::vector<std::string> errors;

 private:
  int listener_ = 0;
};

}  // namespace qf::test

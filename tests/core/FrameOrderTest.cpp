// The order of a frame's work, scene loads, destroys and weak handles.

#include <algorithm>

#include "platform/core/Camera.h"
#include "platform/core/Template.h"
#include "tests/core/EngineFixture.h"

namespace qf::test {
namespace {

using Steps = std::vector<std::string>;

int IndexOf(const std::string& entry) {
  auto& j = Journal();
  auto it = std::find(j.begin(), j.end(), entry);
  return it == j.end() ? -1 : static_cast<int>(it - j.begin());
}

// Spawns a recorder-carrying object when its trigger fires; what it spawns records too.
class Spawner : public Component {
 public:
  bool spawnInUpdate = false;
  Template child{"child", [](SceneObject& o) {
                   o.AddComponent<Recorder>("child");
                 }};
  SceneObject* spawned = nullptr;

 protected:
  void OnUpdate() override {
    if (spawnInUpdate && !spawned) spawned = &GetEngine().Spawn(child);
  }
};

class EndOfFrameProbe : public Component {
 public:
  void Arm() {
    StartTask([](EndOfFrameProbe*) -> FrameTask {
      co_await EndOfFrame();
      Journal().push_back("end-of-frame");
    }(this));
  }
};

TEST_F(EngineTest, SceneLoadRunsEveryCreationBeforeAnyStartUp) {
  engine.RegisterScene("A", [this](Engine& e) {
    AddRecorder(e.CreateObject("one"), "one");
    AddRecorder(e.CreateObject("two"), "two");
    Journal().push_back("built");
  });
  ASSERT_TRUE(engine.LoadSceneNow("A"));
  EXPECT_EQ(Journal(), (Steps{"built", "one.create", "two.create"}));
  Frames(1, 0.01);  // shorter than a fixed step: no fixed update yet
  EXPECT_EQ(Journal(), (Steps{"built", "one.create", "two.create", "one.start", "two.start", "one.update",
                              "two.update"}));
}

TEST_F(EngineTest, TemplateValuesAreSetBeforeCreationRuns) {
  // A builder sets a component's values after adding it: the creation step must see them.
  struct Reads : Component {
    int value = 0;
    int seenAtCreate = -1;
    void OnCreate() override { seenAtCreate = value; }
  };
  Template t{"t", [](SceneObject& o) { o.AddComponent<Reads>().value = 7; }};
  SceneObject& o = engine.Spawn(t);
  EXPECT_EQ(o.GetComponent<Reads>()->seenAtCreate, 7);
  // Added to a live object, a component is created at once.
  auto& late = o.AddComponent<Reads>();
  EXPECT_EQ(late.seenAtCreate, 0);
}

TEST_F(EngineTest, ComponentSpawnedDuringFrameStartsBeforeEndOfFrameTasks) {
  SceneObject& root = engine.CreateObject("root");
  auto& spawner = root.AddComponent<Spawner>();
  auto& probe = root.AddComponent<EndOfFrameProbe>();
  Frames(1);
  Journal().clear();
  spawner.spawnInUpdate = true;
  probe.Arm();
  Frames(1);
  // Created in the per-frame step, started before end-of-frame, first updated next frame.
  EXPECT_EQ(Journal(), (Steps{"child.create", "child.start", "end-of-frame"}));
  Frames(1);
  EXPECT_GT(IndexOf("child.update"), IndexOf("end-of-frame"));
}

TEST_F(EngineTest, FixedStepsFollowElapsedTime) {
  struct Case {
    double frameTime;
    int frames;
    int expectedFixed;
  };
  // 0.02 s fixed step.
  for (Case c : {Case{0.02, 50, 50}, Case{1.0 / 60, 60, 50}, Case{0.05, 10, 25}, Case{0.001, 19, 0},
                 Case{0.001, 20, 1}, Case{1.0 / 30, 30, 50}}) {
    Engine e;
    auto& r = e.CreateObject("o").AddComponent<Recorder>();
    for (int i = 0; i < c.frames; ++i) e.RunFrame(c.frameTime);
    EXPECT_EQ(r.fixedUpdates, c.expectedFixed) << "frame time " << c.frameTime << " x " << c.frames;
  }
}

TEST_F(EngineTest, StartUpComesBeforeTheFirstFixedStepAndFixedStepsBeforeUpdates) {
  AddRecorder(engine.CreateObject("o"), "o");
  Frames(2, 0.02);
  EXPECT_EQ(Journal(), (Steps{"o.create", "o.start", "o.fixed", "o.update", "o.fixed", "o.update"}));
}

TEST_F(EngineTest, DestroyStopsStepsAtOnceAndRemovesAtEndOfFrame) {
  SceneObject& parent = engine.CreateObject("parent");
  SceneObject& child = engine.CreateObject("child", &parent);
  auto& r = AddRecorder(child, "child");
  Ref<SceneObject> parentRef(parent);
  Ref<Recorder> recorderRef(r);
  Frames(1);
  ASSERT_EQ(r.updates, 1);

  // A component that destroys the parent during its own update, before the recorder's turn.
  struct Killer : Component {
    Ref<SceneObject> target;
    bool sawAfterDestroy = false;
    void OnUpdate() override {
      GetEngine().Destroy(target.Get());
      // Still there until the end of the frame, but marked.
      sawAfterDestroy = target && target->IsDestroyed() && target->ChildCount() == 1;
    }
  };
  auto& killer = engine.CreateObject("killer").AddComponent<Killer>();
  killer.target = parentRef;
  Frames(1);
  EXPECT_TRUE(killer.sawAfterDestroy);
  EXPECT_FALSE(parentRef);
  EXPECT_FALSE(recorderRef);
  EXPECT_EQ(engine.Find("child"), nullptr);
  EXPECT_EQ(engine.CurrentScene().RootCount(), 1);
}

TEST_F(EngineTest, ObjectDestroyedEarlierInTheFrameIsNotStepped) {
  struct Killer : Component {
    Ref<SceneObject> target;
    void OnUpdate() override { GetEngine().Destroy(target.Get()); }
  };
  auto& killer = engine.CreateObject("killer").AddComponent<Killer>();
  SceneObject& victim = engine.CreateObject("victim");
  auto& r = AddRecorder(victim, "victim");
  killer.target = victim;
  Ref<Recorder> ref(r);
  Frames(1, 0.01);  // no fixed step this frame
  // Started, but destroyed before its turn to update; gone at the end of the frame.
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "victim.start"), 1);
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "victim.update"), 0);
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "victim.fixed"), 0);
  EXPECT_FALSE(ref);
}

TEST_F(EngineTest, DestroyingAComponentKeepsItsObject) {
  SceneObject& o = engine.CreateObject("o");
  auto& a = AddRecorder(o, "a");
  AddRecorder(o, "b");
  engine.Destroy(&a);
  EXPECT_NE(o.GetComponent<Recorder>(), &a);  // lookups skip a marked component at once
  Frames(1);
  EXPECT_EQ(o.ComponentCount(), 1);
  EXPECT_EQ(o.GetComponent<Recorder>()->label, "b");
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "a.update"), 0);
}

TEST_F(EngineTest, StaleHandleStaysEmptyAfterItsSlotIsReused) {
  SceneObject& first = engine.CreateObject("first");
  Ref<SceneObject> stale(first);
  engine.Destroy(&first);
  Frames(1);
  ASSERT_FALSE(stale);
  // New objects take freed slots; none of them answers to the old handle.
  std::vector<Ref<SceneObject>> fresh;
  for (int i = 0; i < 8; ++i) fresh.emplace_back(&engine.CreateObject("n" + std::to_string(i)));
  EXPECT_FALSE(stale);
  for (auto& f : fresh) EXPECT_TRUE(f);
}

TEST_F(EngineTest, ChildrenKeepOrderAndNewChildIsLast) {
  SceneObject& p = engine.CreateObject("p");
  for (const char* n : {"a", "b", "c"}) engine.CreateObject(n, &p);
  Template t{"spawned", nullptr};
  engine.Spawn(t, &p);
  ASSERT_EQ(p.ChildCount(), 4);
  EXPECT_EQ(p.Child(0).Name(), "a");
  EXPECT_EQ(p.Child(3).Name(), "spawned");
  engine.Destroy(&p.Child(1));
  EXPECT_EQ(p.ChildCount(), 4);  // removal waits for the end of the frame
  Frames(1);
  ASSERT_EQ(p.ChildCount(), 3);
  EXPECT_EQ(p.Child(1).Name(), "c");
  EXPECT_EQ(p.Child(2).SiblingIndex(), 2);
}

TEST_F(EngineTest, InactiveObjectsAreNotSteppedOrFoundAndStartWhenActivated) {
  SceneObject& parent = engine.CreateObject("parent");
  SceneObject& child = engine.CreateObject("child", &parent);
  child.SetTag("T");
  auto& r = AddRecorder(child, "child");
  parent.SetActive(false);
  Frames(2);
  EXPECT_FALSE(r.IsStarted());
  EXPECT_EQ(engine.Find("child"), nullptr);
  EXPECT_EQ(engine.FindWithTag("T"), nullptr);
  EXPECT_EQ(parent.GetComponentInChildren<Recorder>(), nullptr);
  EXPECT_EQ(parent.GetComponentInChildren<Recorder>(true), &r);
  parent.SetActive(true);
  Frames(1);
  EXPECT_TRUE(r.IsStarted());
  EXPECT_EQ(r.updates, 1);
  EXPECT_EQ(engine.FindWithTag("T"), &child);
}

TEST_F(EngineTest, SceneLoadReplacesSceneAtEndOfFrameAndStaticsSurvive) {
  static int loads = 0;
  static bool reg = ProcessState::OnReset([] { loads = 0; });
  (void)reg;
  ProcessState::Reset();
  std::vector<std::string> scenes;
  int listener = Trace::AddListener([&](std::string_view ev, const Trace::Fields& f) {
    if (ev == "scene") scenes.push_back(f["name"]);
  });
  engine.RegisterScene("Logo", [](Engine& e) { e.CreateObject("logo"); ++loads; });
  engine.RegisterScene("Game", [](Engine& e) { e.CreateObject("game"); ++loads; });
  engine.LoadSceneNow("Logo");
  Ref<SceneObject> logo(engine.Find("logo"));

  struct Loader : Component {
    void OnUpdate() override {
      GetEngine().LoadScene(1);
      ranAfterRequest = GetEngine().Find("logo") != nullptr;
    }
    bool ranAfterRequest = false;
  };
  auto& loader = engine.Find("logo")->AddComponent<Loader>();
  Frames(1);
  (void)loader;
  EXPECT_FALSE(logo);
  EXPECT_NE(engine.Find("game"), nullptr);
  EXPECT_EQ(engine.CurrentScene().Name(), "Game");
  EXPECT_EQ(engine.CurrentScene().BuildIndex(), 1);
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(scenes, (std::vector<std::string>{"Logo", "Game"}));

  EXPECT_FALSE(engine.LoadScene("Nowhere"));
  EXPECT_FALSE(engine.LoadScene(7));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Nowhere"), std::string::npos);
  Trace::RemoveListener(listener);
}

TEST_F(EngineTest, MessagesAndDelayedCallsGoByName) {
  struct Receiver : Component {
    int restarts = 0;
    void Restart() { ++restarts; }
    std::span<const NamedMethod> Methods() const override {
      static const NamedMethod table[] = {{"Restart", &CallMethod<Receiver, &Receiver::Restart>}};
      return table;
    }
  };
  SceneObject& o = engine.CreateObject("controller");
  auto& r = o.AddComponent<Receiver>();
  AddRecorder(o, "other");  // lists no methods: not a receiver, not an error

  o.SendMessage("Restart");
  EXPECT_EQ(r.restarts, 1);  // delivered at once
  EXPECT_TRUE(errors.empty());
  o.SendMessage("Nobody");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Nobody"), std::string::npos);

  r.Invoke("Restart", 0.5);
  r.Invoke("Missing", 0.5);
  EXPECT_EQ(errors.size(), 2u);
  Frames(29);  // 0.483 s
  EXPECT_EQ(r.restarts, 1);
  Frames(1);  // 0.5 s
  EXPECT_EQ(r.restarts, 2);

  // A delayed call whose receiver is destroyed does not fire.
  r.Invoke("Restart", 0.1);
  engine.Destroy(&o);
  Frames(10);
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(EngineTest, MainCameraIsTheLiveCameraTaggedMainCamera) {
  EXPECT_EQ(engine.MainCamera(), nullptr);
  SceneObject& other = engine.CreateObject("other");
  other.AddComponent<Camera>();
  SceneObject& main = engine.CreateObject("main");
  main.SetTag("MainCamera");
  auto& cam = main.AddComponent<Camera>();
  EXPECT_EQ(engine.MainCamera(), &cam);
  main.SetActive(false);
  EXPECT_EQ(engine.MainCamera(), nullptr);
}

}  // namespace
}  // namespace qf::test

// The order of a frame's work, scene loads, destroys and weak handles.

#include <algorithm>

#include "platform/core/Camera.h"
#include "platform/core/Template.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/PhysicsSystem.h"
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

// ---- One journal of every stage of a frame

// A recorder that also notes when it is deleted.
class Mortal : public Recorder {
 public:
  using Recorder::Recorder;
  ~Mortal() override { Journal().push_back(label + ".deleted"); }
};

// Notes the hooks of the systems. Added before physics it notes input, the systems' update and
// draw; added after it, its fixed step notes that physics has stepped.
class StageProbe : public EngineSystem {
 public:
  explicit StageProbe(bool afterPhysics) : afterPhysics_(afterPhysics) {}
  void PollInput() override { Note("input"); }
  void FixedStep(float) override {
    if (afterPhysics_) Journal().push_back("physics stepped");
  }
  void Update() override { Note("systems.update"); }
  void Draw() override { Note("draw"); }

 private:
  void Note(const char* stage) {
    if (!afterPhysics_) Journal().push_back(stage);
  }
  bool afterPhysics_;
};

// Moves its object along +z in each fixed step.
class Mover : public Component {
 protected:
  void OnFixedUpdate() override {
    Vec3 p = GetTransform().Position();
    GetTransform().SetPosition({p.x, p.y, p.z + 0.6f});
  }
};

// Notes the trigger contacts its object hears of; the first one spawns a spark.
class ContactNotes : public Component {
 public:
  bool spawnsSpark = false;

 protected:
  void OnTriggerEnter(Component& other) override {
    Journal().push_back(Object().Name() + " touched by " + other.Object().Name());
    if (std::exchange(spawnsSpark, false)) {
      GetEngine().Spawn(Template{"spark", [](SceneObject& o) { o.AddComponent<Mortal>("spark"); }});
    }
  }
};

// Starts one task of each wait kind and a delayed call; in the second frame's update it destroys
// the victim (stepped after it) and spawns a late object.
class Director : public Component {
 public:
  Ref<SceneObject> victim;

  void Ping() { Journal().push_back("delayed call"); }
  std::span<const NamedMethod> Methods() const override {
    static const NamedMethod table[] = {{"Ping", &CallMethod<Director, &Director::Ping>}};
    return table;
  }

 protected:
  void OnStart() override {
    StartTask([]() -> FrameTask {
      for (;;) {
        co_await NextFixedStep();
        Journal().push_back("task after fixed step");
      }
    }());
    StartTask([]() -> FrameTask {
      for (;;) {
        co_await NextFrame();
        Journal().push_back("task next frame");
      }
    }());
    StartTask([]() -> FrameTask {
      co_await Seconds(0.02);
      Journal().push_back("task seconds");
    }());
    StartTask([]() -> FrameTask {
      for (;;) {
        co_await EndOfFrame();
        Journal().push_back("task end of frame");
      }
    }());
    Invoke("Ping", 0.03);
  }
  void OnUpdate() override {
    if (GetEngine().FrameCount() != 2) return;
    Journal().push_back("victim destroyed");
    GetEngine().Destroy(victim.Get());
    GetEngine().Spawn(Template{"late", [](SceneObject& o) { o.AddComponent<Mortal>("late"); }});
  }
};

TEST_F(EngineTest, FrameJournalFollowsTheFrameOrder) {
  // Fixed step 0.02 s and frames of 0.02 s: one fixed step a frame. The mover enters the wall's
  // trigger in the second step and stays inside it.
  StageProbe before(false), after(true);
  PhysicsSystem physics;
  Engine e;
  e.AddSystem(&before);
  e.AddSystem(&physics);
  e.AddSystem(&after);
  e.RegisterScene("Stage", [](Engine& e) {
    SceneObject& mover = e.CreateObject("mover");
    mover.transform.SetPosition({0, 0, -2});
    mover.AddComponent<Mortal>("mover");
    mover.AddComponent<Mover>();
    mover.AddComponent<BoxCollider>();
    mover.AddComponent<ContactNotes>();
    SceneObject& wall = e.CreateObject("wall");
    wall.AddComponent<BoxCollider>().isTrigger = true;
    wall.AddComponent<ContactNotes>().spawnsSpark = true;
    auto& director = e.CreateObject("director").AddComponent<Director>();
    SceneObject& victim = e.CreateObject("victim");
    victim.AddComponent<Mortal>("victim");
    director.victim = victim;
  });
  ASSERT_TRUE(e.LoadSceneNow("Stage"));
  for (int i = 0; i < 3; ++i) e.RunFrame(0.02);

  const std::vector<Steps> expected = {
      // The scene load: every creation step.
      {"mover.create", "victim.create"},
      // Frame 1.
      {"input", "mover.start", "victim.start",                           // input; start-ups
       "mover.fixed", "victim.fixed", "physics stepped",                 // the fixed step
       "task after fixed step",                                          // (no contact yet)
       "systems.update", "mover.update", "victim.update",                // per-frame steps
       "draw", "task end of frame"},                                     // (waits begun this frame wait)
      // Frame 2: the contact, the spark made by it, the victim destroyed and a late object made.
      {"input", "mover.fixed", "victim.fixed", "physics stepped",
       "wall touched by mover", "spark.create", "mover touched by wall",  // after the step, in order
       "task after fixed step", "spark.start",                           // spark starts before updates
       "systems.update", "mover.update", "victim destroyed", "late.create", "spark.update",
       "task next frame", "task seconds",                                // timed waits
       "late.start",                                                     // started within its frame
       "draw", "task end of frame", "victim.deleted"},                   // destroys last
      // Frame 3: still inside the trigger, so no new contact; the delayed call comes due.
      {"input", "mover.fixed", "spark.fixed", "late.fixed", "physics stepped", "task after fixed step",
       "systems.update", "mover.update", "spark.update", "late.update", "task next frame", "delayed call",
       "draw", "task end of frame"},
  };
  Steps all;
  for (const Steps& frame : expected) all.insert(all.end(), frame.begin(), frame.end());
  EXPECT_EQ(Journal(), all);
  e.RemoveSystem(&after);
  e.RemoveSystem(&physics);
  e.RemoveSystem(&before);
}

// What a destroy leaves in place until the end of the frame, seen from the frame's last stage
// (end-of-frame tasks), for each way of destroying: the object, its parent, its component.
TEST_F(EngineTest, DestroyedTargetStaysWholeAndReadableUntilTheFrameEnds) {
  enum class What { Object, Parent, Component };
  struct Watcher : Component {
    std::function<void()> check;
    void Arm() {
      StartTask([](Watcher* self) -> FrameTask {
        co_await EndOfFrame();
        self->check();
      }(this));
    }
  };
  for (What what : {What::Object, What::Parent, What::Component}) {
    SCOPED_TRACE(static_cast<int>(what));
    Engine e;
    SceneObject& parent = e.CreateObject("parent");
    SceneObject& child = e.CreateObject("child", &parent);
    auto& recorder = child.AddComponent<Recorder>("child");
    auto& watcher = e.CreateObject("watcher").AddComponent<Watcher>();
    Ref<SceneObject> childRef(child);
    Ref<Recorder> recorderRef(recorder);
    e.RunFrame(0.02);
    int updates = recorder.updates;

    switch (what) {
      case What::Object: e.Destroy(&child); break;
      case What::Parent: e.Destroy(&parent); break;
      case What::Component: e.Destroy(&recorder); break;
    }
    bool checked = false;
    watcher.check = [&] {
      checked = true;
      ASSERT_TRUE(childRef);
      ASSERT_TRUE(recorderRef);
      EXPECT_TRUE(recorderRef->IsDestroyed());
      EXPECT_EQ(childRef->IsDestroyed(), what != What::Component);
      // Whole: in its parent's children, with its values and its component.
      EXPECT_EQ(parent.ChildCount(), 1);
      EXPECT_EQ(childRef->Name(), "child");
      EXPECT_EQ(childRef->ComponentCount(), 1);
      EXPECT_EQ(recorderRef->label, "child");
      childRef->transform.SetPosition({1, 2, 3});
      EXPECT_EQ(childRef->transform.Position(), (Vec3{1, 2, 3}));
      // Usable, but out of the lookups and the steps.
      EXPECT_EQ(childRef->GetComponent<Recorder>(), nullptr);
      EXPECT_EQ(e.Find("child") != nullptr, what == What::Component);
      EXPECT_EQ(recorderRef->updates, updates);
    };
    watcher.Arm();
    e.RunFrame(0.02);
    EXPECT_TRUE(checked);
    // Deleted at the end of the frame: the handles read as empty from then on.
    EXPECT_FALSE(recorderRef);
    EXPECT_EQ(static_cast<bool>(childRef), what == What::Component);
  }
}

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

  // Calls due at different times each fire at their own, whichever was queued first.
  r.Invoke("Restart", 0.5);
  r.Invoke("Restart", 0.2);
  Frames(12);  // 0.2 s later
  EXPECT_EQ(r.restarts, 3);
  Frames(17);
  EXPECT_EQ(r.restarts, 3);
  Frames(1);  // 0.5 s later
  EXPECT_EQ(r.restarts, 4);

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

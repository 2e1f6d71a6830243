// Frame tasks: when each wait resumes, and that a task never resumes into a destroyed owner.

#include "platform/core/Template.h"
#include "tests/core/EngineFixture.h"

namespace qf::test {
namespace {

enum class WaitKind { NextFrame, EndOfFrame, NextFixedStep, Seconds, Until };

const char* Name(WaitKind k) {
  switch (k) {
    case WaitKind::NextFrame: return "NextFrame";
    case WaitKind::EndOfFrame: return "EndOfFrame";
    case WaitKind::NextFixedStep: return "NextFixedStep";
    case WaitKind::Seconds: return "Seconds";
    case WaitKind::Until: return "Until";
  }
  return "?";
}

// Runs one task that waits once of the given kind, counting how far it got.
class Waiter : public Component {
 public:
  int begun = 0;
  int resumed = 0;
  double resumedAt = -1;
  long long resumedFrame = -1;
  bool condition = false;

  static FrameTask WaitOnce(Waiter* self, WaitKind kind, double seconds) {
    ++self->begun;
    switch (kind) {
      case WaitKind::NextFrame: co_await NextFrame(); break;
      case WaitKind::EndOfFrame: co_await EndOfFrame(); break;
      case WaitKind::NextFixedStep: co_await NextFixedStep(); break;
      case WaitKind::Seconds: co_await Seconds(seconds); break;
      case WaitKind::Until: co_await Until([self] { return self->condition; }); break;
    }
    ++self->resumed;
    self->resumedAt = self->GetEngine().Time();
    self->resumedFrame = self->GetEngine().FrameCount();
  }
};

TEST_F(EngineTest, EachWaitResumesOnceAtItsPoint) {
  struct Case {
    WaitKind kind;
    int framesUntilResume;  // counting the frame in which the task starts (outside a frame) as 0
  };
  for (Case c : {Case{WaitKind::NextFrame, 1}, Case{WaitKind::EndOfFrame, 1}, Case{WaitKind::NextFixedStep, 2},
                 Case{WaitKind::Seconds, 6}}) {
    Engine e;
    auto& w = e.CreateObject("w").AddComponent<Waiter>();
    w.StartTask(Waiter::WaitOnce(&w, c.kind, 0.1));
    EXPECT_EQ(w.begun, 1) << Name(c.kind);  // runs at once up to its wait
    int frames = 0;
    while (w.resumed == 0 && frames < 100) {
      e.RunFrame(1.0 / 60);
      ++frames;
    }
    EXPECT_EQ(frames, c.framesUntilResume) << Name(c.kind);
    e.RunFrame(1.0 / 60);
    EXPECT_EQ(w.resumed, 1) << Name(c.kind);
    EXPECT_EQ(w.TaskCount(), 0) << Name(c.kind);  // an ended task is freed
  }
}

TEST_F(EngineTest, TwoSecondWaitTakesExactlyOneHundredFixedSteps) {
  for (double frameTime : {0.02, 1.0 / 60, 1.0 / 144}) {
    Engine e;
    SceneObject& o = e.CreateObject("w");
    auto& counter = o.AddComponent<Recorder>();
    auto& w = o.AddComponent<Waiter>();
    e.RunFrame(frameTime);
    int fixedAtStart = counter.fixedUpdates;
    double startedAt = e.Time();
    w.StartTask(Waiter::WaitOnce(&w, WaitKind::Seconds, 2.0));
    while (w.resumed == 0) e.RunFrame(frameTime);
    EXPECT_EQ(counter.fixedUpdates - fixedAtStart, 100) << "frame time " << frameTime;
    EXPECT_NEAR(w.resumedAt - startedAt, 2.0, frameTime) << "frame time " << frameTime;
    EXPECT_GE(w.resumedAt - startedAt, 2.0 - 1e-6) << "frame time " << frameTime;
  }
}

TEST_F(EngineTest, WaitStartedInUpdateResumesNextFrameNotThisOne) {
  struct Starter : Component {
    Waiter* waiter = nullptr;
    bool done = false;
    void OnUpdate() override {
      if (done) return;
      done = true;
      waiter->StartTask(Waiter::WaitOnce(waiter, WaitKind::NextFrame, 0));
    }
  };
  SceneObject& o = engine.CreateObject("o");
  auto& w = o.AddComponent<Waiter>();
  o.AddComponent<Starter>().waiter = &w;
  Frames(1);
  EXPECT_EQ(w.begun, 1);
  EXPECT_EQ(w.resumed, 0);
  Frames(1);
  EXPECT_EQ(w.resumed, 1);
  EXPECT_EQ(w.resumedFrame, 2);
}

TEST_F(EngineTest, UntilGoesOnAtOnceWhenTrueElseOnTheFrameItBecomesTrue) {
  SceneObject& o = engine.CreateObject("o");
  auto& w = o.AddComponent<Waiter>();
  w.condition = true;
  w.StartTask(Waiter::WaitOnce(&w, WaitKind::Until, 0));
  EXPECT_EQ(w.resumed, 1);
  w.condition = false;
  w.StartTask(Waiter::WaitOnce(&w, WaitKind::Until, 0));
  Frames(5);
  EXPECT_EQ(w.resumed, 1);
  w.condition = true;
  Frames(1);
  EXPECT_EQ(w.resumed, 2);
}

// Destroying the owner (or its object, or its parent, or stopping its tasks, or stopping the one
// task through its handle) before the frame, in the frame before the wait's resume point, or
// after a first resume: the task never resumes again, and ASan sees no use after free.
TEST_F(EngineTest, TaskNeverResumesAfterItsOwnerGoes) {
  enum class How { DestroyComponent, DestroyObject, DestroyParent, StopTasks, StopHandle };
  enum class When { BeforeFrame, DuringFrameBeforeResume, AfterAResume };
  // Acts in its fixed step (ahead of fixed-step waits) or its per-frame step (ahead of the
  // per-frame and end-of-frame waits).
  struct Killer : Component {
    std::function<void()> act;
    bool inFixedStep = false;
    void OnFixedUpdate() override {
      if (inFixedStep && act) std::exchange(act, nullptr)();
    }
    void OnUpdate() override {
      if (!inFixedStep && act) std::exchange(act, nullptr)();
    }
  };
  for (WaitKind kind : {WaitKind::NextFrame, WaitKind::EndOfFrame, WaitKind::NextFixedStep, WaitKind::Seconds,
                        WaitKind::Until}) {
    for (How how : {How::DestroyComponent, How::DestroyObject, How::DestroyParent, How::StopTasks, How::StopHandle}) {
      for (When when : {When::BeforeFrame, When::DuringFrameBeforeResume, When::AfterAResume}) {
        SCOPED_TRACE(std::string(Name(kind)) + " how " + std::to_string(static_cast<int>(how)) + " when " +
                     std::to_string(static_cast<int>(when)));
        Engine e;
        SceneObject& parent = e.CreateObject("parent");
        SceneObject& o = e.CreateObject("o", &parent);
        auto& w = o.AddComponent<Waiter>();
        auto& killer = e.CreateObject("killer").AddComponent<Killer>();
        killer.inFixedStep = kind == WaitKind::NextFixedStep;
        e.RunFrame(0.02);  // everything started

        int resumes = 0;
        struct Counting {
          static FrameTask Run(Waiter* self, WaitKind kind, int* resumes) {
            switch (kind) {
              case WaitKind::NextFrame: co_await NextFrame(); break;
              case WaitKind::EndOfFrame: co_await EndOfFrame(); break;
              case WaitKind::NextFixedStep: co_await NextFixedStep(); break;
              case WaitKind::Seconds: co_await Seconds(0.0); break;
              case WaitKind::Until: co_await Until([self] { return self->condition; }); break;
            }
            ++*resumes;
          }
        };
        Ref<Waiter> ref(w);
        TaskHandle task;
        auto act = [&e, &task, ref, how] {
          Waiter* target = ref.Get();
          ASSERT_NE(target, nullptr);
          switch (how) {
            case How::DestroyComponent: e.Destroy(target); break;
            case How::DestroyObject: e.Destroy(&target->Object()); break;
            case How::DestroyParent: e.Destroy(target->Object().Parent()); break;
            case How::StopTasks: target->StopTasks(); break;
            case How::StopHandle: task.Stop(); break;
          }
        };
        w.condition = false;
        task = w.StartTask(Counting::Run(&w, kind, &resumes));
        int expected = 0;
        if (when == When::BeforeFrame) {
          act();
        } else if (when == When::DuringFrameBeforeResume) {
          killer.act = act;
        } else {
          w.condition = true;
          for (int i = 0; i < 3; ++i) e.RunFrame(0.02);
          ASSERT_EQ(resumes, 1);
          expected = 1;
          w.condition = false;
          task = w.StartTask(Counting::Run(&w, kind, &resumes));
          killer.act = act;
        }
        if (Waiter* alive = ref.Get()) alive->condition = true;
        for (int i = 0; i < 5; ++i) e.RunFrame(0.02);
        EXPECT_EQ(resumes, expected);
        EXPECT_FALSE(task.Running());
        if (how == How::StopTasks || how == How::StopHandle) {
          EXPECT_EQ(ref->TaskCount(), 0);
        } else {
          EXPECT_FALSE(ref);
        }
      }
    }
  }
}

TEST_F(EngineTest, TaskThatStopsItsOwnTasksEndsAtItsNextWait) {
  struct SelfStopper : Component {
    int steps = 0;
    static FrameTask Run(SelfStopper* self) {
      ++self->steps;
      self->StopTasks();
      ++self->steps;  // still runs: a task is only stopped where it waits
      co_await NextFrame();
      ++self->steps;
    }
  };
  auto& s = engine.CreateObject("s").AddComponent<SelfStopper>();
  s.StartTask(SelfStopper::Run(&s));
  Frames(3);
  EXPECT_EQ(s.steps, 2);
  EXPECT_EQ(s.TaskCount(), 0);
}

// Two endless tasks on one component; each case stops something through a handle (or by the
// component's stop-all), then three frames run.
TEST_F(EngineTest, TaskHandleStopsItsOwnTaskAndNoOther) {
  struct Pair : Component {
    int resumes[2] = {0, 0};
    TaskHandle handles[2];
    int firstStopsItselfAt = -1;  // the first task stops itself through its handle on this resume
    static FrameTask Loop(Pair* self, int i) {
      for (;;) {
        co_await NextFrame();
        ++self->resumes[i];
        if (i == 0 && self->resumes[0] == self->firstStopsItselfAt) {
          self->handles[0].Stop();
          ++self->resumes[0];  // still runs: a task is only stopped where it waits
        }
      }
    }
    static FrameTask EndsAtOnce() { co_return; }
  };
  struct Case {
    const char* name;
    std::function<void(Pair&)> act;
    int firstResumes, secondResumes;
    bool firstRunning, secondRunning;
  };
  const Case cases[] = {
      {"stop the first", [](Pair& p) { p.handles[0].Stop(); }, 0, 3, false, true},
      {"stop it twice, through a copy", [](Pair& p) {
         TaskHandle copy = p.handles[0];
         copy.Stop();
         p.handles[0].Stop();
       }, 0, 3, false, true},
      {"the first stops itself", [](Pair& p) { p.firstStopsItselfAt = 1; }, 2, 3, false, true},
      // Its coroutine frame is freed at once, so the next task may well get its address.
      {"a handle to a task that ended stops nothing", [](Pair& p) {
         TaskHandle ended = p.StartTask(Pair::EndsAtOnce());
         EXPECT_FALSE(ended.Running());
         p.handles[1].Stop();
         p.handles[1] = p.StartTask(Pair::Loop(&p, 1));
         ended.Stop();
       }, 3, 3, true, true},
      {"an empty handle stops nothing", [](Pair&) { TaskHandle().Stop(); }, 3, 3, true, true},
      {"stopping all of the component's tasks", [](Pair& p) { p.StopTasks(); }, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    auto& p = e.CreateObject("p").AddComponent<Pair>();
    p.handles[0] = p.StartTask(Pair::Loop(&p, 0));
    p.handles[1] = p.StartTask(Pair::Loop(&p, 1));
    EXPECT_TRUE(p.handles[0].Running());
    c.act(p);
    for (int i = 0; i < 3; ++i) e.RunFrame(1.0 / 60);
    EXPECT_EQ(p.resumes[0], c.firstResumes);
    EXPECT_EQ(p.resumes[1], c.secondResumes);
    EXPECT_EQ(p.handles[0].Running(), c.firstRunning);
    EXPECT_EQ(p.handles[1].Running(), c.secondRunning);
    EXPECT_EQ(p.TaskCount(), int(c.firstRunning) + int(c.secondRunning));
  }

  // A handle outlives its component: it reads as not running and stopping it is harmless.
  auto& p = engine.CreateObject("p").AddComponent<Pair>();
  TaskHandle h = p.StartTask(Pair::Loop(&p, 0));
  engine.Destroy(&p.Object());
  EXPECT_FALSE(h.Running());
  Frames(1);
  EXPECT_FALSE(h.Running());
  h.Stop();
}

TEST_F(EngineTest, TaskThatDestroysItsOwnObjectFinishesItsStepButNeverResumes) {
  struct Doomed : Component {
    static FrameTask Run(Doomed* self, int* steps) {
      co_await NextFrame();
      self->GetEngine().Destroy(&self->Object());
      ++*steps;
      self->Object().SetName("still here");  // only marked: still safe to touch until the frame ends
      co_await EndOfFrame();
      ++*steps;
    }
  };
  int steps = 0;
  auto& d = engine.CreateObject("d").AddComponent<Doomed>();
  Ref<Doomed> ref(d);
  d.StartTask(Doomed::Run(&d, &steps));
  Frames(3);
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(ref);
}

TEST_F(EngineTest, FixedStepWaitResumesOncePerFixedStep) {
  struct Climber : Component {
    int steps = 0;
    static FrameTask Run(Climber* self) {
      for (;;) {
        co_await NextFixedStep();
        ++self->steps;
      }
    }
  };
  auto& c = engine.CreateObject("c").AddComponent<Climber>();
  c.StartTask(Climber::Run(&c));
  Frames(60, 1.0 / 60);  // one second: 50 fixed steps
  EXPECT_EQ(c.steps, 50);
}

TEST_F(EngineTest, TasksOfManyOwnersResumeInTheOrderTheyWaited) {
  struct Tick : Component {
    std::string label;
    static FrameTask Run(Tick* self) {
      co_await Seconds(0.05);
      Journal().push_back(self->label);
    }
  };
  for (const char* n : {"c", "a", "b"}) {
    auto& t = engine.CreateObject(n).AddComponent<Tick>();
    t.label = n;
    t.StartTask(Tick::Run(&t));
  }
  Frames(10);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"c", "a", "b"}));
}

// The frame loop skips the seconds waits until the earliest is due: a wait queued by a task that
// such a scan resumed, or one sooner than every wait already queued, still resumes on time.
TEST_F(EngineTest, SecondsWaitsQueuedAnyTimeResumeWhenDue) {
  struct Chain : Component {
    std::vector<double> at;
    static FrameTask Run(Chain* self, std::vector<double> waits) {
      for (double s : waits) {
        co_await Seconds(s);
        self->at.push_back(self->GetEngine().Time());
      }
    }
  };
  auto& slow = engine.CreateObject("slow").AddComponent<Chain>();
  slow.StartTask(Chain::Run(&slow, {100}));
  auto& chain = engine.CreateObject("chain").AddComponent<Chain>();
  chain.StartTask(Chain::Run(&chain, {0.5, 0.25, 0.1}));
  Frames(30);  // half a second at 60 frames a second
  auto& late = engine.CreateObject("late").AddComponent<Chain>();
  late.StartTask(Chain::Run(&late, {0.05}));  // sooner than anything queued
  Frames(60);
  ASSERT_EQ(chain.at.size(), 3u);
  EXPECT_NEAR(chain.at[0], 0.5, 1.5 / 60);
  EXPECT_NEAR(chain.at[1], 0.75, 2.5 / 60);
  EXPECT_NEAR(chain.at[2], 0.85, 3.5 / 60);
  ASSERT_EQ(late.at.size(), 1u);
  EXPECT_NEAR(late.at[0], 0.55, 2.5 / 60);
  EXPECT_TRUE(slow.at.empty());
}

}  // namespace
}  // namespace qf::test

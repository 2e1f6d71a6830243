// The typed event queue: who hears an event, in what order, and at which points of the frame.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Events.h"
#include "tests/core/EngineFixture.h"

namespace qf::test {
namespace {

struct Ping {
  int n = 0;
};
struct Pong {
  int n = 0;
};

// Hears pings and notes them in the journal; can be told to do something when it hears one.
class Listener : public Component {
 public:
  explicit Listener(std::string l) : label(std::move(l)) {}
  std::string label;
  std::function<void(const Ping&)> onPing;
  void Listen() {
    Subscribe<Ping>(*this, [this](const Ping& p) {
      Journal().push_back(label + " " + std::to_string(p.n));
      if (onPing) onPing(p);
    });
  }
};

class EventsTest : public EngineTest {
 protected:
  Listener& Add(const std::string& label) {
    Listener& l = engine.CreateObject(label).AddComponent<Listener>(label);
    l.Listen();
    return l;
  }
};

// A subscriber destroyed before the flush, by an earlier subscriber during it, or after it.
TEST_F(EventsTest, ADestroyedOwnerHearsNothingFromTheMomentItIsMarked) {
  enum class When { Before, During, After };
  struct Case {
    When when;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {When::Before, {"a 1"}},
      {When::During, {"a 1"}},
      {When::After, {"a 1", "b 1"}},
  };
  for (const Case& c : cases) {
    Journal().clear();
    Listener& a = Add("a");
    Listener& b = Add("b");
    if (c.when == When::Before) engine.Destroy(&b);
    if (c.when == When::During) a.onPing = [&](const Ping&) { engine.Destroy(&b.Object()); };
    Emit(Ping{1});
    engine.Events().Flush();
    if (c.when == When::After) engine.Destroy(&b);
    EXPECT_EQ(Journal(), c.heard) << static_cast<int>(c.when);
    // Once gone, the subscription is gone too: the next event reaches only the live one.
    engine.RunFrame(1.0 / 60);
    Journal().clear();
    engine.Destroy(&a.Object());
    Emit(Ping{2});
    engine.Events().Flush();
    EXPECT_TRUE(Journal().empty());
    engine.RunFrame(1.0 / 60);
    EXPECT_EQ(engine.Events().SubscriberCount<Ping>(), 0);
  }
}

TEST_F(EventsTest, QueuedEventsGoOutInOrderAndWhatAHandlerEmitsIsHeardAtOnce) {
  Listener& a = Add("a");
  Add("b");
  Subscribe<Pong>(a, [](const Pong& p) { Journal().push_back("pong " + std::to_string(p.n)); });
  // The first ping makes a pong, which both the rest of this ping and the next ping come after.
  a.onPing = [](const Ping& p) {
    if (p.n == 1) Emit(Pong{1});
  };
  Emit(Ping{1});
  Emit(Ping{2});
  EXPECT_TRUE(Journal().empty());  // queued: nothing heard before the flush
  engine.Events().Flush();
  EXPECT_EQ(Journal(), (std::vector<std::string>{"a 1", "pong 1", "b 1", "a 2", "b 2"}));
  EXPECT_TRUE(engine.Events().Empty());
}

TEST_F(EventsTest, ASubscriptionMadeDuringADeliveryHearsTheNextEvent) {
  Listener& a = Add("a");
  Listener* late = nullptr;
  a.onPing = [&](const Ping&) {
    if (!late) late = &Add("late");
  };
  Emit(Ping{1});
  engine.Events().Flush();
  Emit(Ping{2});
  engine.Events().Flush();
  EXPECT_EQ(Journal(), (std::vector<std::string>{"a 1", "a 2", "late 2"}));
}

// Emitted in a fixed step's components' steps, an event is heard before the step's waiting tasks
// resume; emitted in a per-frame step, before the start-ups of what was spawned this frame.
TEST_F(EventsTest, EventsAreHeardAtTheFramesFixedPoints) {
  class Emitter : public Component {
   protected:
    void OnFixedUpdate() override {
      Journal().push_back("fixed");
      Emit(Ping{1});
    }
    void OnUpdate() override {
      Journal().push_back("update");
      Emit(Ping{2});
    }
  };
  Add("heard");
  Emitter& emitter = engine.CreateObject("emitter").AddComponent<Emitter>();
  emitter.StartTask([]() -> FrameTask {
    co_await NextFixedStep();
    Journal().push_back("step task");
    co_await EndOfFrame();
    Journal().push_back("end of frame");
  }());
  engine.RunFrame(0.02);
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"fixed", "heard 1", "step task", "update", "heard 2", "end of frame"}));
}

TEST_F(EventsTest, ASceneLoadDropsWhatTheOldSceneLeftQueued) {
  engine.RegisterScene("one", [](Engine& e) { e.CreateObject("x").AddComponent<Listener>("one").Listen(); });
  engine.RegisterScene("two", [](Engine& e) { e.CreateObject("y").AddComponent<Listener>("two").Listen(); });
  engine.LoadSceneNow("one");
  Emit(Ping{1});
  engine.LoadSceneNow("two");
  engine.Events().Flush();
  EXPECT_TRUE(Journal().empty());
  Emit(Ping{2});
  engine.Events().Flush();
  EXPECT_EQ(Journal(), (std::vector<std::string>{"two 2"}));
}

}  // namespace
}  // namespace qf::test

#include "platform/physics/PhysicsSystem.h"

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <LinearMath/btAlignedAllocator.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/core/BlockPool.h"
#include "platform/core/Log.h"
#include "platform/core/Scene.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/RigidBody.h"

namespace qf {
namespace {

PhysicsSystem* current = nullptr;

// Bullet allocates for every collider that comes and goes (its object, box shape, broadphase
// proxy) and for the tree nodes its broadphase makes as boxes move: all of it is served from the
// reused blocks. Bullet's free is told no size, so each block starts with a head that keeps it.
struct alignas(std::max_align_t) BulletBlockHead {
  std::size_t size;  // what was taken from the pool; 0: taken from the heap, over-aligned
  void* start;
};

void* BulletAlloc(std::size_t size, int alignment) {
  constexpr std::size_t head = sizeof(BulletBlockHead);
  if (alignment <= static_cast<int>(alignof(std::max_align_t))) {
    auto* h = static_cast<BulletBlockHead*>(BlockPool::Take(size + head));
    h->size = size + head;
    h->start = h;
    return h + 1;
  }
  auto align = static_cast<std::uintptr_t>(alignment);
  void* start = ::operator new(size + head + align);
  std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(start) + head + align - 1) & ~(align - 1);
  auto* h = reinterpret_cast<BulletBlockHead*>(p) - 1;
  h->size = 0;
  h->start = start;
  return reinterpret_cast<void*>(p);
}

void* BulletAllocUnaligned(std::size_t size) { return BulletAlloc(size, alignof(std::max_align_t)); }

void BulletFree(void* p) {
  if (!p) return;
  auto* h = static_cast<BulletBlockHead*>(p) - 1;
  if (h->size) {
    BlockPool::Give(h->start, h->size);
  } else {
    ::operator delete(h->start);
  }
}

// Installed before main, so before Bullet's first allocation: a block must go back to the
// allocator it came from.
[[maybe_unused]] const bool kBulletPooled = [] {
  btAlignedAllocSetCustomAligned(BulletAlloc, BulletFree);
  btAlignedAllocSetCustom(BulletAllocUnaligned, BulletFree);
  return true;
}();

constexpr float kGravity = -9.81f;
constexpr float kAngularDrag = 0.05f;

// Collision groups. Solid colliders without a body never pair with each other (walls of cubes
// would otherwise fill the pair cache); triggers pair with nothing in the dynamics world: their
// overlaps are found in trees of their own (below), and the world only needs them for rays.
constexpr int kBodyGroup = btBroadphaseProxy::DefaultFilter;
constexpr int kStaticGroup = btBroadphaseProxy::StaticFilter;
constexpr int kTriggerGroup = btBroadphaseProxy::SensorTrigger;
constexpr int kRayGroup = 64;
constexpr int kBodyMask = btBroadphaseProxy::AllFilter ^ kTriggerGroup;
constexpr int kStaticMask = btBroadphaseProxy::AllFilter ^ kStaticGroup ^ kTriggerGroup;
constexpr int kTriggerMask = kRayGroup;
constexpr float kLeafGrowth = 0.01f;
constexpr float kLeafSlack = 1.0f;  // room a trigger's leaf leaves its box to move in

enum OwnerKind { kColliderOwner = 1, kBodyOwner = 2 };

// Bullet's own pools hold 4,096 contact manifolds and pair handlers, 4.4 MB written through at
// once; a shattered avatar needs a few dozen. What the pools cannot hold comes from the heap,
// which is to say from the reused blocks above.
btDefaultCollisionConstructionInfo PoolSizes() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 256;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 256;
  return info;
}

btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion ToBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
Quat FromBt(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }

// An oriented box in world space.
struct Obb {
  Vec3 centre;
  Vec3 axis[3];
  Vec3 half;
  Vec3 aabbMin, aabbMax;
};

Obb MakeObb(const BoxCollider& c) {
  const Transform& t = c.Object().transform;
  Quat r = t.Rotation();
  Vec3 s = t.LossyScale();
  Obb b;
  b.centre = t.Position() + r * Scale(s, c.center);
  b.half = Abs(Scale(s, c.size)) * 0.5f;
  b.axis[0] = r * Vec3{1, 0, 0};
  b.axis[1] = r * Vec3{0, 1, 0};
  b.axis[2] = r * Vec3{0, 0, 1};
  Vec3 e;
  for (int i = 0; i < 3; ++i) {
    Vec3 a = Abs(b.axis[i]);
    float h = i == 0 ? b.half.x : i == 1 ? b.half.y : b.half.z;
    e += a * h;
  }
  b.aabbMin = b.centre - e;
  b.aabbMax = b.centre + e;
  return b;
}

bool AabbOverlap(const Obb& a, const Obb& b) {
  return a.aabbMin.x <= b.aabbMax.x && b.aabbMin.x <= a.aabbMax.x && a.aabbMin.y <= b.aabbMax.y &&
         b.aabbMin.y <= a.aabbMax.y && a.aabbMin.z <= b.aabbMax.z && b.aabbMin.z <= a.aabbMax.z;
}

// Separating-axis test of two oriented boxes; touching faces count as overlapping.
bool ObbOverlap(const Obb& a, const Obb& b) {
  const float ha[3] = {a.half.x, a.half.y, a.half.z};
  const float hb[3] = {b.half.x, b.half.y, b.half.z};
  float R[3][3], AbsR[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      R[i][j] = Dot(a.axis[i], b.axis[j]);
      AbsR[i][j] = std::fabs(R[i][j]) + 1e-6f;
    }
  }
  Vec3 d = b.centre - a.centre;
  float t[3] = {Dot(d, a.axis[0]), Dot(d, a.axis[1]), Dot(d, a.axis[2])};
  for (int i = 0; i < 3; ++i) {
    float rb = hb[0] * AbsR[i][0] + hb[1] * AbsR[i][1] + hb[2] * AbsR[i][2];
    if (std::fabs(t[i]) > ha[i] + rb) return false;
  }
  for (int j = 0; j < 3; ++j) {
    float ra = ha[0] * AbsR[0][j] + ha[1] * AbsR[1][j] + ha[2] * AbsR[2][j];
    if (std::fabs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + hb[j]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      float ra = ha[i1] * AbsR[i2][j] + ha[i2] * AbsR[i1][j];
      float rb = hb[j1] * AbsR[i][j2] + hb[j2] * AbsR[i][j1];
      if (std::fabs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return false;
    }
  }
  return true;
}

bool IsLive(const Component* c) { return c && !c->IsDestroyed() && c->Object().ActiveInHierarchy(); }

}  // namespace

struct PhysicsSystem::World {
  struct ColliderEntry {
    BoxCollider* collider = nullptr;
    long long serial = 0;  // pairs are keyed by these, so their order repeats run to run
    std::unique_ptr<btBoxShape> shape;
    std::unique_ptr<btCollisionObject> object;  // the collider on its own (no body on its object)
    Vec3 builtHalf{-1, -1, -1};
    bool trigger = false;
    bool inWorld = false;
    bool alone = false;  // live, with no body on its object: Bullet sees this collider's own object
    bool posed = false;
    uint64_t poseStamp = 0;  // the object's chain stamp when last posed
    Vec3 builtSize{-1, -1, -1};
    Obb obb;
    uint64_t obbStamp = 0;
    Vec3 obbSize, obbCenter;
    bool boxed = false;
    bool live = false;              // as of the last trigger pass's look at the scene's structure
    bool moved = false;             // its box changed in this trigger pass
    int paired = 0;                 // overlaps it has in `previous`
    bool fresh = false;             // came to life at the last look at the structure
    uint64_t liveAt = 0;            // the look that found `live`
    bool hears = false;             // its object hears trigger enters, as of that look
    bool heard = false;             // ... and as of the look before it, until this pass ends
    btDbvtNode* leaf = nullptr;     // a trigger's, in the trigger tree while live
  };
  struct BodyEntry {
    RigidBody* body = nullptr;
    std::unique_ptr<btRigidBody> rb;
    int collider = -1;  // whose shape the body uses; -1: the empty shape
    bool inWorld = false;
    bool live = false;
    bool posed = false;
    uint64_t poseStamp = 0;  // the object's chain stamp as the body last left it
  };

  World() : dispatcher(&config), world(&dispatcher, &broadphase, &solver, &config) {
    world.setGravity({0, kGravity, 0});
    world.getDispatchInfo().m_deterministicOverlappingPairs = true;
    // Bullet would recompute every box of every still cube each step; PushTransforms updates the
    // boxes of what code moved, and Bullet those of the bodies awake.
    world.setForceUpdateAllAabbs(false);
  }
  ~World() {
    for (auto& b : bodies) {
      if (b.rb && b.inWorld) world.removeRigidBody(b.rb.get());
    }
    for (auto& c : colliders) {
      if (c.object && c.inWorld) world.removeCollisionObject(c.object.get());
    }
  }

  bool Empty() const {
    return std::none_of(colliders.begin(), colliders.end(), [](auto& c) { return c.collider; }) &&
           std::none_of(bodies.begin(), bodies.end(), [](auto& b) { return b.body; });
  }

  void PoseObject(btCollisionObject& o, const ColliderEntry* c, const Transform& t) {
    Quat r = t.Rotation();
    Vec3 centre = c ? Scale(t.LossyScale(), c->collider->center) : Vec3{};
    btTransform bt(ToBt(r), ToBt(t.Position() + r * centre));
    o.setWorldTransform(bt);
    o.setInterpolationWorldTransform(bt);
  }

  // Builds or rescales a collider's box to the object's scale and the collider's size.
  void UpdateShape(ColliderEntry& c) {
    Vec3 half = Abs(Scale(c.collider->Object().transform.LossyScale(), c.collider->size)) * 0.5f;
    c.builtSize = c.collider->size;
    if (half == c.builtHalf) return;
    c.builtHalf = half;
    // Bullet keeps a margin inside boxes; a tiny box must still be a box.
    btVector3 h(std::max(half.x, 1e-4f), std::max(half.y, 1e-4f), std::max(half.z, 1e-4f));
    if (!c.shape) {
      c.shape = std::make_unique<btBoxShape>(h);
    } else {
      c.shape->setImplicitShapeDimensions(h - btVector3(c.shape->getMargin(), c.shape->getMargin(), c.shape->getMargin()));
      c.shape->setSafeMargin(h);
    }
    if (c.inWorld) world.updateSingleAabb(c.object.get());
  }

  void SetBodyShape(BodyEntry& b, int colliderIndex) {
    if (b.collider == colliderIndex && b.rb) return;
    bool wasIn = b.inWorld;
    if (wasIn) world.removeRigidBody(b.rb.get());
    b.inWorld = false;
    b.collider = colliderIndex;
    btCollisionShape* shape = colliderIndex >= 0 ? static_cast<btCollisionShape*>(colliders[colliderIndex].shape.get())
                                                 : static_cast<btCollisionShape*>(&emptyShape);
    b.rb->setCollisionShape(shape);
    UpdateMass(b);
    bool trigger = colliderIndex >= 0 && colliders[colliderIndex].trigger;
    int flags = b.rb->getCollisionFlags() & ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
    if (colliderIndex < 0 || trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    b.rb->setCollisionFlags(flags);
    if (wasIn) AddBodyToWorld(b);
  }

  void UpdateMass(BodyEntry& b) {
    btVector3 inertia(0, 0, 0);
    float mass = std::max(b.body->Mass(), 1e-6f);
    if (b.collider >= 0) colliders[b.collider].shape->calculateLocalInertia(mass, inertia);
    else inertia = btVector3(mass, mass, mass) * (1.0f / 6.0f);  // a unit cube's
    b.rb->setMassProps(mass, inertia);
    b.rb->updateInertiaTensor();
  }

  void AddBodyToWorld(BodyEntry& b) {
    bool trigger = b.collider < 0 || colliders[b.collider].trigger;
    world.addRigidBody(b.rb.get(), trigger ? kTriggerGroup : kBodyGroup, trigger ? kTriggerMask : kBodyMask);
    // Per-body gravity: set after adding, or the world's overwrites it.
    b.rb->setGravity(b.body->UseGravity() ? btVector3(0, kGravity, 0) : btVector3(0, 0, 0));
    b.inWorld = true;
  }

  int ColliderIndexOf(SceneObject& o) {
    auto* c = o.GetComponent<BoxCollider>();
    return c ? c->entry_ : -1;
  }

  // Before a step or a ray: every collider and body takes its pose from its object's transform
  // if code moved it (by the transform's change stamps); objects that went inactive leave the
  // world, ones that came back rejoin. Who carries what is looked at again only when the scene's
  // structure changed. Colliders without a body matter to Bullet only for rays and for the bodies
  // that may touch them: with no body about they stay out of Bullet's world (a course of walls
  // and no body is nothing to simulate), and the first body or ray brings them in where their
  // objects are now. After a ray they stay until the structure changes.
  void PushTransforms(bool forRay) {
    uint64_t structure = SceneObject::StructureStamp();
    bool restructure = structure != structureSeen;
    structureSeen = structure;
    if (restructure) {
      for (auto& b : bodies) b.live = b.body && IsLive(b.body);
    }
    bodiesIn = std::any_of(bodies.begin(), bodies.end(), [](auto& b) { return b.body && b.live; });
    const bool solidsWanted = forRay || bodiesIn;
    // The first body meets the solids as standing there before it: they join first.
    const bool solidsJoin = solidsWanted && !solidsIn;
    if (solidsJoin) PushSolids(true);
    for (auto& b : bodies) {
      if (!b.body) continue;
      if (restructure && b.live) SetBodyShape(b, ColliderIndexOf(b.body->Object()));
      if (!b.live) {
        if (b.inWorld) world.removeRigidBody(b.rb.get());
        b.inWorld = false;
        continue;
      }
      const Transform& t = b.body->Object().transform;
      uint64_t stamp = t.ChainStamp();
      if (!b.posed || stamp != b.poseStamp || (b.collider >= 0 && !(colliders[b.collider].builtSize == colliders[b.collider].collider->size))) {
        if (b.collider >= 0) UpdateShape(colliders[b.collider]);
        PoseObject(*b.rb, b.collider >= 0 ? &colliders[b.collider] : nullptr, t);
        b.poseStamp = stamp;
        b.posed = true;
        if (b.inWorld) world.updateSingleAabb(b.rb.get());
      }
      if (!b.inWorld) AddBodyToWorld(b);
    }
    // Out of the world they need no look at all; in it, they leave when the structure changes.
    if (solidsJoin || (!solidsWanted && !(solidsIn && restructure))) return;
    PushSolids(solidsWanted);
  }

  // The colliders without a body: in Bullet's world and posed while `wanted`, else out of it.
  // Joins and leaves happen at once: the order objects join Bullet's world is the order it
  // solves them in.
  void PushSolids(bool wanted) {
    // Who stands alone is looked at again when the structure changed since the last look.
    const bool restructure = aloneSeen != structureSeen;
    aloneSeen = structureSeen;
    for (auto& c : colliders) {
      if (!c.collider) continue;
      if (restructure) {
        c.alone = IsLive(c.collider) && (RigidBody::instances_ == 0 || !c.collider->Object().GetComponent<RigidBody>());
      }
      if (!c.alone || !wanted) {
        if (c.inWorld) world.removeCollisionObject(c.object.get());
        c.inWorld = false;
        continue;
      }
      const Transform& t = c.collider->Object().transform;
      uint64_t stamp = t.ChainStamp();
      bool moved = !c.posed || stamp != c.poseStamp || !(c.builtSize == c.collider->size);
      if (moved) {
        UpdateShape(c);
        PoseObject(*c.object, &c, t);
        c.poseStamp = stamp;
        c.posed = true;
      }
      if (!c.inWorld) {
        world.addCollisionObject(c.object.get(), c.trigger ? kTriggerGroup : kStaticGroup,
                                 c.trigger ? kTriggerMask : kStaticMask);
        c.inWorld = true;
      } else if (moved) {
        world.updateSingleAabb(c.object.get());
      }
    }
    solidsIn = wanted;
  }

  // After a step: awake bodies move their objects. Cubes come in runs under one parent (a wall,
  // the avatar), so the parent's inverse is computed once a run.
  void PullTransforms() {
    const Transform* parent = nullptr;
    uint64_t parentStamp = 0;
    Affine toParent;
    Quat toParentRotation;
    for (auto& b : bodies) {
      if (!b.body || !b.inWorld || b.body->IsDestroyed() || !b.rb->isActive()) continue;
      const btTransform& bt = b.rb->getWorldTransform();
      Quat r = FromBt(bt.getRotation()).Normalized();
      Transform& t = b.body->Object().transform;
      Vec3 position = FromBt(bt.getOrigin());
      if (b.collider >= 0 && !(colliders[b.collider].collider->center == Vec3{})) {
        position -= r * Scale(t.LossyScale(), colliders[b.collider].collider->center);
      }
      const Transform* p = t.Parent();
      if (!p) {
        t.SetLocalRotation(r);
        t.SetLocalPosition(position);
      } else {
        if (p != parent || p->ChainStamp() != parentStamp) {
          parent = p;
          parentStamp = p->ChainStamp();
          toParent = p->WorldToLocal();
          toParentRotation = p->Rotation().Inverse();
        }
        t.SetLocalRotation(toParentRotation * r);
        t.SetLocalPosition(toParent.Point(position));
      }
      // The body moved it: the next push has nothing to do unless code moves it again.
      b.poseStamp = t.ChainStamp();
    }
  }

  // Brings the collider's box up to date with its object; true when it changed.
  bool UpdateBox(ColliderEntry& c) {
    uint64_t stamp = c.collider->Object().transform.ChainStamp();
    if (c.boxed && stamp == c.obbStamp && c.obbSize == c.collider->size && c.obbCenter == c.collider->center) {
      return false;
    }
    c.obb = MakeObb(*c.collider);
    c.obbStamp = stamp;
    c.obbSize = c.collider->size;
    c.obbCenter = c.collider->center;
    c.boxed = true;
    return true;
  }

  void DropLeaf(ColliderEntry& c) {
    if (c.leaf) triggerTree.remove(c.leaf);
    c.leaf = nullptr;
  }

  static btDbvtVolume Grown(const Obb& b) {
    btVector3 grow(kLeafGrowth, kLeafGrowth, kLeafGrowth);
    return btDbvtVolume::FromMM(ToBt(b.aabbMin) - grow, ToBt(b.aabbMax) + grow);
  }

  // The trigger tree holds each live trigger's box, grown: it only picks the candidates, and the
  // exact test below decides, so a candidate too many costs a test and never a wrong enter. A
  // leaf that still holds the moved box stays as it is. Solids are many, come by the hundred
  // with each group and seldom meet a moving trigger, so they are kept in no tree: a trigger
  // that moves (or comes) looks at each of them.
  void PlaceLeaf(ColliderEntry& c, int index) {
    btDbvtVolume box = Grown(c.obb);
    if (c.leaf && c.leaf->volume.Contain(box)) return;
    btVector3 slack(kLeafSlack, kLeafSlack, kLeafSlack);
    btDbvtVolume roomy = btDbvtVolume::FromMM(box.Mins() - slack, box.Maxs() + slack);
    if (c.leaf) triggerTree.update(c.leaf, roomy);
    else c.leaf = triggerTree.insert(roomy, reinterpret_cast<void*>(static_cast<intptr_t>(index)));
  }

  static int IndexOf(const btDbvtNode* leaf) { return static_cast<int>(reinterpret_cast<intptr_t>(leaf->data)); }

  // The exact test of one trigger and one solid; an overlap goes to `current`.
  void TestPair(int trigger, int solid) {
    const Obb& a = colliders[trigger].obb;
    const Obb& b = colliders[solid].obb;
    if (AabbOverlap(a, b) && ObbOverlap(a, b)) current.push_back({colliders[trigger].serial, colliders[solid].serial, trigger, solid});
  }

  // The triggers whose leaves meet a moved solid's box, but for triggers that moved too (those
  // found the pair from their side) and, for a solid no one on its object hears of, triggers no
  // one hears of either.
  struct LeafTest : btDbvt::ICollide {
    World* w = nullptr;
    int solid = -1;
    bool hears = false;
    void Process(const btDbvtNode* leaf) override {
      int trigger = IndexOf(leaf);
      const ColliderEntry& t = w->colliders[trigger];
      if (!t.moved && (hears || t.hears)) w->TestPair(trigger, solid);
    }
  };

  // The colliders on `o` and below it whose objects moved after the stamp `since`: down only the
  // branches where something moved; below an object that moved, everything moved with it.
  void FindMoved(const SceneObject& o, uint64_t since, bool carried) {
    const Transform& t = o.transform;
    if (!carried && t.SubtreeStamp() <= since) return;
    carried = carried || t.Stamp() > since;
    if (carried) {
      for (int k = 0; k < o.ComponentCount(); ++k) {
        auto* c = ComponentAs<BoxCollider>(&o.GetComponentAt(k));
        if (c && c->entry_ >= 0 && c->entry_ < static_cast<int>(colliders.size()) && colliders[c->entry_].collider == c) {
          found.push_back(c->entry_);
        }
      }
    }
    for (int i = 0; i < o.ChildCount(); ++i) FindMoved(o.Child(i), since, carried);
  }

  // Trigger overlaps that began this step, appended to `enters` in (trigger, other) serial order
  // for the frame loop to deliver. Only finds them: no component runs here. Liveness is looked at
  // again only when the scene's structure changed. Two boxes that kept their places overlap as
  // they did a step ago, so only the colliders that moved (or came to life) are tested again:
  // the cost follows what moved, not the number of standing walls. An overlap of two objects
  // neither of which hears trigger enters would reach no one, so only pairs where one side hears
  // are looked for: a course of walls whose cubes stand in their walls' triggers and an avatar
  // whose cubes fly through them leave the avatar's own box, the one that is heard.
  void CollectTriggerEnters() {
    current.clear();
    uint64_t structure = SceneObject::StructureStamp();
    bool restructure = structure != liveSeen;
    if (restructure) {
      liveSeen = structure;
      ++looks;
      LookAtTheStructure();
    }
    moved.clear();
    auto look = [this](int i) {
      ColliderEntry& c = colliders[i];
      if (!c.live || c.moved) return;
      // One whose object began to hear finds what it overlaps, to know what is no news.
      c.moved = UpdateBox(c) || c.fresh || (c.hears && !c.heard) || (c.trigger && !c.leaf);
      if (c.moved) {
        if (c.trigger) PlaceLeaf(c, i);
        moved.push_back(i);
      }
    };
    if (!liveTriggers.empty() || !hearingSolids.empty()) {
      // The triggers, whose boxes code stretches in place, and the solids that are heard are
      // looked at every time. The others matter only to triggers that are heard: then what
      // moved since the last pass is found from the roots down, with what came to life. A
      // change of structure (a group coming or going) leaves the standing colliders' boxes as
      // they were.
      for (int i : liveTriggers) look(i);
      for (int i : hearingSolids) look(i);
      if (hearingTriggers > 0) {
        if (restructure) {
          for (int i : liveSolids) {
            if (colliders[i].fresh) look(i);
          }
        }
        const Scene& scene = colliders[liveTriggers.front()].collider->GetEngine().CurrentScene();
        for (int r = 0; r < scene.RootCount(); ++r) FindMoved(scene.Root(r), boxesSeen, false);
        for (int i : found) look(i);
        found.clear();
      }
    }
    boxesSeen = Transform::LastStamp();
    if (moved.empty() && !restructure) {
      // Nothing moved, came or went: the same overlaps as a step ago, so nothing begins.
      return;
    }
    // The overlaps of what moved, each found once: a solid's candidates skip triggers that moved.
    LeafTest test;
    test.w = this;
    for (int i : moved) {
      ColliderEntry& c = colliders[i];
      if (c.trigger) {
        // A heard trigger meets every solid, even one whose moves no one watched: its box is
        // brought up to date first.
        for (int j : c.hears ? liveSolids : hearingSolids) {
          if (c.hears) UpdateBox(colliders[j]);
          TestPair(i, j);
        }
      } else {
        test.solid = i;
        test.hears = c.hears;
        triggerTree.collideTVNoStackAlloc(triggerTree.m_root, Grown(c.obb), stack, test);
      }
    }
    std::sort(current.begin(), current.end());
    // What begins: an overlap of this step that was not one a step ago; but not one that stood
    // there before anyone on either object listened, unless one side just came to life.
    for (const Pair& p : current) {
      if (std::binary_search(previous.begin(), previous.end(), p)) continue;
      const ColliderEntry& t = colliders[p.triggerIndex];
      const ColliderEntry& o = colliders[p.otherIndex];
      if (!t.fresh && !o.fresh && !t.heard && !o.heard) continue;
      enters.push_back(p);
    }
    // The overlaps of the others stay as they were. When nothing that moved overlapped anything
    // before and nothing went, the list only gains what was found.
    bool drop = restructure;
    for (int i : moved) drop = drop || colliders[i].paired > 0;
    if (drop || !current.empty()) {
      // The counts follow the list: an overlap that goes takes one from each side still in its
      // slot (a slot taken again started its count afresh), one that begins adds one. One that
      // no side hears any more goes too.
      kept.clear();
      for (const Pair& p : previous) {
        ColliderEntry& t = colliders[p.triggerIndex];
        ColliderEntry& o = colliders[p.otherIndex];
        bool stays = !drop || (t.live && o.live && t.serial == p.trigger && o.serial == p.other && !t.moved &&
                               !o.moved && (t.hears || o.hears));
        if (stays) {
          kept.push_back(p);
          continue;
        }
        if (t.serial == p.trigger) --t.paired;
        if (o.serial == p.other) --o.paired;
      }
      for (const Pair& p : current) {
        ++colliders[p.triggerIndex].paired;
        ++colliders[p.otherIndex].paired;
      }
      previous.clear();
      std::merge(kept.begin(), kept.end(), current.begin(), current.end(), std::back_inserter(previous));
    }
    for (int i : moved) colliders[i].moved = false;
    if (restructure) {
      for (const auto* list : {&liveTriggers, &liveSolids, &hearingSolids}) {
        for (int i : *list) {
          colliders[i].fresh = false;
          colliders[i].heard = colliders[i].hears;
        }
      }
    }
  }

  // Who is live and who hears, after a change of structure. The triggers are few and every one
  // is looked at; of the solids, only those whose objects hear, unless a trigger is heard: then
  // every solid matters (whether it came to life is known only for one looked at last time too).
  void LookAtTheStructure() {
    if (listenersSeen != SceneObject::ListenerStamp()) {
      listenersSeen = SceneObject::ListenerStamp();
      hearers.clear();
      added.clear();
      for (size_t i = 0; i < colliders.size(); ++i) {
        if (colliders[i].collider && !colliders[i].trigger) added.push_back(static_cast<int>(i));
      }
    }
    for (int i : added) {
      const ColliderEntry& c = colliders[i];
      if (c.collider && !c.trigger && c.collider->Object().HearsTriggerEnters()) hearers.push_back(i);
    }
    added.clear();
    auto update = [this](int i) {
      ColliderEntry& c = colliders[i];
      bool was = c.live && c.liveAt + 1 == looks;
      c.live = IsLive(c.collider);
      // One that comes to life meets what it overlaps anew, moved or not.
      c.fresh = c.live && !was && c.liveAt + 1 == looks;
      c.liveAt = looks;
      c.hears = c.live && c.collider->Object().HearsTriggerEnters();
    };
    liveTriggers.clear();
    liveSolids.clear();
    hearingSolids.clear();
    hearingTriggers = 0;
    for (int i : triggerEntries) {
      update(i);
      ColliderEntry& c = colliders[i];
      if (!c.live) {
        DropLeaf(c);
        continue;
      }
      liveTriggers.push_back(i);
      if (c.hears) ++hearingTriggers;
    }
    auto addSolid = [this](int i) {
      if (!colliders[i].live) return;
      if (hearingTriggers > 0) liveSolids.push_back(i);
      if (colliders[i].hears) hearingSolids.push_back(i);
    };
    if (hearingTriggers > 0) {
      for (size_t i = 0; i < colliders.size(); ++i) {
        if (!colliders[i].collider || colliders[i].trigger) continue;
        update(static_cast<int>(i));
        addSolid(static_cast<int>(i));
      }
    } else {
      for (int i : hearers) {
        update(i);
        addSolid(i);
      }
    }
  }

  // The collider an enter names, or nullptr once that collider has gone from its slot.
  BoxCollider* ColliderOf(int index, long long serial) const {
    if (index >= static_cast<int>(colliders.size())) return nullptr;
    const ColliderEntry& c = colliders[index];
    return c.serial == serial ? c.collider : nullptr;
  }

  static void Deliver(BoxCollider& to, BoxCollider& other) {
    if (!IsLive(&to) || !IsLive(&other)) return;
    SceneObject& o = to.Object();
    // By index: a receiver may add components.
    for (int k = 0; k < o.ComponentCount(); ++k) {
      if (!IsLive(&to) || !IsLive(&other)) return;
      o.GetComponentAt(k).DeliverTriggerEnter(other);
    }
  }

  struct Pair {
    long long trigger, other;
    int triggerIndex, otherIndex;
    bool operator<(const Pair& o) const { return trigger != o.trigger ? trigger < o.trigger : other < o.other; }
    bool operator==(const Pair& o) const { return trigger == o.trigger && other == o.other; }
  };

  btDefaultCollisionConfiguration config{PoolSizes()};
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;
  btEmptyShape emptyShape;
  std::vector<ColliderEntry> colliders;
  std::vector<BodyEntry> bodies;
  std::vector<int> freeColliders, freeBodies;
  long long nextSerial = 1;
  uint64_t structureSeen = ~0ull;
  bool bodiesIn = false;       // a live body is in the world: there is something to simulate
  bool solidsIn = false;       // the colliders without a body are in the world
  uint64_t aloneSeen = ~0ull;  // the structure stamp of the last look at who stands alone
  btDbvt triggerTree;
  uint64_t liveSeen = ~0ull;                  // the structure stamp of the last look at the structure
  uint64_t looks = 0;                         // looks at the structure so far
  std::vector<int> triggerEntries;            // every trigger's slot, live or not
  std::vector<int> hearers;                   // the solids whose objects hear, live or not
  std::vector<int> added;                     // solids added since the last look: are they heard?
  uint64_t listenersSeen = ~0ull;             // the listener stamp when `hearers` was made
  std::vector<Pair> previous, current, kept;  // the overlaps of the last step, this step's new ones
  std::vector<int> moved;          // this pass's colliders whose boxes changed
  std::vector<int> liveTriggers;   // the live triggers, as of the last look
  std::vector<int> liveSolids;     // the live solids, while a trigger is heard
  std::vector<int> hearingSolids;  // the live solids whose objects hear trigger enters
  int hearingTriggers = 0;         // the live triggers whose objects do
  std::vector<int> found;          // colliders on objects that moved, as the walk found them
  uint64_t boxesSeen = 0;          // the newest transform stamp as of the last pass
  btNodeStack stack;               // the tree queries' scratch, kept from step to step
  std::vector<Pair> enters;  // found by the last step, not yet delivered
};

PhysicsSystem::PhysicsSystem() : world_(std::make_unique<World>()), previous_(current) { current = this; }

PhysicsSystem::~PhysicsSystem() {
  if (current == this) current = previous_;
}

PhysicsSystem* PhysicsSystem::Current() { return current; }

void PhysicsSystem::FixedStep(float dt) {
  world_->PushTransforms(false);
  if (world_->bodiesIn) world_->world.stepSimulation(dt, 0);  // exactly one step of dt
  world_->PullTransforms();
  world_->CollectTriggerEnters();
}

void PhysicsSystem::DeliverContacts() {
  // Taken out first: a receiver may destroy colliders or add new ones while the loop runs.
  std::vector<World::Pair> enters;
  enters.swap(world_->enters);
  for (const World::Pair& p : enters) {
    // Looked up again before each report: an earlier report may have destroyed either collider.
    BoxCollider* t = world_->ColliderOf(p.triggerIndex, p.trigger);
    BoxCollider* o = world_->ColliderOf(p.otherIndex, p.other);
    if (!t || !o) continue;
    World::Deliver(*t, *o);
    t = world_->ColliderOf(p.triggerIndex, p.trigger);
    o = world_->ColliderOf(p.otherIndex, p.other);
    if (!t || !o) continue;
    World::Deliver(*o, *t);
  }
  // The list's storage goes back for the next step's enters, unless a receiver stepped again.
  enters.clear();
  if (world_->enters.empty()) world_->enters.swap(enters);
}

void PhysicsSystem::SceneUnloading() {
  // Every collider and body goes with the scene; a fresh world keeps the next scene's results
  // independent of this one's history.
  unloading_ = true;
}

void PhysicsSystem::Rebuild() {
  if (!unloading_ || !world_->Empty()) return;
  unloading_ = false;
  world_.reset();  // one world at a time
  world_ = std::make_unique<World>();
}

std::optional<RayHit> PhysicsSystem::RayCast(const Ray& ray, float maxDistance) {
  world_->PushTransforms(true);
  btVector3 from = ToBt(ray.origin);
  btVector3 to = ToBt(ray.origin + ray.direction.Normalized() * maxDistance);
  btCollisionWorld::ClosestRayResultCallback hit(from, to);
  hit.m_collisionFilterGroup = kRayGroup | kBodyGroup;
  hit.m_collisionFilterMask = btBroadphaseProxy::AllFilter;
  world_->world.rayTest(from, to, hit);
  if (!hit.hasHit() || !hit.m_collisionObject) return std::nullopt;
  const btCollisionObject* o = hit.m_collisionObject;
  BoxCollider* collider = nullptr;
  if (o->getUserIndex() == kColliderOwner) {
    collider = world_->colliders[o->getUserIndex2()].collider;
  } else if (o->getUserIndex() == kBodyOwner) {
    auto& b = world_->bodies[o->getUserIndex2()];
    if (b.collider >= 0) collider = world_->colliders[b.collider].collider;
  }
  if (!collider || !IsLive(collider)) return std::nullopt;
  RayHit r;
  r.collider = collider;
  r.object = &collider->Object();
  r.point = FromBt(hit.m_hitPointWorld);
  r.distance = Distance(ray.origin, r.point);
  return r;
}

std::optional<RayHit> PhysicsSystem::RayFromScreen(Engine& engine, Vec2 pixel) {
  Camera* camera = engine.MainCamera();
  if (!camera) return std::nullopt;
  return RayCast(camera->ScreenPointToRay(pixel), camera->farClip);
}

int PhysicsSystem::ColliderCount() const {
  return static_cast<int>(std::count_if(world_->colliders.begin(), world_->colliders.end(),
                                        [](auto& c) { return c.collider != nullptr; }));
}

int PhysicsSystem::BodyCount() const {
  return static_cast<int>(std::count_if(world_->bodies.begin(), world_->bodies.end(),
                                        [](auto& b) { return b.body != nullptr; }));
}

// ---- Colliders and bodies

namespace {
// A fresh entry, in a freed slot when there is one: entry numbers stay stable for their owners.
template <class Entry>
int TakeSlot(std::vector<Entry>& entries, std::vector<int>& free) {
  int index;
  if (!free.empty()) {
    index = free.back();
    free.pop_back();
  } else {
    index = static_cast<int>(entries.size());
    entries.emplace_back();
  }
  entries[index] = Entry();
  return index;
}
}  // namespace

int PhysicsSystem::AddCollider(BoxCollider& c) {
  Rebuild();
  World& w = *world_;
  int index = TakeSlot(w.colliders, w.freeColliders);
  auto& e = w.colliders[index];
  e.collider = &c;
  e.serial = w.nextSerial++;
  e.trigger = c.isTrigger;
  e.liveAt = w.looks;  // not live as of the last look: the next one finds it fresh
  (e.trigger ? w.triggerEntries : w.added).push_back(index);
  w.UpdateShape(e);
  e.object = std::make_unique<btCollisionObject>();
  e.object->setCollisionShape(e.shape.get());
  int flags = btCollisionObject::CF_STATIC_OBJECT;
  if (e.trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  e.object->setCollisionFlags(flags);
  // Asleep like any static thing, so it does not wake bodies resting against it.
  e.object->setActivationState(ISLAND_SLEEPING);
  e.object->setUserIndex(kColliderOwner);
  e.object->setUserIndex2(index);
  return index;
}

void PhysicsSystem::RemoveCollider(int entry) {
  World& w = *world_;
  auto& e = w.colliders[entry];
  // A body using this box as its shape falls back to the empty shape first.
  for (auto& b : w.bodies) {
    if (b.body && b.collider == entry) w.SetBodyShape(b, -1);
  }
  if (e.inWorld) w.world.removeCollisionObject(e.object.get());
  w.DropLeaf(e);
  w.liveSeen = ~0ull;  // the slot may be taken again before the structure changes
  // The lists of who is live are made again at the next look; these are kept from look to look.
  for (auto* list : {&w.triggerEntries, &w.hearers, &w.added}) std::erase(*list, entry);
  e = World::ColliderEntry();
  w.freeColliders.push_back(entry);
}

int PhysicsSystem::AddBody(RigidBody& body) {
  Rebuild();
  World& w = *world_;
  int index = TakeSlot(w.bodies, w.freeBodies);
  auto& b = w.bodies[index];
  b.body = &body;
  btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &w.emptyShape);
  info.m_linearDamping = 0;
  info.m_angularDamping = kAngularDrag;
  b.rb = std::make_unique<btRigidBody>(info);
  b.rb->setFlags(b.rb->getFlags() | BT_DISABLE_WORLD_GRAVITY);
  b.rb->setUserIndex(kBodyOwner);
  b.rb->setUserIndex2(index);
  b.collider = -2;  // forces the first shape choice
  w.SetBodyShape(b, w.ColliderIndexOf(body.Object()));
  // Placed where its object is now, so a force applied before the first step acts from there.
  const Transform& t = body.Object().transform;
  w.PoseObject(*b.rb, b.collider >= 0 ? &w.colliders[b.collider] : nullptr, t);
  b.poseStamp = t.ChainStamp();
  b.posed = true;
  return index;
}

void PhysicsSystem::RemoveBody(int entry) {
  World& w = *world_;
  auto& b = w.bodies[entry];
  if (b.inWorld) w.world.removeRigidBody(b.rb.get());
  b = World::BodyEntry();
  w.freeBodies.push_back(entry);
}

void PhysicsSystem::SetBodyGravity(int entry, bool on) {
  auto& b = world_->bodies[entry];
  b.rb->setGravity(on ? btVector3(0, kGravity, 0) : btVector3(0, 0, 0));
}


void PhysicsSystem::SleepBody(int entry) {
  auto& b = world_->bodies[entry];
  b.rb->setLinearVelocity({0, 0, 0});
  b.rb->setAngularVelocity({0, 0, 0});
  b.rb->clearForces();
  b.rb->forceActivationState(ISLAND_SLEEPING);
}

bool PhysicsSystem::BodySleeping(int entry) const {
  return world_->bodies[entry].rb->getActivationState() == ISLAND_SLEEPING;
}

Vec3 PhysicsSystem::BodyVelocity(int entry) const { return FromBt(world_->bodies[entry].rb->getLinearVelocity()); }

void PhysicsSystem::SetBodyVelocity(int entry, Vec3 v) {
  auto& rb = *world_->bodies[entry].rb;
  rb.activate(true);
  rb.setLinearVelocity(ToBt(v));
}

void PhysicsSystem::ApplyForce(int entry, Vec3 f, ForceMode mode) {
  auto& b = world_->bodies[entry];
  btRigidBody& rb = *b.rb;
  rb.activate(true);
  switch (mode) {
    case ForceMode::Force: rb.applyCentralForce(ToBt(f)); break;
    case ForceMode::Impulse: rb.applyCentralImpulse(ToBt(f)); break;
    case ForceMode::VelocityChange: rb.setLinearVelocity(rb.getLinearVelocity() + ToBt(f)); break;
    case ForceMode::Acceleration: rb.applyCentralForce(ToBt(f * b.body->Mass())); break;
  }
}

Vec3 PhysicsSystem::BodyCentre(int entry) {
  auto& b = world_->bodies[entry];
  const Transform& t = b.body->Object().transform;
  Vec3 centre = b.collider >= 0 ? Scale(t.LossyScale(), world_->colliders[b.collider].collider->center) : Vec3{};
  return t.Position() + t.Rotation() * centre;
}

}  // namespace qf

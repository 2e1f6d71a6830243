/*
 * Keeps the object tree and its components consistent while they change. Changes to activity,
 * parent or components go through TouchStructureHere, whose new stamp makes cached activity stale,
 * so the next ActiveInHierarchy works it out again. Ownership follows the structure: a root sits
 * in the current scene's list, another object in its parent's, and SetParent carries the owning
 * pointer between them.
 */
#include "platform/core/SceneObject.h"

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Scene.h"

namespace qf {

SceneObject::SceneObject(Engine& engine, std::string name) : engine_(engine), name_(std::move(name)) {}

SceneObject::~SceneObject() {
  // Components first: they may still look at their object and its children while going.
  components_.clear();
  children_.clear();
}

bool SceneObject::FindActiveInHierarchy() const {
  activeInHierarchy_ = active_ && (!parent_ || parent_->ActiveInHierarchy());
  activeSeen_ = structureStamp_;
  return activeInHierarchy_;
}

int SceneObject::SiblingIndex() const {
  const auto& list = parent_ ? parent_->children_ : engine_.CurrentScene().roots_;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == this) return static_cast<int>(i);
  }
  return -1;
}

void SceneObject::TouchStructureHere() {
  TouchStructure();
  // Runs after the global stamp has grown, so this object and its ancestors all take the new
  // value.
  for (SceneObject* o = this; o; o = o->parent_) o->structureBelow_ = structureStamp_;
}

void SceneObject::SetActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  TouchStructureHere();
}

void SceneObject::SetParent(SceneObject* parent, bool keepWorld) {
  if (parent == parent_) return;
  for (const SceneObject* p = parent; p; p = p->parent_) {
    if (p == this) {
      Log::Error("SetParent: \"" + name_ + "\" cannot be put under its own descendant");
      return;
    }
  }
  // Read before the move, since world values are worked out through the old parent.
  Vec3 position = transform.Position();
  Quat rotation = transform.Rotation();
  Vec3 scale = transform.LossyScale();

  if (parent_) parent_->TouchStructureHere();  // the old parent loses a child
  auto& from = parent_ ? parent_->children_ : engine_.CurrentScene().roots_;
  auto it = std::find_if(from.begin(), from.end(), [this](auto& p) { return p.get() == this; });
  // Holds the object between the two lists; erasing a slot that still owned it would delete it.
  std::unique_ptr<SceneObject> self = std::move(*it);
  from.erase(it);
  auto& to = parent ? parent->children_ : engine_.CurrentScene().roots_;
  to.push_back(std::move(self));
  parent_ = parent;
  // The local values have not changed, so no write has stamped them, yet the world values now
  // depend on another parent.
  transform.Touch();
  TouchStructureHere();

  if (keepWorld) {
    transform.SetPosition(position);
    transform.SetRotation(rotation);
    Vec3 ps = parent ? parent->transform.LossyScale() : Vec3{1, 1, 1};
    // World scale 6 under a parent of scale 2 gives local 3; a zero parent scale leaves the world
    // value as the local one.
    auto div = [](float a, float b) { return b != 0 ? a / b : a; };
    transform.SetLocalScale({div(scale.x, ps.x), div(scale.y, ps.y), div(scale.z, ps.z)});
  }
  if (parent && parent->destroyed_) engine_.MarkDestroyed(*this);
}

void SceneObject::Attach(std::unique_ptr<Component> c) {
  c->object_ = this;
  Component& ref = *c;
  // Most objects carry two or three components: room for them at once.
  if (components_.empty()) components_.reserve(3);
  components_.push_back(std::move(c));
  TouchStructureHere();
  // A component added to a doomed object is doomed too; it goes with the object.
  if (destroyed_) ref.destroyed_ = true;
  else if (ref.hearsTriggerEnters_) {
    ++triggerListeners_;
    ++listenerStamp_;
  }
  engine_.ComponentAttached(ref);
}

void SceneObject::SendMessage(std::string_view name) {
  bool received = false;
  // By index: a receiver may add components to this object.
  for (size_t i = 0; i < components_.size(); ++i) {
    // Stays valid if the vector grows during the call, as only the owning pointers move; a
    // component added meanwhile is reached later in this loop.
    Component& c = *components_[i];
    if (c.destroyed_) continue;
    if (c.CallByName(name)) received = true;
  }
  if (!received) {
    Log::Error("SendMessage \"" + std::string(name) + "\" has no receiver on \"" + name_ + "\"");
  }
}

}  // namespace qf

#pragma once
// A scene object: a name, a tag, an active flag, a transform, ordered children and components.
// It owns its children and its components.

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/BlockPool.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Scene.h"
#include "platform/core/Transform.h"

namespace qf {

class Engine;

class SceneObject : public Tracked {
 public:
  SceneObject(Engine& engine, std::string name);
  ~SceneObject() override;

  Transform transform{*this};

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }

  bool ActiveSelf() const { return active_; }
  // Active itself and every ancestor active.
  bool ActiveInHierarchy() const {
    return activeSeen_ == structureStamp_ ? activeInHierarchy_ : FindActiveInHierarchy();
  }
  void SetActive(bool active);

  // Grows whenever any object anywhere gains or loses a component, changes activity or parent,
  // or is destroyed: a subsystem that caches who carries what checks it once a step.
  static uint64_t StructureStamp() { return structureStamp_; }
  static void TouchStructure() { ++structureStamp_; }
  // The structure stamp of the latest such change on this object or below it: what looks after
  // one subtree (a canvas's layout) need not redo its work for a wall built elsewhere. Changes
  // above the object (an ancestor's activity or parent) do not show here.
  uint64_t StructureStampBelow() const { return structureBelow_; }

  // Marked by a destroy (its own or an ancestor's); deleted at the end of the frame. Until then
  // it stays usable and in its parent's children, its Refs read it, but it is no longer found by
  // name or tag, and its components take no steps and are skipped by GetComponent.
  bool IsDestroyed() const { return destroyed_; }

  SceneObject* Parent() const { return parent_; }
  int ChildCount() const { return static_cast<int>(children_.size()); }
  SceneObject& Child(int index) const { return *children_[index]; }
  // Room for `count` more children, for a builder that knows how many it is about to add.
  void ReserveChildren(int count) { children_.reserve(children_.size() + static_cast<size_t>(count)); }
  int SiblingIndex() const;
  // Moves the object under `parent` (nullptr: the scene root), appended last; keeps its world
  // placement when `keepWorld`.
  void SetParent(SceneObject* parent, bool keepWorld = true);

  Engine& GetEngine() const { return engine_; }

  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *c;
    ref.hearsTriggerEnters_ = DeclaresTriggerEnter<T>();
    Attach(std::move(c));
    return ref;
  }

  // Whether a component on this object, not destroyed, hears trigger enters.
  bool HearsTriggerEnters() const { return triggerListeners_ > 0; }
  // Grows whenever any object gains or loses a component that hears trigger enters.
  static uint64_t ListenerStamp() { return listenerStamp_; }

  // The first live component of type T on this object, or nullptr.
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_) {
      if (c->destroyed_) continue;
      if (auto* t = ComponentAs<std::remove_const_t<T>>(c.get())) return t;
    }
    return nullptr;
  }

  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_) {
      if (c->destroyed_) continue;
      if (auto* t = ComponentAs<std::remove_const_t<T>>(c.get())) out.push_back(t);
    }
    return out;
  }

  // Depth first through this object and its descendants; inactive ones only when asked.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !ActiveInHierarchy()) return nullptr;
    if (T* t = GetComponent<T>()) return t;
    for (auto& child : children_) {
      if (T* t = child->GetComponentInChildren<T>(includeInactive)) return t;
    }
    return nullptr;
  }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  Component& GetComponentAt(int index) const { return *components_[index]; }

  // Calls `name` on every live component of this object that lists it, at once; a message that
  // no component receives is an error in the log.
  void SendMessage(std::string_view name);

 private:
  friend class Engine;
  bool FindActiveInHierarchy() const;
  void Attach(std::unique_ptr<Component> c);
  // A change of structure on this object: the global stamp, and the stamp below it of the
  // object and of each of its ancestors.
  void TouchStructureHere();
  // Whether T, or a class between it and Component, declares OnTriggerEnter. Named through T,
  // the member is Component's own (which this friend of Component may take the address of) unless
  // a class on the way declared it: then it is that class's, and protected or private there.
  template <class T>
  static constexpr bool DeclaresTriggerEnter() {
    return !requires {
      { &T::OnTriggerEnter } -> std::same_as<void (Component::*)(Component&)>;
    };
  }

  Engine& engine_;
  std::string name_;
  std::string tag_;
  bool active_ = true;
  // ActiveInHierarchy as of a structure stamp: activity and parents change only with the stamp.
  mutable bool activeInHierarchy_ = true;
  mutable uint64_t activeSeen_ = ~0ull;
  bool destroyed_ = false;
  SceneObject* parent_ = nullptr;
  uint64_t structureBelow_ = 0;
  int triggerListeners_ = 0;  // components, not destroyed, that hear trigger enters
  ObjectList children_;
  // Comes and goes with every spawned cube: kept in reused blocks.
  std::vector<std::unique_ptr<Component>, BlockPool::Allocator<std::unique_ptr<Component>>> components_;
  static inline uint64_t structureStamp_ = 0;
  static inline uint64_t listenerStamp_ = 0;
};

}  // namespace qf

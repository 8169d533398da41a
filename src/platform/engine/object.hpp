#pragma once
// Scene objects: Object (id, name, weak handles), GameObject, Component and Transform.
//
// Ownership: every object belongs to the current World (World::current()), which frees it. Destroy is
// immediate in effect (callbacks run, the object leaves every lookup, Ref handles die) while the memory
// is released at the end of the frame, so a component may destroy itself or its object inside one of its
// own callbacks and keep running until the callback returns. Main thread only.
//
// Lifecycle of a component (all callbacks are wrapped: an exception escaping one is logged with
// Log::Exception(what, component) and the caller goes on):
//   Awake        once, when the object is first active in hierarchy: at once in AddComponent on an active
//                object, otherwise when the object becomes active. Runs whether or not it is enabled.
//   OnEnable     whenever it becomes enabled and active in hierarchy (right after Awake on add).
//   Start        once, before its first Update, at the start of the next frame's Update phase in which it
//                is active and enabled. A component added during a frame gets Start and its first
//                Update, AnimationUpdate and LateUpdate in the next frame (none in the frame it was added).
//   Update, AnimationUpdate, LateUpdate   every frame while active and enabled and started.
//   OnDisable    whenever it stops being enabled and active (SetEnabled(false), SetActive(false) on its
//                object or an ancestor, re-parenting under an inactive parent, destroy).
//   OnDestroy    once, on destroy, if Awake ran.
//   OnApplicationPause(bool) via World::Pause to active and enabled components; OnApplicationQuit via
//                World::Quit to every component of an object active in hierarchy.
// Deactivating an object (itself or through an ancestor) stops the coroutines and invokes its components
// started; disabling a component does not.
//
// Within one phase components run by ascending executionOrder(), ties in component creation order
// (which is instance-id order). Components added during a phase do not run in it; removal is safe.
//
// Activation order: when a subtree becomes active, objects are visited in pre-order (parent before
// children, children in sibling order) and each object's components in the order they were added; each
// component gets Awake (if not yet) and then OnEnable before the next one. Deactivation visits the same
// order with OnDisable.
//
// Destroy(GameObject*) tears a subtree down in two passes over the pre-order list of its objects: first
// OnDisable for every component that was enabled and active, then OnDestroy for every awakened component
// (each object's components in order, then its children). Only after both passes do the objects leave
// the lookups and their handles die; during the callbacks siblings can still be looked up.
// Destroy(Component*) runs OnDisable (if it was enabled and active) then OnDestroy (if it was awakened).
// Both stop the coroutines and invokes the destroyed components own.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/coroutine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/matrix.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

class World;
class GameObject;
class Component;
class Transform;

namespace detail {
// Shared with every Ref to an object; cleared when the object is destroyed.
struct Lifeline {
    bool alive = true;
};
// Bumped whenever the current World's component list or any object's active-in-hierarchy state
// changes, and when the current World changes; FindObjectOfType keeps its answer while it stays put.
inline std::uint64_t sceneStamp = 1;
// Bitwise equality of two values made of floats (-0 differs from +0; a NaN equals only its own bits).
template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace detail

class Object {
public:
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Unique, increasing across the process, starting at 1. Never reused.
    int instanceId() const { return instanceId_; }
    // A component's name is its GameObject's name (setting it renames the object).
    virtual const std::string& name() const { return name_; }
    virtual void SetName(std::string name) { name_ = std::move(name); }
    // False once destroyed (the memory may still be valid until the end of the frame).
    bool alive() const { return lifeline_->alive; }

    // Destroys a GameObject (with its subtree) or a Component, see the file comment. Null or an already
    // destroyed object: no-op. A Transform cannot be destroyed alone (logs an error, no change).
    static void Destroy(Object* object);
    // Keeps a root object and its subtree across scene loads. On a non-root object: logs a warning and
    // does nothing (the engine's behaviour). Null: no-op.
    static void DontDestroyOnLoad(GameObject* object);

    // First component of type T in component creation order. "Inactive" means the object is not active
    // in hierarchy; disabled components on active objects are found either way. Null when none. The
    // answer is kept per type until a component is added or removed, an object changes activity or
    // the current World changes, so asking every frame does not scan the scene.
    template <class T>
    static T* FindObjectOfType(bool includeInactive = false);
    // Appends (after clearing `out`) every such component, in creation order.
    template <class T>
    static void FindObjectsOfType(std::vector<T*>& out, bool includeInactive = false);

protected:
    explicit Object(std::string name);

private:
    template <class T>
    friend class Ref;
    friend class World;

    // Every live component of the current World, creation order (Transforms included).
    static const std::vector<Component*>& AllComponents();

    int instanceId_;
    std::string name_;
    std::shared_ptr<detail::Lifeline> lifeline_;
};

// Weak handle: get() is the object until it is destroyed, then null. Copyable, main thread only.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object) : ptr_(object) {
        if (object != nullptr) life_ = static_cast<const Object*>(object)->lifeline_;
    }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) : ptr_(other.ptr_), life_(other.life_) {}

    T* get() const { return alive() ? ptr_ : nullptr; }
    bool alive() const { return life_ && life_->alive; }
    explicit operator bool() const { return alive(); }
    // Null once destroyed: check alive() (or use get()) before dereferencing. `ref == nullptr` is true
    // once the object is destroyed.
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    void reset() {
        ptr_ = nullptr;
        life_.reset();
    }
    // Identity comparison; a dead handle still equals other handles to the same object.
    friend bool operator==(const Ref& a, const Ref& b) { return a.ptr_ == b.ptr_; }
    friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

private:
    template <class U>
    friend class Ref;
    T* ptr_ = nullptr;
    std::shared_ptr<const detail::Lifeline> life_;
};

class Component : public Object {
public:
    ~Component() override;

    GameObject* gameObject() const { return gameObject_; }
    Transform* transform() const;
    const std::string& name() const override;
    void SetName(std::string name) override;

    bool enabled() const { return enabled_; }
    // Runs OnEnable/OnDisable when the object is active in hierarchy and the flag changes.
    void SetEnabled(bool value);
    // enabled() and the object active in hierarchy (false once destroyed).
    bool isActiveAndEnabled() const;

    // Lower runs earlier in every phase. Read once, when the component is added.
    virtual int executionOrder() const { return 0; }

    // Callbacks, see the file comment. Public so tests may drive a component by hand.
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    // Engine-internal animation step between Update and LateUpdate.
    virtual void AnimationUpdate() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool paused) {}
    virtual void OnApplicationQuit() {}

    // Lookups forwarded to the GameObject.
    template <class T>
    T* GetComponent() const;
    template <class T>
    void GetComponents(std::vector<T*>& out) const;
    template <class T>
    T* GetComponentInParent(bool includeInactive = false) const;
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const;
    template <class T>
    void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const;

    // Coroutines and invokes on the World's scheduler, owned by this component. StartCoroutine on an
    // object that is not active in hierarchy logs an error and returns an empty handle (as the engine).
    RoutineHandle StartCoroutine(Routine routine);
    void StopCoroutine(RoutineHandle handle);
    void StopAllCoroutines();
    // Scaled game time, as the engine's Invoke. On a destroyed component these do nothing.
    void Invoke(std::string name, float delaySeconds, std::function<void()> fn);
    void InvokeRepeating(std::string name, float delaySeconds, float repeatRateSeconds, std::function<void()> fn);
    void CancelInvoke();
    void CancelInvoke(const std::string& name);
    bool IsInvoking(const std::string& name) const;

protected:
    // Components are made by GameObject::AddComponent, which sets gameObject() before the derived
    // constructor runs (so a constructor may use it). One constructed any other way (a test driving a
    // component by hand) has no GameObject: name() is empty, isActiveAndEnabled() false, SetEnabled
    // only flips the flag, StartCoroutine is refused; transform() and the lookups must not be used.
    Component();

private:
    friend class World;
    friend class GameObject;
    friend class Transform;

    GameObject* gameObject_ = nullptr;
    int order_ = 0;             // executionOrder() read at add
    std::int64_t addedFrame_ = 0;  // World frame index at add; Start waits for a later frame
    bool enabled_ = true;
    bool awoken_ = false;
    bool enabledState_ = false;  // OnEnable ran and OnDisable has not since
    bool started_ = false;
    bool destroying_ = false;    // Destroy began: no more callbacks, no re-entry
};

// Position, rotation and scale relative to the parent, and the hierarchy. Every GameObject has exactly
// one, created with it; it cannot be removed or destroyed alone. Per level the local-to-parent map is
//     p_parent = localRotation * Scale(localScale, p) + localPosition.
// Rotations are stored as given (callers pass unit quaternions).
// position() and rotation() are computed by walking the parent chain and the result is kept until a
// local value of this transform or of an ancestor changes, or the transform is re-parented; a read
// therefore returns bit for bit what the walk gives. Setting a local value to the bits it already has
// changes nothing and keeps the cached values of the subtree.
class Transform final : public Component {
public:
    Vector3 localPosition() const { return localPosition_; }
    Quaternion localRotation() const { return localRotation_; }
    Vector3 localScale() const { return localScale_; }
    void SetLocalPosition(Vector3 p) {
        if (detail::SameBits(localPosition_, p)) return;
        localPosition_ = p;
        Invalidate(kPositionCached);
    }
    void SetLocalRotation(Quaternion q) {
        if (detail::SameBits(localRotation_, q)) return;
        localRotation_ = q;
        InvalidateRotation();
    }
    void SetLocalScale(Vector3 s) {
        if (detail::SameBits(localScale_, s)) return;
        localScale_ = s;
        Invalidate(kPositionCached);
    }
    // Degrees, each in [0, 360).
    Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
    void SetLocalEulerAngles(Vector3 e) { SetLocalRotation(Quaternion::Euler(e)); }

    Vector3 position() const;
    Quaternion rotation() const;
    // Sets the world position: the local position becomes parent->InverseTransformPoint(p).
    void SetPosition(Vector3 p);
    // Sets the world rotation: local = Inverse(parent rotation) * q.
    void SetRotation(Quaternion q);
    Vector3 eulerAngles() const { return rotation().eulerAngles(); }
    void SetEulerAngles(Vector3 e) { SetRotation(Quaternion::Euler(e)); }
    // World rotation times +z, +y, +x.
    Vector3 forward() const { return rotation() * Vector3::forward(); }
    Vector3 up() const { return rotation() * Vector3::up(); }
    Vector3 right() const { return rotation() * Vector3::right(); }
    // Scale in the world rotation's frame: the diagonal of Inverse(R) * M, where M is the world linear
    // map and R the world rotation. Exact when no level combines a rotation with a non-uniform scale
    // below it; otherwise the shear part is dropped.
    Vector3 lossyScale() const;

    // Local point to world, applying every level up to the root.
    Vector3 TransformPoint(Vector3 p) const;
    // Exact inverse of TransformPoint (scale included). A zero scale component maps to 0.
    Vector3 InverseTransformPoint(Vector3 p) const;
    // Rotation only.
    Vector3 TransformDirection(Vector3 d) const { return rotation() * d; }
    Vector3 InverseTransformDirection(Vector3 d) const { return Quaternion::Inverse(rotation()) * d; }
    // Rotation and scale, no translation. Zero scale components map to 0 in the inverse.
    Vector3 TransformVector(Vector3 v) const;
    Vector3 InverseTransformVector(Vector3 v) const;
    // TRS of every level, root first.
    Matrix4x4 localToWorldMatrix() const;

    Transform* parent() const { return parent_; }
    // Topmost ancestor (itself for a root).
    Transform* root() const;
    // Re-parents at the end of the new parent's children (null: becomes the last root object).
    // worldPositionStays keeps the world position and rotation, and the lossy scale as far as a local
    // scale can represent it (componentwise old lossy / new parent lossy); false keeps the local values.
    // Refused with an error for this, a descendant, or a destroyed parent. The same parent: no change.
    // Activity follows the new parent (OnEnable/OnDisable as the subtree's active state changes).
    void SetParent(Transform* parent, bool worldPositionStays = true);
    int childCount() const { return static_cast<int>(children_.size()); }
    // Null (and an error) out of range.
    Transform* GetChild(int index) const;
    // Index among the parent's children, or among the World's roots for a root.
    int GetSiblingIndex() const;
    // Moves within the siblings; the index is clamped to [0, count - 1].
    void SetSiblingIndex(int index);
    void SetAsFirstSibling() { SetSiblingIndex(0); }
    void SetAsLastSibling();
    // Direct child by exact name, inactive ones included; "a/b" walks a path of direct children. Empty
    // name or path segment: null.
    Transform* Find(std::string_view path) const;
    // True for itself and for any descendant of `ancestor`. Null: false.
    bool IsChildOf(const Transform* ancestor) const;
    const std::vector<Transform*>& children() const { return children_; }

private:
    friend class GameObject;
    friend class World;
    Transform() = default;

    std::vector<Transform*>& siblings();

    // World-pose cache. cached_ holds a bit per value of this transform that is valid; staleSubtree_
    // holds a bit for a value that is invalid on this transform and on every descendant, so an
    // invalidation stops where the subtree is already stale and repeated writes down a rig cost O(1).
    // Caching a value clears that bit of staleSubtree_ on the transform and on all its ancestors.
    // A world value is made from the parent's cached one (the parent is cached first), as
    // parentRotation * local (+ parentPosition); below a scaled ancestor the position maps through
    // every level instead. unitScaleChain_ (valid with the position) says this transform and all its
    // ancestors have a local scale of exactly 1.
    static constexpr unsigned char kPositionCached = 1;
    static constexpr unsigned char kRotationCached = 2;
    void Invalidate(unsigned char what) {
        if ((staleSubtree_ & what) != what) InvalidateSubtree(what);
    }
    void InvalidateSubtree(unsigned char what);
    // A new local rotation: its own rotation and everything below; its own position stays.
    void InvalidateRotation();

    Vector3 localPosition_{};
    Quaternion localRotation_{};
    Vector3 localScale_{1.0f, 1.0f, 1.0f};
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
    mutable Vector3 worldPosition_{};
    mutable Quaternion worldRotation_{};
    mutable unsigned char cached_ = 0;
    mutable bool unitScaleChain_ = true;
    mutable unsigned char staleSubtree_ = kPositionCached | kRotationCached;
};

class GameObject final : public Object {
public:
    ~GameObject() override;

    // New active object with a Transform, under `parent` (null: a root, last in root order) with
    // identity local pose. Needs a live World; without one logs an error and returns null. A destroyed
    // parent is refused with an error and the object is made a root instead.
    static GameObject* Create(std::string name, Transform* parent = nullptr);
    // First object in creation order that is active in hierarchy with exactly this name; null if none.
    static GameObject* Find(std::string_view name);

    Transform* transform() const { return transform_; }
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool value);
    // 0..31; other values log an error and are ignored.
    int layer() const { return layer_; }
    void SetLayer(int layer);
    // Default "Untagged".
    const std::string& tag() const { return tag_; }
    void SetTag(std::string tag) { tag_ = std::move(tag); }
    bool CompareTag(std::string_view tag) const { return tag_ == tag; }

    // Constructs T(args...) on this object. On an object active in hierarchy its Awake and (if enabled)
    // OnEnable run before this returns. T must derive from Component and not be Transform. On a
    // destroyed object: logs an error and returns null without constructing. An exception from T's
    // constructor propagates to the caller and nothing is added.
    template <class T, class... Args>
    T* AddComponent(Args&&... args);
    // First component (in add order, the Transform first) that is a T; null if none.
    template <class T>
    T* GetComponent() const;
    // Clears `out`, then appends every T on this object in add order.
    template <class T>
    void GetComponents(std::vector<T*>& out) const;
    // This object, then its ancestors; objects not active in hierarchy are skipped unless
    // includeInactive.
    template <class T>
    T* GetComponentInParent(bool includeInactive = false) const;
    // This object and its descendants in pre-order; objects not active in hierarchy are skipped unless
    // includeInactive.
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const;
    // Clears `out`, then collects in pre-order as above.
    template <class T>
    void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const;

    // Every component on the object in add order, the Transform first.
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    World* world() const { return world_; }

private:
    friend class World;
    friend class Object;
    friend class Component;
    friend class Transform;
    GameObject(World* world, std::string name);

    // Sets the owner seen by Component's constructor for the duration of a construction.
    struct ConstructionScope {
        explicit ConstructionScope(GameObject* owner);
        ~ConstructionScope();
        GameObject* previous;
    };
    static GameObject*& constructingOwner();
    void Attach(std::unique_ptr<Component> component);

    World* world_;
    Transform* transform_ = nullptr;
    std::vector<std::unique_ptr<Component>> components_;
    std::string tag_ = "Untagged";
    int layer_ = 0;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool destroying_ = false;
    bool keepOnLoad_ = false;  // roots only: survives scene loads
};

// Pre-order walk of `root` and all its descendants (root first, children in sibling order), inactive
// objects included. fn(Transform*) must not re-parent or destroy objects in the walked subtree.
template <class Fn>
void ForEachInHierarchy(Transform* root, Fn&& fn) {
    if (root == nullptr) return;
    fn(root);
    for (Transform* child : root->children()) ForEachInHierarchy(child, fn);
}

// First transform in pre-order (root included, inactive included) for which pred(Transform*) is true.
template <class Pred>
Transform* FindFirstInHierarchy(Transform* root, Pred&& pred) {
    if (root == nullptr) return nullptr;
    if (pred(root)) return root;
    for (Transform* child : root->children()) {
        if (Transform* found = FindFirstInHierarchy(child, pred)) return found;
    }
    return nullptr;
}

// First transform in pre-order whose name is exactly `name`, `root` itself included, inactive included.
Transform* FindInDescendants(Transform* root, std::string_view name);

// ---- template definitions ----

namespace detail {
// True when `c` is an object's Transform and T is not Transform or one of its bases: such a component
// cannot be a T (Transform is final and only objects own one), so the scene-wide searches, which meet
// every bone of every rig, skip the dynamic_cast that would fail.
template <class T>
bool CannotBe(const Component* c) {
    if constexpr (std::is_base_of_v<T, Transform>) {
        return false;
    } else {
        return static_cast<const Component*>(c->gameObject()->transform()) == c;
    }
}
}  // namespace detail

template <class T>
T* Object::FindObjectOfType(bool includeInactive) {
    static_assert(std::is_base_of_v<Component, T>, "FindObjectOfType looks up components");
    struct Memo {
        std::uint64_t stamp = 0;
        T* found = nullptr;
    };
    static Memo memo[2];  // [includeInactive]
    Memo& m = memo[includeInactive ? 1 : 0];
    if (m.stamp == detail::sceneStamp) return m.found;
    T* found = nullptr;
    for (Component* c : AllComponents()) {
        if (!includeInactive && !c->gameObject()->activeInHierarchy()) continue;
        if (detail::CannotBe<T>(c)) continue;
        if (T* t = dynamic_cast<T*>(c)) {
            found = t;
            break;
        }
    }
    m.stamp = detail::sceneStamp;
    m.found = found;
    return found;
}

template <class T>
void Object::FindObjectsOfType(std::vector<T*>& out, bool includeInactive) {
    static_assert(std::is_base_of_v<Component, T>, "FindObjectsOfType looks up components");
    out.clear();
    for (Component* c : AllComponents()) {
        if (!includeInactive && !c->gameObject()->activeInHierarchy()) continue;
        if (detail::CannotBe<T>(c)) continue;
        if (T* t = dynamic_cast<T*>(c)) out.push_back(t);
    }
}

template <class T, class... Args>
T* GameObject::AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a Component type");
    static_assert(!std::is_same_v<T, Transform>, "every GameObject already has its Transform");
    if (destroying_ || !alive()) {
        Log::Error("AddComponent on a destroyed GameObject", this);
        return nullptr;
    }
    std::unique_ptr<T> made;
    {
        ConstructionScope scope(this);
        made.reset(new T(std::forward<Args>(args)...));
    }
    T* raw = made.get();
    Attach(std::move(made));
    return raw;
}

template <class T>
T* GameObject::GetComponent() const {
    for (const auto& c : components_) {
        if (c->destroying_) continue;
        if (T* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
}

template <class T>
void GameObject::GetComponents(std::vector<T*>& out) const {
    out.clear();
    for (const auto& c : components_) {
        if (c->destroying_) continue;
        if (T* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    }
}

template <class T>
T* GameObject::GetComponentInParent(bool includeInactive) const {
    for (const Transform* t = transform_; t != nullptr; t = t->parent()) {
        const GameObject* go = t->gameObject();
        if (!includeInactive && !go->activeInHierarchy()) continue;
        if (T* found = go->GetComponent<T>()) return found;
    }
    return nullptr;
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
    T* found = nullptr;
    FindFirstInHierarchy(transform_, [&](Transform* t) {
        const GameObject* go = t->gameObject();
        if (!includeInactive && !go->activeInHierarchy()) return false;
        found = go->GetComponent<T>();
        return found != nullptr;
    });
    return found;
}

template <class T>
void GameObject::GetComponentsInChildren(std::vector<T*>& out, bool includeInactive) const {
    out.clear();
    ForEachInHierarchy(transform_, [&](Transform* t) {
        const GameObject* go = t->gameObject();
        if (!includeInactive && !go->activeInHierarchy()) return;
        for (const auto& c : go->components_) {
            if (c->destroying_) continue;
            if (T* found = dynamic_cast<T*>(c.get())) out.push_back(found);
        }
    });
}

template <class T>
T* Component::GetComponent() const {
    return gameObject_->GetComponent<T>();
}
template <class T>
void Component::GetComponents(std::vector<T*>& out) const {
    gameObject_->GetComponents<T>(out);
}
template <class T>
T* Component::GetComponentInParent(bool includeInactive) const {
    return gameObject_->GetComponentInParent<T>(includeInactive);
}
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
    return gameObject_->GetComponentInChildren<T>(includeInactive);
}
template <class T>
void Component::GetComponentsInChildren(std::vector<T*>& out, bool includeInactive) const {
    gameObject_->GetComponentsInChildren<T>(out, includeInactive);
}

}  // namespace engine

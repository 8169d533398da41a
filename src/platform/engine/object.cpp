/*
 * Gives objects their identity and lifetime flag, delivers component callbacks, and keeps the
 * transform hierarchy. Creation, destruction, activation and timed calls are handed to the World,
 * whose lists and scheduler are shared by its objects. A component learns its owner while being
 * constructed, is then attached and registered, and gets Awake and OnEnable at once if the object
 * is active. Transforms treat the local pose as the truth and cache world position and rotation on
 * first read, so a change to a local pose or a parent link must invalidate the affected subtree.
 */
#include "platform/engine/object.hpp"

#include <algorithm>
#include <atomic>

#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace engine {

namespace {

// Atomic, so objects built on different threads still get distinct ids; relaxed order is enough
// because no other data is published through the counter.
std::atomic<int> g_nextInstanceId{1};

// Componentwise a / s, with 0 where s is 0 (a collapsed axis has no inverse; 0 keeps results finite).
Vector3 DivideScale(Vector3 a, Vector3 s) {
    // For example (6, 5, 2) divided by (2, 0, 1) gives (3, 0, 2).
    return {s.x != 0.0f ? a.x / s.x : 0.0f, s.y != 0.0f ? a.y / s.y : 0.0f, s.z != 0.0f ? a.z / s.z : 0.0f};
}

}  // namespace

// ---- Object ----

Object::Object(std::string name)
    : instanceId_(g_nextInstanceId.fetch_add(1, std::memory_order_relaxed)),
      name_(std::move(name)),
      lifeline_(std::make_shared<detail::Lifeline>()) {}

// The lifeline is shared, so a holder can still read the flag after the object's own memory is
// gone.
Object::~Object() { lifeline_->alive = false; }

// Returns a reference to the World's own list, not a snapshot, so it can change under a caller
// that adds components while looping. The static empty list keeps the reference valid when there
// is no World.
const std::vector<Component*>& Object::AllComponents() {
    static const std::vector<Component*> kNone;
    World* world = World::current();
    return world != nullptr ? world->components_ : kNone;
}

// Null and already dead objects are ignored, so repeated calls are harmless. The runtime type
// decides whether a whole object or a single component goes.
void Object::Destroy(Object* object) {
    if (object == nullptr || !object->alive()) return;
    if (auto* go = dynamic_cast<GameObject*>(object)) {
        go->world_->DestroyGameObject(go);
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        c->gameObject()->world()->DestroyComponent(c);
    }
}

void Object::DontDestroyOnLoad(GameObject* object) {
    if (object == nullptr || !object->alive()) return;
    // Only a root's flag counts: SetParent reads it from the root and clears it on an object that
    // joins a parent.
    if (object->transform_->parent() != nullptr) {
        Log::Warning("DontDestroyOnLoad only works for root GameObjects", object);
        return;
    }
    object->keepOnLoad_ = true;
}

// ---- Component ----

Component::Component() : Object(std::string()), gameObject_(GameObject::constructingOwner()) {}

Component::~Component() = default;

// Needs an owner; there is no null check here, unlike in the name and scheduler methods.
Transform* Component::transform() const { return gameObject_->transform_; }

const std::string& Component::name() const { return gameObject_ != nullptr ? gameObject_->name() : Object::name(); }

void Component::SetName(std::string name) {
    if (gameObject_ != nullptr) gameObject_->SetName(std::move(name));
}

bool Component::isActiveAndEnabled() const {
    return enabled_ && alive() && gameObject_ != nullptr && gameObject_->activeInHierarchy_;
}

// enabled_ is the requested state, enabledState_ tells whether OnEnable was the last callback
// delivered. Keeping both pairs the callbacks: each OnDisable here follows an OnEnable, and
// neither is sent twice in a row.
void Component::SetEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    if (destroying_ || gameObject_ == nullptr || !gameObject_->activeInHierarchy_) return;
    if (value) {
        if (!enabledState_) {
            // Set before the callback, so an OnEnable that calls SetEnabled(false) finds the state
            // true and gets its OnDisable.
            enabledState_ = true;
            World::Guard(this, &Component::OnEnable);
        }
    } else if (enabledState_) {
        enabledState_ = false;
        World::Guard(this, &Component::OnDisable);
    }
}

RoutineHandle Component::StartCoroutine(Routine routine) {
    // enabled_ is not tested: a disabled component on an active object may still start coroutines.
    // A refusal returns an empty handle.
    if (destroying_ || !alive() || gameObject_ == nullptr || !gameObject_->activeInHierarchy_) {
        Log::Error("Coroutine couldn't be started because the game object '" + name() + "' is inactive", this);
        return {};
    }
    return gameObject_->world_->scheduler().Start(this, std::move(routine), this);
}

void Component::StopCoroutine(RoutineHandle handle) {
    if (gameObject_ != nullptr) gameObject_->world_->scheduler().Stop(handle);
}

void Component::StopAllCoroutines() {
    if (gameObject_ != nullptr) gameObject_->world_->scheduler().StopAll(this);
}

void Component::Invoke(std::string name, float delaySeconds, std::function<void()> fn) {
    // Unlike StartCoroutine, this accepts an inactive object, and a destroyed component is turned
    // away without a log entry.
    if (destroying_ || !alive() || gameObject_ == nullptr) return;
    gameObject_->world_->scheduler().Invoke(this, std::move(name), delaySeconds, std::move(fn), this);
}

void Component::InvokeRepeating(std::string name, float delaySeconds, float repeatRateSeconds,
                                std::function<void()> fn) {
    if (destroying_ || !alive() || gameObject_ == nullptr) return;
    gameObject_->world_->scheduler().InvokeRepeating(this, std::move(name), delaySeconds, repeatRateSeconds,
                                                     std::move(fn), this);
}

void Component::CancelInvoke() {
    // Cancelling does not test destroying_, so it still works while the component is being torn
    // down. Calls are keyed by component, so those of others stay scheduled.
    if (gameObject_ != nullptr) gameObject_->world_->scheduler().CancelInvoke(this);
}

void Component::CancelInvoke(const std::string& name) {
    if (gameObject_ != nullptr) gameObject_->world_->scheduler().CancelInvoke(this, name);
}

bool Component::IsInvoking(const std::string& name) const {
    return gameObject_ != nullptr && gameObject_->world_->scheduler().IsInvoking(this, name);
}

// ---- GameObject ----

GameObject::GameObject(World* world, std::string name) : Object(std::move(name)), world_(world) {}

GameObject::~GameObject() {
    // Newest first, the Transform last, while the object's own members are still intact.
    while (!components_.empty()) components_.pop_back();
}

// The per-thread slot from which Component's constructor takes its owner, so gameObject() already
// works inside derived constructors. Returned by reference so that ConstructionScope can write it.
GameObject*& GameObject::constructingOwner() {
    thread_local GameObject* owner = nullptr;
    return owner;
}

GameObject::ConstructionScope::ConstructionScope(GameObject* owner) : previous(constructingOwner()) {
    constructingOwner() = owner;
}

// Restoring the saved owner lets constructions nest: if a component's constructor creates another
// object, the outer owner is back afterwards. As a destructor it also runs when a constructor
// throws.
GameObject::ConstructionScope::~ConstructionScope() { constructingOwner() = previous; }

GameObject* GameObject::Create(std::string name, Transform* parent) {
    World* world = World::current();
    if (world == nullptr) {
        Log::Error("GameObject::Create needs a live World");
        return nullptr;
    }
    return world->NewGameObject(std::move(name), parent);
}

GameObject* GameObject::Find(std::string_view name) {
    World* world = World::current();
    if (world == nullptr) return nullptr;
    // The first match in the World's list order wins; objects inactive themselves or through a
    // parent are skipped.
    for (GameObject* go : world->objects_) {
        if (go->alive() && go->activeInHierarchy_ && go->name() == name) return go;
    }
    return nullptr;
}

void GameObject::SetActive(bool value) {
    if (activeSelf_ == value) return;
    activeSelf_ = value;
    // An object being destroyed keeps the new flag but triggers no further activation changes.
    if (destroying_) return;
    world_->RefreshActive(this);
}

void GameObject::SetLayer(int layer) {
    if (layer < 0 || layer > 31) {
        Log::Error("A layer must be in 0..31", this);
        return;
    }
    layer_ = layer;
}

// Takes ownership, fills in the component's fields and registers it before any callback, so Awake
// sees a fully attached component. On an inactive object no callback runs here and awoken_ is left
// unset.
void GameObject::Attach(std::unique_ptr<Component> component) {
    Component* c = component.get();
    c->gameObject_ = this;
    c->order_ = c->executionOrder();
    c->addedFrame_ = world_->frame_;
    components_.push_back(std::move(component));
    world_->RegisterComponent(c);
    if (!activeInHierarchy_) return;
    c->awoken_ = true;
    World::Guard(c, &Component::Awake);
    // Awake may have destroyed, disabled or deactivated the component, or toggled it so that
    // SetEnabled already delivered OnEnable; each case must skip the call below. c is read after
    // Awake, so destruction must not free a component immediately.
    if (c->destroying_ || !activeInHierarchy_ || !c->enabled_ || c->enabledState_) return;
    c->enabledState_ = true;
    World::Guard(c, &Component::OnEnable);
}

// ---- Transform ----

Vector3 Transform::position() const {
    if ((cached_ & kPositionCached) != 0) return worldPosition_;
    // Invalidation sets this bit to mark the subtree as stale; it must be cleared before a fresh
    // value is cached, or the mark would be wrong.
    staleSubtree_ &= static_cast<unsigned char>(~kPositionCached);
    Vector3 p = localPosition_;
    bool unitScale = true;
    if (parent_ != nullptr) {
        // The parent's pose, cached on the way, so siblings and children reuse it.
        const Vector3 parentPosition = parent_->position();
        // Read only after parent_->position(), which is what brings the parent's flag up to date.
        unitScale = parent_->unitScaleChain_;
        if (unitScale) {
            // With no scaling above, the parent's rotation and position describe its whole
            // mapping. A parent at (10, 0, 0) turned 180 degrees about Y puts a child at local (1,
            // 0, 0) at (9, 0, 0).
            p = parent_->rotation() * p + parentPosition;
        } else {
            // A scaled ancestor: map through every level's scale and rotation in turn.
            for (const Transform* t = parent_; t != nullptr; t = t->parent_)
                p = t->localRotation_ * Vector3::Scale(t->localScale_, p) + t->localPosition_;
        }
    }
    // Exact comparison is enough: a scale of 0.9999 merely sends the children down the slower
    // path.
    unitScaleChain_ = unitScale && localScale_.x == 1.0f && localScale_.y == 1.0f && localScale_.z == 1.0f;
    worldPosition_ = p;
    cached_ |= kPositionCached;
    return p;
}

Quaternion Transform::rotation() const {
    if ((cached_ & kRotationCached) != 0) return worldRotation_;
    staleSubtree_ &= static_cast<unsigned char>(~kRotationCached);
    // Parent on the left, so the local rotation applies first. Scale plays no part.
    const Quaternion q = parent_ != nullptr ? parent_->rotation() * localRotation_ : localRotation_;
    worldRotation_ = q;
    cached_ |= kRotationCached;
    return q;
}

// Drops only the values named in what, here and below.
void Transform::InvalidateSubtree(unsigned char what) {
    cached_ &= static_cast<unsigned char>(~what);
    staleSubtree_ |= what;
    for (Transform* child : children_) child->Invalidate(what);
}

// Turning a transform does not move its own origin, so its cached position stays; its children
// swing around it and lose both values.
void Transform::InvalidateRotation() {
    cached_ &= static_cast<unsigned char>(~kRotationCached);
    staleSubtree_ |= kRotationCached;
    for (Transform* child : children_) child->Invalidate(kPositionCached | kRotationCached);
}

// Goes through the parent's inverse, so on an axis where an ancestor's scale is 0 the requested
// coordinate cannot be reached and the local one becomes 0.
void Transform::SetPosition(Vector3 p) { SetLocalPosition(parent_ != nullptr ? parent_->InverseTransformPoint(p) : p); }

void Transform::SetRotation(Quaternion q) {
    // Solves parent rotation * local = q for the local rotation.
    SetLocalRotation(parent_ != nullptr ? Quaternion::Inverse(parent_->rotation()) * q : q);
}

Vector3 Transform::lossyScale() const {
    // Column j of the world linear map is TransformVector(e_j); expressed in the world rotation's frame,
    // its j-th component is the scale along that axis.
    const Quaternion inv = Quaternion::Inverse(rotation());
    // Only the diagonal is kept, so shear from rotated children of unevenly scaled parents is
    // lost. Unrotated, a parent scale of (2, 1, 1) and a local scale of (3, 1, 1) give (6, 1, 1).
    return {(inv * TransformVector(Vector3::right())).x, (inv * TransformVector(Vector3::up())).y,
            (inv * TransformVector(Vector3::forward())).z};
}

Vector3 Transform::TransformPoint(Vector3 p) const {
    for (const Transform* t = this; t != nullptr; t = t->parent_) {
        // Scale, then rotate, then move, from this level up to the root. Scale 2 at position (1,
        // 0, 0) without rotation takes (3, 0, 0) to (7, 0, 0).
        p = t->localRotation_ * Vector3::Scale(t->localScale_, p) + t->localPosition_;
    }
    return p;
}

Vector3 Transform::InverseTransformPoint(Vector3 p) const {
    // Recursing first undoes the root's step before the nearer ones, the exact reverse of
    // TransformPoint: (7, 0, 0) goes back to (3, 0, 0). An axis with scale 0 comes back as 0.
    if (parent_ != nullptr) p = parent_->InverseTransformPoint(p);
    return DivideScale(Quaternion::Inverse(localRotation_) * (p - localPosition_), localScale_);
}

Vector3 Transform::TransformVector(Vector3 v) const {
    // No translation is added, so offsets and directions do not depend on where the transform is;
    // scale still changes their length.
    for (const Transform* t = this; t != nullptr; t = t->parent_) v = t->localRotation_ * Vector3::Scale(t->localScale_, v);
    return v;
}

Vector3 Transform::InverseTransformVector(Vector3 v) const {
    if (parent_ != nullptr) v = parent_->InverseTransformVector(v);
    return DivideScale(Quaternion::Inverse(localRotation_) * v, localScale_);
}

// Built anew on each call by walking to the root, with parents multiplied on the left. Unlike
// position, rotation and lossyScale together, the matrix keeps shear.
Matrix4x4 Transform::localToWorldMatrix() const {
    Matrix4x4 m = Matrix4x4::TRS(localPosition_, localRotation_, localScale_);
    for (const Transform* t = parent_; t != nullptr; t = t->parent_) {
        m = Matrix4x4::TRS(t->localPosition_, t->localRotation_, t->localScale_) * m;
    }
    return m;
}

Transform* Transform::root() const {
    const Transform* t = this;
    while (t->parent_ != nullptr) t = t->parent_;
    return const_cast<Transform*>(t);
}

// The list that holds this transform under its current parent_, so the result changes as soon as
// parent_ does.
std::vector<Transform*>& Transform::siblings() {
    return parent_ != nullptr ? parent_->children_ : gameObject_->world_->roots_;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    if (parent == parent_) return;
    if (gameObject_->destroying_) {
        Log::Error("SetParent on a destroyed object", this);
        return;
    }
    if (parent != nullptr) {
        // IsChildOf counts the transform itself, so this also refuses self-parenting. A cycle
        // would make the walks to the root endless.
        if (parent->IsChildOf(this)) {
            Log::Error("SetParent: cannot parent a transform under itself or one of its descendants", this);
            return;
        }
        if (!parent->alive() || parent->gameObject_->destroying_) {
            Log::Error("SetParent: the new parent is destroyed", this);
            return;
        }
    }
    // The world pose and the old root's flag have to be read before the links change; afterwards
    // they would describe the new chain.
    const Vector3 worldPos = position();
    const Quaternion worldRot = rotation();
    const Vector3 worldScale = worldPositionStays ? lossyScale() : Vector3::one();
    const bool keep = root()->gameObject_->keepOnLoad_;

    std::vector<Transform*>& from = siblings();
    // Relies on the transform being in its sibling list, since erasing the end iterator is
    // undefined.
    from.erase(std::find(from.begin(), from.end(), this));
    parent_ = parent;
    siblings().push_back(this);
    // A root's scene membership: joining a parent adopts the parent's; leaving keeps the old root's.
    gameObject_->keepOnLoad_ = parent == nullptr && keep;

    // When false, the local values stay as they are and the object moves with its new parent.
    if (worldPositionStays) {
        if (parent == nullptr) {
            localPosition_ = worldPos;
            localRotation_ = worldRot;
            localScale_ = worldScale;
        } else {
            localPosition_ = parent->InverseTransformPoint(worldPos);
            localRotation_ = Quaternion::Inverse(parent->rotation()) * worldRot;
            // A world scale of 6 under a parent scale of 2 becomes a local 3.
            localScale_ = DivideScale(worldScale, parent->lossyScale());
        }
    }
    // The chain above changed: every world value of the subtree may have.
    Invalidate(kPositionCached | kRotationCached);
    // Comes last, so whatever the refresh runs sees the finished links and pose.
    gameObject_->world_->RefreshActive(gameObject_);
}

Transform* Transform::GetChild(int index) const {
    if (index < 0 || index >= childCount()) {
        Log::Error("Transform child index out of range", this);
        return nullptr;
    }
    return children_[static_cast<std::size_t>(index)];
}

int Transform::GetSiblingIndex() const {
    auto& list = const_cast<Transform*>(this)->siblings();
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void Transform::SetSiblingIndex(int index) {
    std::vector<Transform*>& list = siblings();
    const int count = static_cast<int>(list.size());
    // Out-of-range indices are clamped to the ends of the list.
    index = index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
    auto it = std::find(list.begin(), list.end(), this);
    const int current = static_cast<int>(it - list.begin());
    if (current == index) return;
    list.erase(it);
    // index is the final place, counted after the removal: moving A to 2 in A B C D leaves B C D,
    // then B C A D.
    list.insert(list.begin() + index, this);
}

void Transform::SetAsLastSibling() { SetSiblingIndex(static_cast<int>(siblings().size()) - 1); }

// Follows a slash-separated path through direct children, taking the first child of each name
// without backtracking: if only the second of two children named Arm has a Hand, Arm/Hand yields
// null. Inactive children are found too.
Transform* Transform::Find(std::string_view path) const {
    if (path.empty()) return nullptr;
    const Transform* current = this;
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // Also rejects a leading, trailing or doubled slash.
        if (segment.empty()) return nullptr;
        const Transform* next = nullptr;
        for (const Transform* child : current->children_) {
            if (child->name() == segment) {
                next = child;
                break;
            }
        }
        if (next == nullptr) return nullptr;
        current = next;
        if (slash == std::string_view::npos) return const_cast<Transform*>(current);
        path.remove_prefix(slash + 1);
    }
}

// A transform counts as its own child here, and a null ancestor gives false.
bool Transform::IsChildOf(const Transform* ancestor) const {
    if (ancestor == nullptr) return false;
    for (const Transform* t = this; t != nullptr; t = t->parent_) {
        if (t == ancestor) return true;
    }
    return false;
}

Transform* FindInDescendants(Transform* root, std::string_view name) {
    // The whole name is compared, so a slash is an ordinary character here, unlike in
    // Transform::Find.
    return FindFirstInHierarchy(root, [name](Transform* t) { return t->name() == name; });
}

}  // namespace engine

#pragma once
// Containers of the tracked-rig solver (AvatarBody2 and its companion AvatarFingers), made so that the
// per-frame solve does not touch the heap:
// - HumanBoneMap<T>: humanoid bone -> T, one slot per bone 0..54 (the rotation and position tables);
// - BoneNameTable: bone name -> humanoid bone, the name cache behind every name lookup;
// - RingQueue<T>: a FIFO with storage reserved up front (landmark windows, validity histories).
// Main thread only, like their owners.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {

// Map from humanoid bone to T without allocation. LastBone (and any value outside 0..54) is never
// stored: Set refuses it and every lookup misses it.
template <class T>
class HumanBoneMap {
public:
    bool Contains(engine::HumanBodyBones bone) const {
        return engine::IsHumanBone(bone) && present_[engine::ToIndex(bone)];
    }
    // The entry, or null when the bone has none.
    const T* Find(engine::HumanBodyBones bone) const {
        return Contains(bone) ? &values_[engine::ToIndex(bone)] : nullptr;
    }
    T* Find(engine::HumanBodyBones bone) { return Contains(bone) ? &values_[engine::ToIndex(bone)] : nullptr; }
    bool TryGetValue(engine::HumanBodyBones bone, T& value) const {
        const T* found = Find(bone);
        if (found == nullptr) return false;
        value = *found;
        return true;
    }
    // Adds the entry or replaces it. False (and no change) for a bone outside 0..54.
    bool Set(engine::HumanBodyBones bone, const T& value) {
        if (!engine::IsHumanBone(bone)) return false;
        const int i = engine::ToIndex(bone);
        if (!present_[i]) ++count_;
        present_[i] = true;
        values_[i] = value;
        return true;
    }
    bool Remove(engine::HumanBodyBones bone) {
        if (!Contains(bone)) return false;
        present_[engine::ToIndex(bone)] = false;
        values_[engine::ToIndex(bone)] = T{};
        --count_;
        return true;
    }
    void Clear() {
        present_.fill(false);
        values_.fill(T{});
        count_ = 0;
    }
    int Count() const { return count_; }
    // fn(bone, value) for every entry, in ascending bone number.
    template <class Fn>
    void ForEach(Fn&& fn) const {
        for (int i = 0; i < engine::kHumanBoneCount; ++i)
            if (present_[i]) fn(static_cast<engine::HumanBodyBones>(i), values_[i]);
    }

private:
    std::array<T, engine::kHumanBoneCount> values_{};
    std::array<bool, engine::kHumanBoneCount> present_{};
    int count_ = 0;
};

using BoneRotationTable = HumanBoneMap<engine::Quaternion>;
using BonePositionTable = HumanBoneMap<engine::Vector3>;

// Bone names seen so far and the bone each one names. A name that is no humanoid bone name (exact,
// case-sensitive, as "LeftUpperArm") is kept too, mapped to LastBone, so it fails again from the cache.
// Lookups take a string_view and do not allocate; only a name seen for the first time is inserted.
class BoneNameTable {
public:
    // The name's bone: from the cache, else parsed and then cached (LastBone when it is no bone name).
    // True when the bone is a real bone.
    bool TryResolve(std::string_view name, engine::HumanBodyBones& bone) {
        auto it = names_.find(name);
        if (it == names_.end()) {
            engine::HumanBodyBones parsed = engine::HumanBodyBones::LastBone;
            engine::TryParseHumanBodyBones(name, parsed);
            it = names_.emplace(std::string(name), parsed).first;
            if (engine::IsHumanBone(parsed)) named_[engine::ToIndex(parsed)] = true;
        }
        bone = it->second;
        return engine::IsHumanBone(bone);
    }
    // Adds name -> bone when the name is not there yet; an existing entry is kept. Returns whether it
    // was added.
    bool Add(std::string_view name, engine::HumanBodyBones bone) {
        if (names_.find(name) != names_.end()) return false;
        names_.emplace(std::string(name), bone);
        if (engine::IsHumanBone(bone)) named_[engine::ToIndex(bone)] = true;
        return true;
    }
    bool Contains(std::string_view name) const { return names_.find(name) != names_.end(); }
    // The cached bone of a name; LastBone when the name is not cached. Never inserts.
    engine::HumanBodyBones Find(std::string_view name) const {
        auto it = names_.find(name);
        return it == names_.end() ? engine::HumanBodyBones::LastBone : it->second;
    }
    // Whether some cached name maps to this bone.
    bool HasBone(engine::HumanBodyBones bone) const {
        return engine::IsHumanBone(bone) && named_[engine::ToIndex(bone)];
    }
    int Count() const { return static_cast<int>(names_.size()); }
    void Clear() {
        names_.clear();
        named_.fill(false);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, engine::HumanBodyBones, Hash, std::equal_to<>> names_;
    std::array<bool, engine::kHumanBoneCount> named_{};
};

// FIFO over a ring buffer. Reset reserves the storage; Push beyond it grows the ring (an allocation,
// only when an owner lengthens its window at run time). Index 0 is the oldest element.
template <class T>
class RingQueue {
public:
    // Empties the queue and makes room for `capacity` elements (at least 1).
    void Reset(int capacity) {
        ring_.assign(static_cast<std::size_t>(capacity < 1 ? 1 : capacity), T{});
        head_ = count_ = 0;
    }
    void Clear() { head_ = count_ = 0; }
    int Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    int Capacity() const { return static_cast<int>(ring_.size()); }
    void Push(const T& value) {
        if (count_ == Capacity()) Grow();
        ring_[Slot(count_)] = value;
        ++count_;
    }
    // Removes and returns the oldest element; T{} when empty.
    T PopFront() {
        if (count_ == 0) return T{};
        T value = ring_[Slot(0)];
        head_ = (head_ + 1) % Capacity();
        --count_;
        return value;
    }
    // The i-th element from the oldest (0 <= i < Count()).
    T operator[](int i) const { return ring_[Slot(i)]; }

private:
    std::size_t Slot(int i) const { return static_cast<std::size_t>((head_ + i) % Capacity()); }
    void Grow() {
        std::vector<T> grown(static_cast<std::size_t>(Capacity() * 2 + 1));
        for (int i = 0; i < count_; ++i) grown[static_cast<std::size_t>(i)] = (*this)[i];
        ring_.swap(grown);
        head_ = 0;
    }

    std::vector<T> ring_ = std::vector<T>(1);
    int head_ = 0;
    int count_ = 0;
};

using LandmarkWindow = RingQueue<engine::Vector3>;
// Validity flags of recent hand samples (true = valid).
using FlagQueue = RingQueue<bool>;

}  // namespace Tolvane

#pragma once
// Avatars built from data for the retargeting and offset tests: the shipped default avatar's data,
// changed by hand (longer limbs, rest rotations in the file, an upper chest, bones left unmapped), then
// instanced. Rest changes keep every other node's world pose, so only the changed node's axes differ.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_test_support.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/world.hpp"

namespace rigfixture {

using engine::AvatarAssetData;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// The default avatar's data without its meshes (node indices may change below; nothing here draws).
inline AvatarAssetData DefaultData() {
    auto prefab = engine::AvatarPrefab::Default();
    EXPECT_NE(prefab, nullptr);
    AvatarAssetData data = prefab->data();
    data.meshes.clear();
    return data;
}

inline int Node(const AvatarAssetData& data, std::string_view name) {
    const int i = data.FindNode(name);
    EXPECT_GE(i, 0) << name;
    return i;
}

// Multiplies the local positions of the named nodes (their offsets from their parents) by `factor`.
inline void Lengthen(AvatarAssetData& data, std::initializer_list<std::string_view> nodes, float factor) {
    for (std::string_view n : nodes) data.nodes[Node(data, n)].localPosition *= factor;
}

// Gives the named node (whose rest rotation is identity) the rest rotation q and moves its children
// into the turned frame, so their world poses stay as they were.
inline void TurnRest(AvatarAssetData& data, std::string_view name, Quaternion q) {
    const int node = Node(data, name);
    data.nodes[node].localRotation = q;
    const Quaternion inv = Quaternion::Inverse(q);
    for (auto& child : data.nodes) {
        if (child.parent != node) continue;
        child.localPosition = humanoidtest::Rotate(inv, child.localPosition);
        child.localRotation = humanoidtest::Mul(inv, child.localRotation);
    }
}

// Inserts an "upper_chest" node `height` above the chest, maps it as the upper chest and hangs the neck
// and both shoulders from it (their world positions unchanged).
inline void AddUpperChest(AvatarAssetData& data, float height) {
    const int chest = Node(data, "chest");
    engine::AvatarNodeData upper;
    upper.name = "upper_chest";
    upper.parent = chest;
    upper.localPosition = {0.0f, height, 0.0f};
    const int at = chest + 1;
    for (auto& n : data.nodes)
        if (n.parent >= at) ++n.parent;
    for (int& h : data.humanoid)
        if (h >= at) ++h;
    data.nodes.insert(data.nodes.begin() + at, upper);
    data.humanoid[engine::ToIndex(HumanBodyBones::UpperChest)] = at;
    for (std::string_view n : {"neck", "shoulder.L", "shoulder.R"}) {
        auto& node = data.nodes[Node(data, n)];
        node.parent = at;
        node.localPosition.y -= height;
    }
}

inline void Unmap(AvatarAssetData& data, std::initializer_list<HumanBodyBones> bones) {
    for (HumanBodyBones b : bones) data.humanoid[engine::ToIndex(b)] = -1;
}

// Instances data as a root object `name`; keeps the prefabs alive for the test's lifetime.
class Rigs {
public:
    engine::GameObject* Make(AvatarAssetData data, std::string name) {
        auto prefab = engine::AvatarPrefab::Create(std::move(data));
        EXPECT_NE(prefab, nullptr) << name;
        if (prefab == nullptr) return nullptr;
        prefabs_.push_back(prefab);
        return prefab->Instantiate(std::move(name));
    }

private:
    std::vector<std::shared_ptr<const engine::AvatarPrefab>> prefabs_;
};

inline engine::Transform* Bone(engine::GameObject* rig, HumanBodyBones b) {
    return rig->GetComponent<engine::Animator>()->GetBoneTransform(b);
}

// Steps one frame; success when an error with exactly this text was logged in it.
inline ::testing::AssertionResult StepLogsError(engine::World& world, std::string_view text) {
    engine::LogCapture log;
    world.Step(0.02);
    for (const auto& e : log.entries())
        if (e.level == engine::LogLevel::Error && e.message == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no error \"" << text << "\" among " << log.entries().size() << " entries";
}

// Writes fixed local rotations in the late pass at a chosen execution order (a stand-in for a blender,
// the avatar retargeter or the full-body blender).
class PoseWriter : public engine::Component {
public:
    explicit PoseWriter(int order) : order_(order) {}
    int executionOrder() const override { return order_; }
    void Set(engine::Transform* bone, Quaternion local) { writes.push_back({bone, local}); }
    void LateUpdate() override {
        for (auto& w : writes)
            if (engine::Transform* t = w.bone.get()) t->SetLocalRotation(w.local);
    }
    struct Write {
        engine::Ref<engine::Transform> bone;
        Quaternion local;
    };
    std::vector<Write> writes;

private:
    int order_;
};

}  // namespace rigfixture

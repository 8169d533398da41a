#pragma once
// Helpers for the instance, loader and bridge tests: a small hand-built VrmModel, an importer spy that
// can hold the worker on a gate, and frame pumping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/engine/world.hpp"
#include "platform/vrm/vrm_loader.hpp"
#include "platform/vrm/vrm_model.hpp"

namespace vrmtest {

using engine::HumanBodyBones;
using engine::Vector3;

// Node indices of TinyModel.
enum NodeIndex : int {
    kHips, kSpine, kHead, kLeftUpperLeg, kLeftLowerLeg, kLeftFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot,
    kLeftUpperArm, kLeftLowerArm, kLeftHand, kRightUpperArm, kRightLowerArm, kRightHand,
    kBody, kFace, kHat, kNodeCount
};
// Mesh indices of TinyModel.
enum MeshIndex : int { kBodyMesh, kFaceMesh, kHatMesh };

// The 15 required bones (Hips at y 1.0, Head at 1.6, left hand at x -0.65), normalised. Meshes: a
// skinned body (toon), a rigid face with two blend shapes (no material: default lit), a rigid hat (unlit,
// lit) on a node that is also named "LeftHand". Materials: toon, unlit, lit. Textures: a 1 x 2 image (red
// above green) and one left empty. Expressions: "happy" (face shape 0) and a custom "smirk" (shape 1 at 0.5, blocks blink).
inline vrm::VrmModel TinyModel() {
    vrm::VrmModel m;
    m.version = vrm::VrmVersion::V1;
    m.title = "Tiny";
    const auto node = [&](const char* name, int parent, Vector3 p) {
        vrm::VrmNode n;
        n.name = name;
        n.parent = parent;
        n.localPosition = p;
        m.nodes.push_back(n);
    };
    node("Hips", -1, {0, 1.0f, 0});
    node("Spine", kHips, {0, 0.1f, 0});
    node("Head", kSpine, {0, 0.5f, 0});
    node("LeftUpperLeg", kHips, {-0.1f, -0.05f, 0});
    node("LeftLowerLeg", kLeftUpperLeg, {0, -0.45f, 0});
    node("LeftFoot", kLeftLowerLeg, {0, -0.45f, 0});
    node("RightUpperLeg", kHips, {0.1f, -0.05f, 0});
    node("RightLowerLeg", kRightUpperLeg, {0, -0.45f, 0});
    node("RightFoot", kRightLowerLeg, {0, -0.45f, 0});
    node("LeftUpperArm", kSpine, {-0.2f, 0.4f, 0});
    node("LeftLowerArm", kLeftUpperArm, {-0.25f, 0, 0});
    node("LeftHand", kLeftLowerArm, {-0.2f, 0, 0});
    node("RightUpperArm", kSpine, {0.2f, 0.4f, 0});
    node("RightLowerArm", kRightUpperArm, {0.25f, 0, 0});
    node("RightHand", kRightLowerArm, {0.2f, 0, 0});
    node("Body", -1, {0, 0, 0});
    node("Face", kHead, {0, 0.1f, 0.05f});
    node("LeftHand", kHead, {0, 0.2f, 0});  // the hat: a bone's name again, met first in pre-order
    const HumanBodyBones bones[] = {
        HumanBodyBones::Hips, HumanBodyBones::Spine, HumanBodyBones::Head,
        HumanBodyBones::LeftUpperLeg, HumanBodyBones::LeftLowerLeg, HumanBodyBones::LeftFoot,
        HumanBodyBones::RightUpperLeg, HumanBodyBones::RightLowerLeg, HumanBodyBones::RightFoot,
        HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftHand,
        HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand};
    for (int i = 0; i < 15; ++i) m.humanoid[engine::ToIndex(bones[i])] = i;

    m.materials = {{"Skin", vrm::ShaderSlot::Toon, {1, 0.8f, 0.7f, 1}, 0},
                   {"Ribbon", vrm::ShaderSlot::Unlit, {1, 0, 0, 1}, -1},
                   {"Cloth", vrm::ShaderSlot::Lit, {0, 0, 1, 1}, -1}};
    m.textures = {{"skin.png", 1, 2, {255, 0, 0, 255, 0, 255, 0, 255}}, {"huge.png", 0, 0, {}}};

    vrm::VrmMesh body;
    body.name = "Body";
    body.node = kBody;
    body.skinned = true;
    body.vertices = {{0, 1.0f, 0}, {0, 1.6f, 0}, {0.1f, 1.3f, 0}};
    engine::BoneWeight toHips, toHead, half;
    toHips.boneIndex0 = 0;
    toHips.weight0 = 1;
    toHead.boneIndex0 = 1;
    toHead.weight0 = 1;
    half.boneIndex0 = 0;
    half.boneIndex1 = 1;
    half.weight0 = half.weight1 = 0.5f;
    body.weights = {toHips, toHead, half};
    body.bones = {kHips, kHead};
    body.bindposes = {engine::Matrix4x4::Translate({0, -1.0f, 0}), engine::Matrix4x4::Translate({0, -1.6f, 0})};
    body.submeshes = {{0, 1, 2}};
    body.materials = {0};
    m.meshes.push_back(body);

    vrm::VrmMesh face;
    face.name = "Face";
    face.node = kFace;
    face.vertices = {{0, 0, 0.02f}, {0.05f, 0, 0.02f}, {0, 0.05f, 0.02f}};
    face.submeshes = {{0, 1, 2}};
    face.materials = {-1};
    face.blendShapes = {{"jawOpen", {{0, -0.02f, 0}, {}, {}}, 0.0f}, {"eyeBlinkLeft", {{}, {}, {0, -0.01f, 0}}, 25.0f}};
    m.meshes.push_back(face);

    vrm::VrmMesh hat;
    hat.name = "Hat";
    hat.node = kHat;
    hat.vertices = {{-0.1f, 0, -0.1f}, {0.1f, 0.1f, 0.1f}, {0, 0.05f, 0}};
    hat.submeshes = {{0, 1, 2}, {2, 1, 0}};
    hat.materials = {1, 2};
    m.meshes.push_back(hat);

    vrm::VrmExpression happy;
    happy.name = "happy";
    happy.binds = {{kFaceMesh, 0, 1.0f}};
    vrm::VrmExpression smirk;
    smirk.name = "smirk";
    smirk.preset = false;
    smirk.overrideBlink = "block";
    smirk.binds = {{kFaceMesh, 1, 0.5f}};
    m.expressions = {happy, smirk};
    m.warnings = {"image 1 (huge.png) left empty: over the size cap"};
    return m;
}

// What is alive in the world: objects and components.
struct SceneCount {
    std::size_t objects = 0, components = 0;
    static SceneCount Of(const engine::World& world) { return {world.gameObjects().size(), world.components().size()}; }
    friend bool operator==(const SceneCount&, const SceneCount&) = default;
};
inline void PrintTo(const SceneCount& c, std::ostream* os) { *os << c.objects << " objects, " << c.components << " components"; }

// Steps frames until `done` holds or `maxFrames` passed; true when it holds.
inline bool PumpUntil(engine::World& world, const std::function<bool()>& done, int maxFrames = 600) {
    for (int i = 0; i < maxFrames && !done(); ++i) {
        world.Step(1.0 / 60.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// An importer that counts its calls, notes its thread, optionally waits for a gate (checking the
// token after it, as the real importer does between stages) and returns a fixed result.
class ImporterSpy {
public:
    struct State {
        std::atomic<int> calls{0};
        std::atomic<bool> entered{false};
        std::atomic<bool> returned{false};
        std::thread::id thread;
        std::latch gate{1};
        bool held = false;
        vrm::ImportResult result;
        std::weak_ptr<vrm::VrmModel> model;  // what the last call returned
    };

    // Returns a copy of `model` (or `error` when it is not empty); held: waits until Open().
    explicit ImporterSpy(vrm::VrmModel model, bool held = false, std::string error = {}) : state_(std::make_shared<State>()) {
        state_->held = held;
        if (error.empty()) {
            state_->result.model = std::make_shared<vrm::VrmModel>(std::move(model));
        } else {
            state_->result.error = std::move(error);
        }
        std::shared_ptr<State> s = state_;
        previous_ = vrm::SetImporterForTesting([s](std::span<const std::uint8_t>, const engine::CancellationToken& token,
                                                   const vrm::ImportLimits&) {
            s->calls.fetch_add(1);
            s->thread = std::this_thread::get_id();
            s->entered.store(true);
            struct Returned {
                State& s;
                ~Returned() { s.returned.store(true); }
            } mark{*s};
            if (s->held) s->gate.wait();
            token.ThrowIfCancellationRequested();
            vrm::ImportResult r = s->result;
            if (r.model) r.model = std::make_shared<vrm::VrmModel>(*r.model);
            s->model = r.model;
            return r;
        });
    }
    ~ImporterSpy() {
        Open();
        vrm::SetImporterForTesting(std::move(previous_));
        // The worker may still be finishing; it owns what it uses, but the spy's state must outlive it.
        WaitReturned();
    }
    ImporterSpy(const ImporterSpy&) = delete;
    ImporterSpy& operator=(const ImporterSpy&) = delete;

    int calls() const { return state_->calls.load(); }
    bool entered() const { return state_->entered.load(); }
    bool returned() const { return state_->returned.load(); }
    std::thread::id thread() const { return state_->thread; }
    std::weak_ptr<vrm::VrmModel> lastModel() const { return state_->model; }
    void Open() {
        if (!opened_) state_->gate.count_down();
        opened_ = true;
    }
    // Waits (bounded) until a call that started has returned.
    bool WaitReturned() const {
        for (int i = 0; i < 5000 && calls() > 0 && !returned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls() == 0 || returned();
    }

private:
    std::shared_ptr<State> state_;
    vrm::Importer previous_;
    bool opened_ = false;
};

// Waits (bounded) until `weak` has expired: the worker drops what it owns just after it returns.
template <class T>
bool WaitExpired(const std::weak_ptr<T>& weak) {
    for (int i = 0; i < 5000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return weak.expired();
}

}  // namespace vrmtest

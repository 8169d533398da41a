// The face mesh mapper on small hand-built avatars: what binds, the weights written (scaled, clamped,
// sanitised), baselines put back, meshes swapped or gone, the source store looked up, and the full-body
// variant reading by name.
#include "face/face_cap_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "face/face_cap_result.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::SkinnedMeshRenderer;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kJawOpen = 17;
constexpr int kBlinkLeft = 0;

// A store whose published values the test writes by hand (its own late pass is switched off).
class ScriptedStore : public Tolvane::FaceCapResult {
public:
    ScriptedStore() { valuesArray.assign(Tolvane::LiveLinkTrackingData::Count, 0.0f); }
    void Start() override {}
    void LateUpdate() override {}
};

std::shared_ptr<engine::Mesh> MakeMesh(const std::vector<std::string>& shapes) {
    auto mesh = std::make_shared<engine::Mesh>("face");
    for (const std::string& s : shapes) mesh->AddBlendShape(s);
    return mesh;
}

SkinnedMeshRenderer* AddFace(GameObject* parent, const std::string& name, const std::vector<std::string>& shapes) {
    GameObject* go = GameObject::Create(name, parent->transform());
    return go->AddComponent<SkinnedMeshRenderer>(MakeMesh(shapes));
}

// avatar
//   face:  eyeBlink_L, EyeBlinkLeft, Unrelated, blink_l, jawOpen
//   teeth (inactive): MouthClose
//   empty (renderer without a mesh)
class FaceCapControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        avatar = GameObject::Create("avatar");
        store = avatar->AddComponent<ScriptedStore>();
        face = AddFace(avatar, "face", {"eyeBlink_L", "EyeBlinkLeft", "Unrelated", "blink_l", "jawOpen"});
        teeth = AddFace(avatar, "teeth", {"MouthClose"});
        teeth->gameObject()->SetActive(false);
        GameObject::Create("empty", avatar->transform())->AddComponent<SkinnedMeshRenderer>();
    }

    FaceCapController* AddMapper() {
        auto* mapper = avatar->AddComponent<FaceCapController>();
        world.Step(1.0 / 30.0);  // Start binds; the first late pass runs in the next frame
        return mapper;
    }
    void Frame() { world.Step(1.0 / 30.0); }

    engine::World world;
    GameObject* avatar = nullptr;
    ScriptedStore* store = nullptr;
    SkinnedMeshRenderer* face = nullptr;
    SkinnedMeshRenderer* teeth = nullptr;
};

TEST_F(FaceCapControllerTest, BindsEveryMatchingBlendShapeUnderItsRoot) {
    FaceCapController* mapper = AddMapper();
    EXPECT_EQ(mapper->BindingRoot(), avatar->transform());
    ASSERT_EQ(mapper->BoundTargetCount(), 5);  // three blinks and the jaw on the face, the inactive teeth
    const struct {
        const SkinnedMeshRenderer* renderer;
        int source, target;
    } expected[] = {{face, 0, 0}, {face, 0, 1}, {face, 0, 3}, {face, kJawOpen, 4}, {teeth, 18, 0}};
    for (int i = 0; i < 5; ++i) {
        const auto& b = mapper->bindings()[i];
        EXPECT_EQ(b.Renderer.get(), expected[i].renderer) << i;
        EXPECT_EQ(b.SourceIndex, expected[i].source) << i;
        EXPECT_EQ(b.TargetIndex, expected[i].target) << i;
    }
}

TEST_F(FaceCapControllerTest, WritesOneHundredTimesTheSanitisedChannel) {
    AddMapper();
    const struct {
        float value, weight;
    } cases[] = {{0.25f, 25.0f}, {1.0f, 100.0f}, {1.7f, 100.0f}, {0.0f, 0.0f},
                 {-0.2f, 0.0f},  {kNaN, 0.0f},  {kInf, 0.0f},   {-kInf, 0.0f}};
    for (const auto& c : cases) {
        face->SetBlendShapeWeight(4, 50.0f);
        store->valuesArray[kJawOpen] = c.value;
        store->valuesArray[kBlinkLeft] = 0.5f;
        Frame();
        EXPECT_EQ(face->GetBlendShapeWeight(4), c.weight) << c.value;
        for (int target : {0, 1, 3}) EXPECT_EQ(face->GetBlendShapeWeight(target), 50.0f) << target;
        EXPECT_EQ(face->GetBlendShapeWeight(2), 0.0f) << "unbound blendshapes are left alone";
    }
}

TEST_F(FaceCapControllerTest, DisableRestoresBindingTimeWeightsOnce) {
    face->SetBlendShapeWeight(0, 30.0f);
    face->SetBlendShapeWeight(4, 12.0f);
    FaceCapController* mapper = AddMapper();
    store->valuesArray[kBlinkLeft] = 0.9f;
    store->valuesArray[kJawOpen] = 0.6f;
    Frame();
    ASSERT_EQ(face->GetBlendShapeWeight(0), 90.0f);

    mapper->SetEnabled(false);
    EXPECT_EQ(face->GetBlendShapeWeight(0), 30.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(1), 0.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(4), 12.0f);

    // Nothing was written since that restore, so a second disable leaves the weights alone.
    face->SetBlendShapeWeight(0, 77.0f);
    mapper->SetEnabled(true);
    mapper->SetEnabled(false);
    EXPECT_EQ(face->GetBlendShapeWeight(0), 77.0f);

    // Enabled again, the next late frame writes live values.
    mapper->SetEnabled(true);
    Frame();
    EXPECT_EQ(face->GetBlendShapeWeight(0), 90.0f);
}

TEST_F(FaceCapControllerTest, RebindTakesNewBaselinesAndUnbindForgetsEverything) {
    face->SetBlendShapeWeight(4, 20.0f);
    FaceCapController* mapper = AddMapper();
    store->valuesArray[kJawOpen] = 0.5f;
    Frame();

    // Rebind restores the old baseline first, then remembers it again.
    mapper->Rebind();
    EXPECT_EQ(face->GetBlendShapeWeight(4), 20.0f);
    face->SetBlendShapeWeight(4, 35.0f);  // not a binding-time weight any more
    Frame();
    EXPECT_EQ(face->GetBlendShapeWeight(4), 50.0f);
    mapper->Unbind();
    EXPECT_EQ(face->GetBlendShapeWeight(4), 20.0f);
    EXPECT_EQ(mapper->BoundTargetCount(), 0);
    EXPECT_EQ(mapper->BindingRoot(), avatar->transform());

    // Bind with no root fails and keeps what is bound; a new root binds only what lies under it.
    GameObject* other = GameObject::Create("other");
    SkinnedMeshRenderer* otherFace = AddFace(other, "head", {"MouthSmileLeft", "mouthSmile_R"});
    EXPECT_TRUE(mapper->Bind(other->transform()));
    EXPECT_EQ(mapper->BindingRoot(), other->transform());
    EXPECT_EQ(mapper->BoundTargetCount(), 2);
    EXPECT_FALSE(mapper->Bind(nullptr));
    EXPECT_EQ(mapper->BoundTargetCount(), 2);
    store->valuesArray[23] = 0.4f;
    store->valuesArray[24] = 0.8f;
    store->valuesArray[kJawOpen] = 1.0f;
    Frame();
    EXPECT_FLOAT_EQ(otherFace->GetBlendShapeWeight(0), 40.0f);
    EXPECT_FLOAT_EQ(otherFace->GetBlendShapeWeight(1), 80.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(4), 20.0f) << "the old avatar is no longer driven";
}

TEST_F(FaceCapControllerTest, SwappedOrDestroyedMeshesAreSkippedSilently) {
    FaceCapController* mapper = AddMapper();
    const auto boundMesh = face->sharedMesh();  // still alive: only the identity tells the swap
    face->SetSharedMesh(MakeMesh({"jawOpen", "x", "y", "z", "w"}));  // weights reset to 0
    engine::Object::Destroy(teeth);
    store->valuesArray[kJawOpen] = 0.7f;
    store->valuesArray[18] = 0.7f;
    engine::LogCapture log;
    Frame();
    EXPECT_TRUE(log.entries().empty());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(face->GetBlendShapeWeight(i), 0.0f) << i;
    EXPECT_EQ(mapper->BoundTargetCount(), 5) << "invalid bindings stay until the next rebind";
    EXPECT_TRUE(mapper->hasAppliedValues());
    mapper->Rebind();
    EXPECT_EQ(mapper->BoundTargetCount(), 1);
}

// A binding remembers its mesh's address; a new mesh that the allocator places where the bound mesh
// was, after that one died, is still another mesh. (The meshes are allocated apart from their control
// blocks, so the dead mesh's memory is free while the binding still watches it.)
TEST_F(FaceCapControllerTest, AMeshAtADeadBoundMeshsAddressIsAnotherMesh) {
    const auto separateMesh = [] {
        std::shared_ptr<engine::Mesh> mesh(new engine::Mesh("face"));
        for (const char* shape : {"eyeBlink_L", "EyeBlinkLeft", "Unrelated", "blink_l", "jawOpen"}) mesh->AddBlendShape(shape);
        return mesh;
    };
    face->SetSharedMesh(separateMesh());
    FaceCapController* mapper = AddMapper();
    ASSERT_EQ(mapper->BoundTargetCount(), 5);
    const engine::Mesh* boundAddress = face->sharedMesh().get();
    face->SetSharedMesh(nullptr);  // the bound mesh dies
    std::vector<std::shared_ptr<engine::Mesh>> others;
    std::shared_ptr<engine::Mesh> sameAddress;
    for (int i = 0; i < 8 && !sameAddress; ++i) {
        std::shared_ptr<engine::Mesh> mesh = separateMesh();
        (mesh.get() == boundAddress ? sameAddress : others.emplace_back()) = mesh;
    }
    if (!sameAddress) GTEST_SKIP() << "the allocator did not give the address out again";
    face->SetSharedMesh(sameAddress);
    store->valuesArray[kBlinkLeft] = 0.5f;
    store->valuesArray[kJawOpen] = 0.7f;
    Frame();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(face->GetBlendShapeWeight(i), 0.0f) << i;
}

TEST(FaceCapControllerSource, SameObjectThenParentThenFirstInScene) {
    engine::World world;
    GameObject* root = GameObject::Create("root");
    GameObject* child = GameObject::Create("child", root->transform());
    AddFace(child, "face", {"jawOpen"});
    GameObject* elsewhere = GameObject::Create("elsewhere");
    auto* sceneStore = elsewhere->AddComponent<ScriptedStore>();
    auto* parentStore = root->AddComponent<ScriptedStore>();

    auto* onChild = child->AddComponent<FaceCapController>();
    auto* onElsewhereChild = GameObject::Create("x", elsewhere->transform())->AddComponent<FaceCapController>();
    auto* alone = GameObject::Create("alone")->AddComponent<FaceCapController>();
    world.Step(1.0 / 30.0);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(onChild->fcr.get(), parentStore);
    EXPECT_EQ(onElsewhereChild->fcr.get(), sceneStore);
    EXPECT_EQ(alone->fcr.get(), sceneStore) << "the first store in the scene";

    auto* own = root->AddComponent<FaceCapController>();
    world.Step(1.0 / 30.0);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(own->fcr.get(), parentStore);
}

TEST(FaceCapControllerSource, WithoutAStoreNothingIsWritten) {
    engine::World world;
    GameObject* root = GameObject::Create("root");
    SkinnedMeshRenderer* face = AddFace(root, "face", {"jawOpen"});
    face->SetBlendShapeWeight(0, 15.0f);
    auto* mapper = root->AddComponent<FaceCapController>();
    world.Step(1.0 / 30.0);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(mapper->BoundTargetCount(), 1);
    EXPECT_EQ(face->GetBlendShapeWeight(0), 15.0f);
    EXPECT_FALSE(mapper->hasAppliedValues());

    // A store whose storage is not set up yet (no values) counts as absent too.
    class Unstarted : public Tolvane::FaceCapResult {
    public:
        void Start() override {}
        void LateUpdate() override {}
    };
    mapper->fcr = root->AddComponent<Unstarted>();
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(mapper->hasAppliedValues());
}

TEST(OrvatFaceCapController, ReadsTheFullBodyStoreByName) {
    engine::World world;
    GameObject* root = GameObject::Create("root");
    auto* store = root->AddComponent<Orvat::Tolvane::FaceCapResult>();
    SkinnedMeshRenderer* face = AddFace(root, "face", {"jawOpen", "Fcl_EYE_Close_R.eyeBlinkRight", "tongueOut"});
    face->SetBlendShapeWeight(2, 40.0f);
    auto* mapper = root->AddComponent<Orvat::FaceCapController>();
    world.Step(1.0 / 30.0);  // both start: the store fills its 61 names with 0
    ASSERT_EQ(mapper->fcr.get(), store);
    ASSERT_EQ(mapper->BoundTargetCount(), 3);

    store->values["JawOpen"] = 0.3f;
    store->values["EyeBlinkRight"] = 2.0f;
    store->values.erase("TongueOut");  // a missing name reads as 0
    world.Step(1.0 / 30.0);
    EXPECT_FLOAT_EQ(face->GetBlendShapeWeight(0), 30.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(1), 100.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(2), 0.0f);

    // An empty dictionary: nothing is written (and nothing counts as applied).
    mapper->SetEnabled(false);
    EXPECT_EQ(face->GetBlendShapeWeight(2), 40.0f);
    store->values.clear();
    mapper->SetEnabled(true);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(face->GetBlendShapeWeight(0), 0.0f);
    EXPECT_FALSE(mapper->hasAppliedValues());
}

}  // namespace

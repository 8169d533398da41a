// The floor blob under the shown avatars: which avatars get one, where it lies, how the pool of quads
// follows avatars that come and go, what a failed start leaves, that the collections forget avatars and
// rigs once they are destroyed, and how the blob looks to a camera that draws its layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "fullbody/contact_shadow.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/render.hpp"
#include "platform/engine/render/render_texture.hpp"
#include "platform/engine/resources.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::GameObject;
using engine::Vector3;

constexpr double kFrame = 1.0 / 30.0;

void SetRenderersEnabled(GameObject& avatar, bool on) {
    std::vector<engine::Renderer*> renderers;
    avatar.GetComponentsInChildren<engine::Renderer>(renderers, /*includeInactive=*/true);
    for (auto* r : renderers) r->SetEnabled(on);
}

Vector3 HipsOf(GameObject& avatar) {
    return avatar.GetComponent<engine::Animator>()->GetBoneTransform(engine::HumanBodyBones::Hips)->position();
}

// The hub with its model on "Orvat", the VMC sender (disabled, as in the scene) and, on request, the
// application manager with its robot; the shadow is added by each test once the scene is set.
class ContactShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        orvat = GameObject::Create("Orvat");
        hub = orvat->AddComponent<TolvaneManager>();
        robot = Avatar("robot", Vector3(0.4f, 0.0f, -0.2f));
        hub->model = robot;
        vmc = GameObject::Create("VMC")->AddComponent<::ExternalSender>();
        vmc->SetEnabled(false);
    }

    GameObject* Avatar(const char* name, Vector3 at) {
        GameObject* a = prefab->Instantiate(name);
        a->transform()->SetPosition(at);
        return a;
    }

    ::TolvaneManager* AddApplicationManager(GameObject* managerRobot) {
        auto* manager = GameObject::Create("TolvaneManager")->AddComponent<::TolvaneManager>();
        manager->applySettingsAtStart = false;
        manager->SetEnabled(false);
        manager->robot = managerRobot;
        return manager;
    }

    ContactShadow* AddShadow() {
        ContactShadow* s = orvat->AddComponent<ContactShadow>();
        world.Step(kFrame);  // start and the first late pass
        return s;
    }

    static int ActiveQuads(const ContactShadow& s) {
        int n = 0;
        for (int i = 0; i < s.quadCount(); ++i) n += s.quad(i) != nullptr && s.quad(i)->activeSelf() ? 1 : 0;
        return n;
    }

    static void ExpectUnder(const ContactShadow& s, int index, GameObject& avatar) {
        GameObject* q = s.quad(index);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(q->activeInHierarchy());
        const Vector3 hips = HipsOf(avatar);
        const Vector3 p = q->transform()->position();
        EXPECT_NEAR(p.x, hips.x, 1e-6f);
        EXPECT_NEAR(p.y, 0.003f, 1e-7f);
        EXPECT_NEAR(p.z, hips.z, 1e-6f);
    }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    GameObject* orvat = nullptr;
    TolvaneManager* hub = nullptr;
    GameObject* robot = nullptr;
    ::ExternalSender* vmc = nullptr;
};

TEST_F(ContactShadowTest, OneFlatBlobWhenTheSenderStreamsTheHubsModel) {
    vmc->CurrentModel = robot;
    ContactShadow* shadow = AddShadow();
    ASSERT_TRUE(shadow->enabled());
    EXPECT_EQ(shadow->hub.get(), hub);
    EXPECT_EQ(orvat->layer(), 29);
    ASSERT_EQ(shadow->quadCount(), 1);
    ExpectUnder(*shadow, 0, *robot);

    GameObject* q = shadow->quad(0);
    EXPECT_EQ(q->name(), "ContactShadow");
    EXPECT_EQ(q->layer(), 29);
    // The quad faces -Z before it is laid down; flat means its face points up.
    const Vector3 normal = q->transform()->rotation() * Vector3(0.0f, 0.0f, -1.0f);
    EXPECT_NEAR(normal.y, 1.0f, 1e-6f);
    const Vector3 scale = q->transform()->localScale();
    EXPECT_EQ(scale.x, 0.9f);
    EXPECT_EQ(scale.y, 0.9f);
    EXPECT_EQ(scale.z, 1.0f);
    auto* renderer = q->GetComponent<engine::MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    EXPECT_FALSE(renderer->castShadows());
    EXPECT_FALSE(renderer->receiveShadows());
    const auto& material = renderer->sharedMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material, shadow->material());
    EXPECT_EQ(material->shader()->name(), "Tolvane/ContactShadow");
    EXPECT_EQ(material->GetTexture("_MainTex"), engine::Resources::LoadTexture("Floor/contact-shadow-black"));
    EXPECT_EQ(material->GetFloat("_Opacity"), 0.6f);

    // A jump lifts the hips, not the blob; a step sideways carries it along.
    robot->transform()->SetPosition(Vector3(-0.3f, 0.5f, 0.7f));
    world.Step(kFrame);
    ASSERT_EQ(shadow->quadCount(), 1);
    ExpectUnder(*shadow, 0, *robot);
}

TEST_F(ContactShadowTest, ASecondAvatarsBlobIsDeactivatedNotDestroyedWhenItGoes) {
    GameObject* display = Avatar("display", Vector3(1.5f, 0.0f, 0.3f));
    vmc->CurrentModel = display;
    ContactShadow* shadow = AddShadow();
    ASSERT_EQ(shadow->quadCount(), 2);
    ExpectUnder(*shadow, 0, *robot);
    ExpectUnder(*shadow, 1, *display);
    GameObject* second = shadow->quad(1);

    display->SetActive(false);
    world.Step(kFrame);
    EXPECT_EQ(shadow->quadCount(), 2);
    EXPECT_TRUE(second->alive());
    EXPECT_FALSE(second->activeSelf());
    EXPECT_EQ(ActiveQuads(*shadow), 1);

    display->SetActive(true);
    world.Step(kFrame);
    EXPECT_EQ(shadow->quad(1), second) << "the pooled quad is used again";
    ExpectUnder(*shadow, 1, *display);

    EXPECT_EQ(shadow->cachedModelCount(), 2);
    EXPECT_EQ(shadow->cachedRigCount(), 2);
    engine::Object::Destroy(display);
    world.Step(kFrame);
    EXPECT_EQ(shadow->quadCount(), 2);
    EXPECT_FALSE(second->activeSelf());
    EXPECT_EQ(shadow->cachedModelCount(), 1) << "a destroyed avatar's entry is dropped";
    EXPECT_EQ(shadow->cachedRigCount(), 1) << "and its rig's";
}

TEST_F(ContactShadowTest, TheHiddenRobotGetsNoBlobAndTheShownAvatarDoes) {
    // A loaded avatar is shown as the hub's model; the manager's default robot is hidden.
    GameObject* display = Avatar("display", Vector3(-0.6f, 0.0f, 0.1f));
    hub->model = display;
    SetRenderersEnabled(*robot, false);
    AddApplicationManager(robot);
    ContactShadow* shadow = AddShadow();
    EXPECT_EQ(shadow->_pelm.get(), engine::Object::FindObjectOfType<::TolvaneManager>());
    ASSERT_EQ(ActiveQuads(*shadow), 1);
    ExpectUnder(*shadow, 0, *display);

    // Shown again, the robot (the sender streams nothing) gets the second blob.
    SetRenderersEnabled(*robot, true);
    world.Step(kFrame);
    ASSERT_EQ(ActiveQuads(*shadow), 2);
    ExpectUnder(*shadow, 1, *robot);
}

TEST_F(ContactShadowTest, OnlyActiveAvatarsWithAShownSkinnedMeshAndHipsGetABlob) {
    struct Case {
        const char* name;
        void (*change)(GameObject& avatar);
        bool blob;
    };
    const Case cases[] = {
        {"shown humanoid", [](GameObject&) {}, true},
        {"inactive", [](GameObject& a) { a.SetActive(false); }, false},
        {"meshes disabled", [](GameObject& a) { SetRenderersEnabled(a, false); }, false},
        {"mesh objects inactive",
         [](GameObject& a) {
             std::vector<engine::SkinnedMeshRenderer*> meshes;
             a.GetComponentsInChildren<engine::SkinnedMeshRenderer>(meshes);
             for (auto* m : meshes) m->gameObject()->SetActive(false);
         },
         false},
        {"rig not humanoid",
         [](GameObject& a) { a.GetComponent<engine::Animator>()->SetAvatar(nullptr); }, false},
        {"no rig", [](GameObject& a) { engine::Object::Destroy(a.GetComponent<engine::Animator>()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::World caseWorld;
        GameObject* hubObject = GameObject::Create("Orvat");
        auto* caseHub = hubObject->AddComponent<TolvaneManager>();
        GameObject* avatar = Avatar("avatar", Vector3(0.2f, 0.0f, 0.0f));
        caseHub->model = avatar;
        c.change(*avatar);
        ContactShadow* shadow = hubObject->AddComponent<ContactShadow>();
        caseWorld.Step(kFrame);
        EXPECT_EQ(ActiveQuads(*shadow), c.blob ? 1 : 0);
    }
}

TEST_F(ContactShadowTest, AMissingHubOrTextureDisablesItAtStart) {
    const std::shared_ptr<engine::Texture2D> blob = engine::Resources::LoadTexture("Floor/contact-shadow-black");
    ASSERT_NE(blob, nullptr);
    for (bool missingHub : {true, false}) {
        SCOPED_TRACE(missingHub ? "no hub" : "no texture");
        engine::World caseWorld;
        GameObject* object = GameObject::Create("Orvat");
        if (!missingHub) {
            object->AddComponent<TolvaneManager>()->model = Avatar("robot", Vector3());
            engine::Resources::RegisterTexture("Floor/contact-shadow-black", nullptr);
        }
        ContactShadow* shadow = object->AddComponent<ContactShadow>();
        caseWorld.Step(kFrame);
        caseWorld.Step(kFrame);
        engine::Resources::RegisterTexture("Floor/contact-shadow-black", blob);
        EXPECT_FALSE(shadow->enabled());
        EXPECT_EQ(shadow->material(), nullptr);
        EXPECT_EQ(shadow->quadCount(), 0);
    }
}

TEST_F(ContactShadowTest, TheHubIsFoundInTheSceneAndDestroyingTheShadowTakesItsQuads) {
    vmc->CurrentModel = Avatar("display", Vector3(1.0f, 0.0f, 0.0f));
    orvat->SetActive(false);  // the hub is found even on an inactive object
    ContactShadow* shadow = GameObject::Create("Floor")->AddComponent<ContactShadow>();
    world.Step(kFrame);
    EXPECT_EQ(shadow->hub.get(), hub);
    ASSERT_EQ(shadow->quadCount(), 2);
    GameObject* a = shadow->quad(0);
    GameObject* b = shadow->quad(1);
    engine::Object::Destroy(shadow);
    EXPECT_FALSE(a->alive());
    EXPECT_FALSE(b->alive());
}

TEST_F(ContactShadowTest, SeenFromAboveTheBlobIsASoftDarkDisc) {
    std::string reason;
    ASSERT_TRUE(engine::Render::Available(&reason)) << "no EGL surfaceless display: " << reason;
    ContactShadow* shadow = AddShadow();
    ASSERT_EQ(shadow->quadCount(), 1);

    // Straight down from 2 m above the hips onto white, drawing only the blob's layer.
    constexpr int kSide = 256;
    auto target = std::make_shared<engine::RenderTexture>(kSide, kSide, 24);
    GameObject* eye = GameObject::Create("Camera");
    const Vector3 hips = HipsOf(*robot);
    eye->transform()->SetPosition(Vector3(hips.x, 2.0f, hips.z));
    eye->transform()->SetRotation(engine::Quaternion::Euler(90.0f, 0.0f, 0.0f));
    auto* camera = eye->AddComponent<engine::Camera>();
    camera->SetTargetTexture(target);
    camera->SetFieldOfView(60.0f);
    camera->SetBackgroundColor(engine::Color(1, 1, 1, 1));
    camera->SetCullingMask(1u << ContactShadow::kLayer);
    world.Step(kFrame);
    engine::Texture2D picture(1, 1, engine::TextureFormat::RGBA32);
    ASSERT_TRUE(target->ReadPixels(picture));
    auto red = [&](int x, int y) {
        return static_cast<int>(picture.GetRawTextureData()[(static_cast<std::size_t>(y) * kSide + x) * 4]);
    };
    // 1.997 m below a 60 degree view, a metre spans 128 / (1.997 tan 30) = 111 pixels: the blob's radius
    // 0.45 m is 50 pixels. White under black at 0.6 x the texture's alpha: 255 * (1 - 0.6) = 102 at the
    // centre; half-way out the alpha is 1 - SmoothStep(0.5) = 0.5, so 255 * (1 - 0.3) = 178.5.
    const int c = kSide / 2;
    EXPECT_NEAR(red(c, c), 102, 6);
    EXPECT_NEAR(red(c + 25, c), 178, 8);
    EXPECT_NEAR(red(c, c - 25), 178, 8);
    EXPECT_EQ(red(c + 60, c), 255);
    EXPECT_EQ(red(c, c + 60), 255);
}

}  // namespace
}  // namespace Orvat

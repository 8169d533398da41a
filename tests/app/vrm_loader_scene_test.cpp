// The avatar loader in the main scene: picks of the generated VRM files, refused files, the rollback of a
// failed load, replacing a shown VRM and the camera framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "avatar/hand_contact_retarget_experiment.hpp"
#include "face/face_cap_controller.hpp"
#include "filters/visibility_manager.hpp"
#include "platform/vrm/vrm_instance.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "output/external_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "vrm_loader_scene_fixture.hpp"

namespace loadertest {
namespace {

using engine::GameObject;
using engine::HumanBodyBones;
using engine::Vector3;

// Every renderer of the scene with its flag.
std::map<const engine::Renderer*, bool> RendererFlags() {
    std::vector<engine::Renderer*> all;
    engine::Object::FindObjectsOfType<engine::Renderer>(all, true);
    // The map is keyed by pointer, so comparing two of them also catches a renderer that was added
    // or destroyed in between, not just a changed flag.
    std::map<const engine::Renderer*, bool> out;
    for (auto* r : all) out[r] = r->enabled();
    return out;
}

// The default avatar's rest facts, read from a fresh instance of the shipped asset: head and hips height
// and the top of what it draws, over its root.
struct DefaultFacts {
    float head = 0, hips = 0, top = 0;
    static DefaultFacts Read() {
        DefaultFacts f;
        GameObject* go = engine::AvatarPrefab::Default()->Instantiate("rest facts");
        auto* rig = go->GetComponent<engine::Animator>();
        // Head and hips are world heights, so they count as heights over the root only while the
        // fresh instance stands at y 0.
        f.head = rig->GetBoneTransform(HumanBodyBones::Head)->position().y;
        f.hips = rig->GetBoneTransform(HumanBodyBones::Hips)->position().y;
        Loader::TryGetVisualTop(go, f.top);
        // The instance only serves for measuring. Both callers read the facts between Load and
        // Settle, before any renderer flags, camera position or pick come into play.
        engine::Object::Destroy(go);
        return f;
    }
};

// Where the framing puts the scene's camera (0, 1.35, 2.4 from the avatar root at the origin) for an
// avatar with these heights and this top, from the captured reference.
Vector3 FramedCamera(const Loader::FramingReference& ref, float head, float hips, float top) {
    // The smaller ratio wins. With a reference head of 1.5 and hips of 0.9, a figure of 1.6 and
    // 1.0 gives 1.067 and 1.111, so the scale is 1.067.
    float scale = std::min(head / ref.head, hips / ref.hips);
    const float v = top / ref.visual;
    // The top of the visuals takes over only when it exceeds the bone scale by more than 5
    // percent. At a bone scale of 1, a top ratio of 1.04 is ignored and 1.06 becomes the scale.
    if (v > 1.05f * scale) scale = v;
    // The clamp comes last so that it also bounds a scale taken from the top.
    scale = std::clamp(scale, 0.3f, 3.0f);
    // Height and distance grow together: a scale of 2 gives (0, 2.7, 4.8). Scaling the position
    // directly is right only because the avatar root is at the origin.
    return Vector3(0.0f, 1.35f, 2.4f) * scale;
}

// The highest raw vertex of the fixture's meshes. Node transforms are not applied, so this is the
// top of the figure only where the vertices already hold model heights. A fixture without vertices
// gives -1e9.
float FixtureTop(const vrmgen::Fixture& f) {
    float top = -1e9f;
    for (const auto& m : f.meshes)
        for (const Vector3& v : m.vertices) top = std::max(top, v.y);
    return top;
}

// Compares each axis on its own. The default of 2 mm is for computed framings; callers that expect
// an untouched camera pass 1e-5.
void ExpectNear(Vector3 a, Vector3 b, float tol = 2e-3f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Runs the whole path for each avatar in a new scene: press, picker, import, display, rewiring of
// the consumers, framing and storage. What must not change is recorded before the pick and
// compared by pointer afterwards.
TEST(VrmLoaderScene, APickOfEachGeneratedAvatarShowsIt) {
    struct Case {
        const char* file;
        std::string status;
        // This is the flag of the status line, not the outcome of the load. The first two avatars
        // end in Phase::Succeeded and are shown, yet the flag is set because something of the body
        // or face is missing.
        bool error;
        bool faceOnVrm;  // the face mapper bound blend shapes of the VRM
    } cases[] = {
        {"skinned_vrm0.vrm", "Loaded body; 30 of 30 finger bones missing", true, false},
        {"rigid_vrm1.vrm", "Loaded body; no matching ARKit face BS", true, false},
        {"full_vrm1.vrm", "Loaded full_vrm1.vrm", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LoaderScene s;
        ASSERT_TRUE(s.Load());
        const DefaultFacts facts = DefaultFacts::Read();
        ASSERT_TRUE(s.Settle());
        // Without a spoil, it serves here for its call count. It is made anew for each case, so
        // one pick must give exactly one call.
        ImporterOverride importer;
        TolvaneManager* manager = s.manager();
        ExternalSender* vmc = manager->externalMotionSender.get();
        ZelmSender* zelm = manager->zelmsender.get();
        auto* blender = s.robot()->GetComponent<MoCapAnimBlender4>();
        auto* robotRig = s.robot()->GetComponent<engine::Animator>();
        // The VMC sender changes its model and animator to the VRM but must keep these eye bones,
        // so they are remembered before the pick.
        const auto* leftEye = vmc->leftEyeBone.get();
        const auto* rightEye = vmc->rightEyeBone.get();
        ASSERT_TRUE(AllRenderers(s.robot(), true));

        const ui::PickedFile file = FixtureFile(c.file);
        ASSERT_TRUE(s.Pick(file));

        // Phases: the hint, the picker 1500 ms (45 frames) later, then the load.
        ASSERT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::PickerOpening, Phase::Loading, Phase::Succeeded}));
        EXPECT_EQ(s.phases[0].frame, s.pressFrame);
        // 1500 ms are 45 frames at 30 frames per second; one more frame is allowed for where the
        // wait ends within a frame.
        EXPECT_GE(s.pickerOpenedFrame - s.pressFrame, 45);
        EXPECT_LE(s.pickerOpenedFrame - s.pressFrame, 46);
        EXPECT_EQ(s.phases[1].detail, std::optional<std::string>(c.file));
        EXPECT_EQ(s.phases[2].detail, std::optional<std::string>(c.file));
        EXPECT_EQ(s.loader->StatusText(), c.status);
        EXPECT_EQ(s.loader->StatusIsError(), c.error);
        EXPECT_EQ(importer.calls(), 1);

        // Shown instead of the default avatar, under the loader's root, with the retargeter.
        GameObject* vrm = s.shownVrm();
        ASSERT_NE(vrm, nullptr);
        // Cuts the four characters of ".vrm": "full_vrm1.vrm" has 13, so the first 9 remain.
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).size() - 4);
        EXPECT_EQ(vrm->name(), "Loaded VRM - " + stem + " - Display");
        EXPECT_EQ(vrm->transform()->parent()->gameObject()->name(), "Dynamic VRM Avatars");
        // The default avatar is hidden through its renderer flags and stays alive, because the
        // consumers checked below still read its rig.
        EXPECT_TRUE(AllRenderers(s.robot(), false));
        EXPECT_TRUE(AllRenderers(vrm, true));
        EXPECT_NE(vrm->GetComponent<HandContactRetargetExperiment>(), nullptr);
        auto* vrmRig = vrm->GetComponent<engine::Animator>();

        // Consumers: the face mapper and the VMC model follow the VRM; the rest stays on the default.
        auto* face = s.robot()->GetComponent<FaceCapController>();
        EXPECT_EQ(face->BindingRoot(), vrm->transform());
        // The mapper's root moves to the VRM even when nothing there can be bound. Only the count
        // tells whether the VRM has matching blend shapes.
        EXPECT_EQ(face->BoundTargetCount() > 0, c.faceOnVrm);
        EXPECT_EQ(vmc->CurrentModel.get(), vrm);
        EXPECT_EQ(vmc->animator.get(), vrmRig);
        EXPECT_EQ(vmc->leftEyeBone.get(), leftEye);
        EXPECT_EQ(vmc->rightEyeBone.get(), rightEye);
        EXPECT_EQ(vmc->mcab4.get(), blender);
        EXPECT_EQ(zelm->animator.get(), robotRig);
        EXPECT_EQ(blender->OutputAnimator(), robotRig);
        EXPECT_EQ(manager->robot.get(), s.robot());
        EXPECT_EQ(manager->noninZOIRobot.get(), s.robot());

        // The camera framed for the figure: head 1.6 m, hips 1.0 m over its root.
        const vrmgen::Fixture fixture = [&] {
            // A name that matches no fixture gives an empty one, whose top of -1e9 leaves the
            // expected framing to head and hips alone.
            for (auto& n : vrmgen::AllFixtures())
                if (n.fileName == c.file) return n.fixture;
            return vrmgen::Fixture{};
        }();
        ExpectNear(engine::Camera::main()->transform()->position(),
                   FramedCamera(s.loader->Framing(), 1.6f, 1.0f, FixtureTop(fixture)));
        // The reference must still describe the default avatar after the load. If it took over the
        // VRM's heights, the next load would be scaled against the wrong figure.
        EXPECT_NEAR(s.loader->Framing().head, facts.head, 1e-3f);
        EXPECT_NEAR(s.loader->Framing().hips, facts.hips, 1e-3f);

        // Stored for the next start.
        EXPECT_EQ(ReadFile(s.lastAvatarPath()), *file.Data);
        // The name is stored with its extension, unlike the display name, which uses the stem.
        EXPECT_EQ(engine::PlayerPrefs::GetString("lastAvatarName"), c.file);
    }
}

// A pick can end without an import in two ways: a refused file goes to Failed, while no file or a
// throwing picker goes to Cancelled. In each case the default avatar stays visible and nothing is
// stored.
TEST(VrmLoaderScene, ARefusedPickImportsNothing) {
    const std::string extension = "Please choose a file with the .vrm extension.";
    // The 19-byte file has the right extension and is one byte short of the 20 that a GLB takes
    // for its 12-byte header and the 8-byte header of its first chunk. The 10-byte file is even
    // shorter, but its extension is what gets reported.
    struct Case {
        const char* what;
        std::optional<ui::PickedFile> file;  // none: the picker opens nothing
        bool pickerThrows;
        std::string status;
        bool error;
        // A picker that throws and one that returns nothing share these phases, so only the status
        // text and the error flag tell them apart.
        std::vector<Phase> phases;
        std::optional<std::string> detail;
    } cases[] = {
        {"10-byte x.glb", ui::PickedFile::Make("x.glb", std::make_shared<const Bytes>(Bytes(10, 0))), false,
         "Load failed: " + extension, true, {Phase::PickerOpening, Phase::Failed}, extension},
        {"19-byte VRM", ui::PickedFile::Make("a.vrm", std::make_shared<const Bytes>(Bytes(19, 0))), false,
         "Load failed: The VRM file is empty or truncated.", true, {Phase::PickerOpening, Phase::Failed},
         "The VRM file is empty or truncated."},
        {"nothing picked", std::nullopt, false, "Ready", false, {Phase::PickerOpening, Phase::Cancelled}, std::nullopt},
        {"the picker throws", std::nullopt, true, "Could not open file picker", true,
         {Phase::PickerOpening, Phase::Cancelled}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderScene s;
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Settle());
        ImporterOverride importer;
        engine::LogCapture log;
        // The picker's answer is queued before the press. The steps of a pick are then driven by
        // hand, so that the busy state can be checked before the picker opens.
        if (c.pickerThrows) {
            s.picker->Push(ui::ScriptedFilePicker::Throw());
        } else if (c.file) {
            s.picker->Push(ui::ScriptedFilePicker::File(*c.file));
        } else {
            s.picker->Push(ui::ScriptedFilePicker::Nothing());
        }
        s.loader->ToggleVrmAvatar();
        EXPECT_TRUE(s.loader->IsBusy());
        EXPECT_EQ(s.loader->StatusText(), "Choose a .vrm file...");
        // While busy a second press changes nothing.
        s.loader->ToggleVrmAvatar();
        // A second press that was accepted would have added another PickerOpening.
        EXPECT_EQ(s.phases.size(), 1u);
        ASSERT_TRUE(s.StepUntil([&] { return !s.loader->IsBusy(); }));
        EXPECT_EQ(PhasesOf(s.phases), c.phases);
        EXPECT_EQ(s.phases.back().detail, c.detail);
        EXPECT_EQ(s.loader->StatusText(), c.status);
        EXPECT_EQ(s.loader->StatusIsError(), c.error);
        // The file is judged before the importer is reached, so even the files with bytes leave
        // the count at 0.
        EXPECT_EQ(importer.calls(), 0);
        EXPECT_FALSE(s.loader->HasLoadedVrm());
        EXPECT_TRUE(AllRenderers(s.robot(), true));
        EXPECT_FALSE(std::filesystem::exists(s.lastAvatarPath()));
        // Checked in both directions: the exception must be logged when the picker throws, and
        // must not appear in the other cases.
        EXPECT_EQ(log.Contains(engine::LogLevel::Exception, "scripted picker failure"), c.pickerThrows);
    }
}

TEST(VrmLoaderScene, AQuotedVrmValuePassesTheCheckAndTheImporterRefusesIt) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    ImporterOverride importer;
    // "VRM" appears here only as a value, not as the name of an extension, so a search for the
    // quoted word finds it although the file describes no avatar.
    const std::string json = R"({"asset":{"version":"2.0"},"asset2":"VRM"})";
    Bytes glb(20 + json.size());
    // The fields follow the GLB layout: magic, version, total length, then the length and type of
    // the JSON chunk. The text has 42 characters, so the total is 62. Both lengths must match the
    // buffer for the file to count as complete.
    const std::uint32_t header[5] = {0x46546C67u, 2u, static_cast<std::uint32_t>(glb.size()), static_cast<std::uint32_t>(json.size()),
                                     0x4E4F534Au};
    std::memcpy(glb.data(), header, sizeof header);  // little-endian host
    std::memcpy(glb.data() + 20, json.data(), json.size());
    ASSERT_TRUE(s.Pick(ui::PickedFile::Make("value.vrm", std::make_shared<const Bytes>(glb))));
    // Reaching Loading shows that the first check let the file through. The failure then comes
    // from the one importer call.
    EXPECT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::PickerOpening, Phase::Loading, Phase::Failed}));
    EXPECT_EQ(importer.calls(), 1);
    // Only the loader's own prefix is compared, since the rest is the importer's wording.
    EXPECT_TRUE(s.loader->StatusText().starts_with("Load failed: The VRM importer failed for the output avatar: "))
        << s.loader->StatusText();
    EXPECT_FALSE(s.loader->HasLoadedVrm());
}

TEST(VrmLoaderScene, WithoutADefaultRigNoPickStarts) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    // Before the start routine captured the rig, the visibility source goes away.
    std::vector<Tolvane::VisibilityManager*> sources;
    engine::Object::FindObjectsOfType(sources, true);
    for (auto* v : sources) engine::Object::Destroy(v);
    // There is no Settle here. A few frames give the start routine its chance, and the rig must
    // still be uncaptured, or the press below would test an ordinary pick.
    s.Step(3);
    ASSERT_FALSE(s.loader->InitialRigCaptured());
    s.loader->ToggleVrmAvatar();
    EXPECT_EQ(s.loader->StatusText(), "Pelm avatar rig not ready");
    EXPECT_TRUE(s.loader->StatusIsError());
    EXPECT_FALSE(s.loader->IsBusy());
    // The refusal comes before the first phase is reported, so listeners hear nothing and the
    // picker is not opened.
    EXPECT_TRUE(s.phases.empty());
    EXPECT_EQ(s.picker->opens(), 0);
}

// Scales the figure of a rigid model (no skin, so no bind poses to follow).
void ScalePositions(vrm::ImportResult& r, float k) {
    // Node offsets and vertices must grow by the same factor, or the meshes would no longer fit
    // the bones. With k = 10, the 0.6 m between hips and head become 6 m.
    for (auto& n : r.model->nodes) n.localPosition = n.localPosition * k;
    for (auto& m : r.model->meshes)
        for (auto& v : m.vertices) v = v * k;
}

// Throws from a late step of the load, when the consumers already point at the new avatar. This
// makes the loader undo work that a refused import would not have begun.
class FailingVisibilityLoader : public Loader {
public:
    void ReapplyModelVisibility() override { throw std::runtime_error("visibility refresh failed"); }
};

// Each case breaks the load at a different point and expects the same end state: renderers, object
// count, face mapper, VMC model and camera as before the pick, and no stored avatar.
TEST(VrmLoaderScene, AFailedLoadPutsEverythingBack) {
    const std::string display = "rigid_vrm1 - Display";
    struct Case {
        const char* what;
        ImporterOverride::Spoil spoil;
        bool failAfterConsumersMoved;
        // A message that ends in ": " is compared as a prefix; any other must match in full after
        // shortening.
        std::string message;
    } cases[] = {
        {"importer refuses", [](vrm::ImportResult& r) { r = {nullptr, "VRM import: scripted refusal"}; }, false,
         "The VRM importer failed for the output avatar: VRM import: scripted refusal"},
        // The instance refuses a humanoid without a required bone, so the importer's wrapper reports it.
        {"no LeftHand", [](vrm::ImportResult& r) { r.model->humanoid[engine::ToIndex(HumanBodyBones::LeftHand)] = -1; }, false,
         "The VRM importer failed for the output avatar: "},
        {"Head 6 m from Hips", [](vrm::ImportResult& r) { ScalePositions(r, 10.0f); }, false,
         display + " has an invalid imported scale."},
        {"lying down",
         [](vrm::ImportResult& r) {
             // Turning the offsets lays the bone positions on their side: (0, 1, 0) becomes (-1,
             // 0, 0), so the head is no longer above the hips although all distances stay valid.
             const engine::Quaternion q = engine::Quaternion::AngleAxis(90.0f, Vector3::forward());
             for (auto& n : r.model->nodes) n.localPosition = q * n.localPosition;
         },
         false, display + " is not oriented upright after import."},
        {"no material", [](vrm::ImportResult& r) {
             // VRM expressions drive morph targets of meshes, so they are cleared along with the
             // meshes.
             r.model->meshes.clear();
             r.model->expressions.clear();
         },
         false, display + " contains no usable renderer material."},
        {"a failure after the consumers moved", {}, true, "visibility refresh failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderScene s;
        ASSERT_TRUE(s.Load());
        // The loader is replaced before Settle, so that the start routine runs on the replacement
        // and captures its rig and framing.
        if (c.failAfterConsumersMoved) s.ReplaceLoader<FailingVisibilityLoader>();
        ASSERT_TRUE(s.Settle());
        ImporterOverride importer(c.spoil);
        // The snapshots are taken after Settle and before the pick, so they hold the settled
        // default state that the rollback has to restore.
        const auto flags = RendererFlags();
        const Vector3 camera = engine::Camera::main()->transform()->position();
        const auto objects = s.scene.world.gameObjects().size();
        ExternalSender* vmc = s.manager()->externalMotionSender.get();
        auto* face = s.robot()->GetComponent<FaceCapController>();

        // Pick returning true means that the pick ran to its end, not that the avatar was loaded;
        // the phases below tell the outcome.
        ASSERT_TRUE(s.Pick(FixtureFile("rigid_vrm1.vrm")));
        s.Step();  // the disposed candidate's objects leave at the end of a frame

        ASSERT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::PickerOpening, Phase::Loading, Phase::Failed}));
        const std::string shortMessage = s.phases.back().detail.value_or("");
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(shortMessage.starts_with(c.message)) << shortMessage;
        } else {
            // The loader reports a shortened message, so the expected text goes through the same
            // function.
            EXPECT_EQ(shortMessage, Loader::ShortMessage(c.message));
        }
        EXPECT_EQ(s.loader->StatusText(), "Load failed: " + shortMessage);
        EXPECT_TRUE(s.loader->StatusIsError());
        EXPECT_FALSE(s.loader->IsBusy());
        EXPECT_FALSE(s.loader->HasLoadedVrm());
        EXPECT_EQ(RendererFlags(), flags);
        // An equal count shows that no object of the failed candidate is left in the world.
        EXPECT_EQ(s.scene.world.gameObjects().size(), objects);
        // The face mapper, the VMC model and the camera are on the default avatar again.
        EXPECT_EQ(face->BindingRoot(), s.robot()->transform());
        EXPECT_EQ(vmc->CurrentModel.get(), s.robot());
        // The tolerance is far tighter than for a framing, because the camera must be back where
        // it was and not merely framed again.
        ExpectNear(engine::Camera::main()->transform()->position(), camera, 1e-5f);
        EXPECT_FALSE(std::filesystem::exists(s.lastAvatarPath()));
    }
}

TEST(VrmLoaderScene, AShaderlessMaterialIsRefused) {
    engine::World world;
    const vrm::ImportResult imported = vrm::ImportVrm(vrmgen::RigidVrm1().doc.Pack());
    ASSERT_NE(imported.model, nullptr) << imported.error;
    vrm::VrmInstance* instance = vrm::Instantiate(*imported.model, {}, "VRM");  // no shaders at all
    try {
        // The check is called directly on an instance, without a loader or a scene. It reports a
        // refusal by throwing, so the line after it is reached only if the avatar was accepted.
        Loader::ValidateRuntimeAvatar(instance->gameObject(), instance->animator(), "X - Display");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "X - Display contains a material with no shader.");
    }
}

TEST(VrmLoaderScene, AMissingRequiredBoneIsNamed) {
    engine::World world;
    const vrm::ImportResult imported = vrm::ImportVrm(vrmgen::RigidVrm1().doc.Pack());
    ASSERT_NE(imported.model, nullptr) << imported.error;
    vrm::VrmInstance* instance = vrm::Instantiate(*imported.model, {}, "VRM");
    // The bone is removed after instantiation because a model that lacks it would already be
    // refused there. No frame runs before the check, so a destroyed bone must count as missing at
    // once.
    engine::Object::Destroy(instance->animator()->GetBoneTransform(HumanBodyBones::LeftHand)->gameObject());
    try {
        Loader::ValidateRuntimeAvatar(instance->gameObject(), instance->animator(), "X - Display");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        // This instance has no shaders either, so the message also shows that the bones are
        // checked before the materials.
        EXPECT_STREQ(e.what(), "X - Display is missing Humanoid bone LeftHand.");
    }
}

TEST(VrmLoaderScene, ALoadWhileAVrmIsShownReplacesItOrKeepsIt) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.Pick(FixtureFile("full_vrm1.vrm")));
    GameObject* old = s.shownVrm();
    ASSERT_NE(old, nullptr);
    // The raw pointer may not be followed once the object is destroyed. The Ref can still be asked
    // whether it is alive.
    const engine::Ref<GameObject> oldRef(old);

    {
        // A failing second load keeps the first shown.
        ImporterOverride importer([](vrm::ImportResult& r) { r.model->humanoid[engine::ToIndex(HumanBodyBones::Head)] = -1; });
        // The load is started without the picker, so its failure arrives as a faulted task. The
        // spoiling importer ends with this block and does not touch the good load that follows.
        auto task = s.loader->LoadBytesAsync(FixtureFile("rigid_vrm1.vrm").Data, "rigid_vrm1.vrm");
        ASSERT_TRUE(s.StepUntil([&] { return task.IsCompleted(); }));
        EXPECT_TRUE(task.IsFaulted());
        EXPECT_EQ(s.shownVrm(), old);
        EXPECT_TRUE(AllRenderers(old, true));
        EXPECT_TRUE(AllRenderers(s.robot(), false));
        // A direct load that fails leaves the loading text in place; here the error is in the
        // task, not in the status.
        EXPECT_EQ(s.loader->StatusText(), "Loading rigid_vrm1.vrm...");
    }

    // A good one: the old VRM is hidden in the step that shows the new one and goes a scheduler turn later.
    auto task = s.loader->LoadBytesAsync(FixtureFile("skinned_vrm0.vrm").Data, "skinned_vrm0.vrm");
    // Stops at the first frame that shows the new avatar, the only moment when both exist and the
    // handover can be seen.
    ASSERT_TRUE(s.StepUntil([&] { return s.shownVrm() != old; }));
    EXPECT_TRUE(oldRef.alive());
    EXPECT_TRUE(AllRenderers(old, false));
    EXPECT_TRUE(AllRenderers(s.shownVrm(), true));
    // One more frame must both remove the old avatar and complete the task.
    s.Step();
    EXPECT_FALSE(oldRef.alive());
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_TRUE(task.IsCompletedSuccessfully());
    EXPECT_EQ(s.shownVrm()->name(), "Loaded VRM - skinned_vrm0 - Display");
    EXPECT_EQ(s.loader->StatusText(), "Loaded body; 30 of 30 finger bones missing");
}

TEST(VrmLoaderScene, FramingFollowsTheAvatarsSize) {
    const float figureTop = FixtureTop(vrmgen::RigidVrm1());
    // The figure scaled by k; `hat`: a triangle on the head whose top is that many times the head-and-hips
    // scale over the default avatar's top (0: none). Ten times as tall puts the head 6 m from the hips,
    // which the load refuses, so eight times as tall shows the clamp at 3.
    struct Case {
        const char* what;
        float k;
        float hat;
        std::optional<float> cameraScale;  // times the head-and-hips scale of the figure; none: refused
        bool clamped;                      // cameraScale is the scale itself
    } cases[] = {
        {"twice as tall", 2.0f, 0, 2.0f, false},
        {"eight times as tall: clamped", 8.0f, 0, 3.0f, true},
        {"ten times as tall: refused", 10.0f, 0, std::nullopt, false},
        {"a fifth as tall: clamped", 0.2f, 0, 0.3f, true},
        {"a hat at 1.04 x is ignored", 1.0f, 1.04f, 1.0f, false},
        {"a hat at 1.06 x is used", 1.0f, 1.06f, 1.06f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderScene s;
        ASSERT_TRUE(s.Load());
        const DefaultFacts facts = DefaultFacts::Read();
        ASSERT_TRUE(s.Settle());
        ASSERT_TRUE(s.loader->FramingCaptured());
        // The reference: the scene's camera and the default avatar at the origin, its heights as shipped.
        const Loader::FramingReference ref = s.loader->Framing();
        ExpectNear(ref.camera, Vector3(0.0f, 1.35f, 2.4f), 1e-5f);
        ExpectNear(ref.root, Vector3(0, 0, 0), 1e-5f);
        EXPECT_NEAR(ref.head, facts.head, 1e-3f);
        EXPECT_NEAR(ref.hips, facts.hips, 1e-3f);
        // The scale the unchanged figure gets from head and hips alone. The expected scales and
        // hat heights below are multiples of it, so the cases do not depend on the default
        // avatar's exact size.
        const float baseScale = std::min(1.6f / ref.head, 1.0f / ref.hips);
        ASSERT_LT(figureTop / ref.visual, 1.04f * baseScale) << "the figure alone must not reach the hat rule";
        const Vector3 before = engine::Camera::main()->transform()->position();
        // Dividing this height by ref.visual gives hat times baseScale. The hat factor is
        // therefore compared directly with the 1.05 limit: 1.04 stays below it and 1.06 passes it.
        const float hatTop = c.hat * baseScale * ref.visual;
        ImporterOverride importer([k = c.k, hatTop](vrm::ImportResult& r) {
            if (k != 1.0f) ScalePositions(r, k);
            if (hatTop > 0) {
                vrm::VrmNode node;
                node.name = "Hat";
                node.parent = r.model->humanoid[engine::ToIndex(HumanBodyBones::Head)];
                // The node sits on the head bone, so its offset is the wanted top minus the head's
                // height. For a top of 1.8 m it is 0.2 m.
                node.localPosition = Vector3(0, hatTop - 1.6f, 0);  // the head rests at 1.6 m
                r.model->nodes.push_back(node);
                vrm::VrmMesh hat;
                hat.name = "Hat";
                // The mesh refers to its node by index, so the node has to be appended first; it
                // is then the last one.
                hat.node = static_cast<int>(r.model->nodes.size()) - 1;
                // Two corners lie at the node's own height and the third 5 cm below, so the top of
                // the hat is exactly where the node is.
                hat.vertices = {{-0.05f, 0, 0}, {0.05f, 0, 0}, {0, -0.05f, 0.05f}};
                hat.submeshes = {{0, 1, 2}};
                hat.materials = {-1};
                r.model->meshes.push_back(hat);
            }
        });
        ASSERT_TRUE(s.Pick(FixtureFile("rigid_vrm1.vrm")));
        // A refused size must leave the camera at its earlier position, not at a clamped one.
        if (!c.cameraScale) {
            EXPECT_FALSE(s.loader->HasLoadedVrm());
            ExpectNear(engine::Camera::main()->transform()->position(), before, 1e-5f);
            continue;
        }
        ASSERT_TRUE(s.loader->HasLoadedVrm()) << s.loader->StatusText();
        // A clamped case names the final scale, so it must not be multiplied again. The others are
        // relative: twice as tall means 2 times baseScale.
        const float scale = c.clamped ? *c.cameraScale : *c.cameraScale * baseScale;
        ExpectNear(engine::Camera::main()->transform()->position(), Vector3(0.0f, 1.35f, 2.4f) * scale);
    }
}

}  // namespace
}  // namespace loadertest

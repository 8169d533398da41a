#include "app/main_scene.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/tracking_status.hpp"
#include "face/face_cap_controller.hpp"
#include "face/face_cap_result.hpp"
#include "app/ip_settings.hpp"
#include "app/login_scene.hpp"
#include "app/tolvane_manager.hpp"
#include "app/ui/drawn_elements.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "app/ui/logout_dialog_controller.hpp"
#include "app/ui/settings_dialog_controller.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "face/avatar_face.hpp"
#include "filters/filter_manager.hpp"
#include "filters/visibility_manager.hpp"
#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_muscle_with_preset.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/bone_rotation_offsets.hpp"
#include "fullbody/contact_shadow.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_fingers.hpp"
#include "halfbody/avatar_muscle.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/native_face_pose_driver.hpp"
#include "halfbody/spine_combiner.hpp"
#include "platform/android/device_orientation_provider.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/world.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/osc_client.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/ui/document.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace Tolvane {
namespace {

using engine::GameObject;

// What an entry's object is made of before its components are added.
enum class Body {
    Empty,
    DefaultAvatar,  // an instance of the shipped default avatar (humanoid rig on the object itself)
};

struct Entry {
    const char* name;
    const char* parent;  // name of an earlier entry, or null for a root object
    Body body;
    bool visible;        // whether the avatar's renderers are shown
    // Adds the object's components, in order (creation order breaks ties of equal execution order).
    void (*components)(GameObject& object);
};

MainSceneOptions& Options() {
    static MainSceneOptions options;
    return options;
}

void NoComponents(GameObject&) {}

template <class T>
T* On(const char* objectName) {
    GameObject* go = GameObject::Find(objectName);
    return go != nullptr ? go->GetComponent<T>() : nullptr;
}

// The "r" key turns the simulated phone's camera a quarter while the display stays (a desktop window
// cannot turn with it): the tracker's frames come in the next orientation and the preview rolls.
class PhoneTurnKey final : public engine::Component {
public:
    void Update() override {
        if (!engine::Input::GetKeyDown(engine::KeyCode::R)) return;
        android::NativeHolisticTracker* tracker = android::NativeHolisticTracker::Current();
        if (tracker == nullptr) return;
        // Tracker orientations a quarter apart: Portrait, LandscapeLeft, PortraitUpsideDown, LandscapeRight.
        constexpr int kByQuarter[] = {1, 3, 2, 4};
        int quarter = 0;
        while (quarter < 4 && kByQuarter[quarter] != tracker->orientation()) ++quarter;
        tracker->setOrientation(kByQuarter[(quarter + 1) % 4]);
    }
};

// The phone's physical orientation: held in landscape, as on a stand in front of the performer.
void AndroidDevice(GameObject& object) {
    auto* provider = object.AddComponent<android::DeviceOrientationProvider>();
    provider->SetTimeline({{0.0, engine::DeviceOrientation::LandscapeLeft}});
    object.AddComponent<PhoneTurnKey>();
}

// The tracked rig: the tracked-rig solver with its arm, hand and finger companion and muscle clamp, and
// the spine solver.
void TrackedRig(GameObject& object) {
    object.AddComponent<AvatarFingers>();
    object.AddComponent<Tolvane::AvatarMuscle>();
    object.AddComponent<AvatarBody2>();
    object.AddComponent<SpineCombiner>();
}

// The legacy solver rig: legacy body and hand solvers, their filter bank, the visibility smoother and the
// legacy face solver (the manager's krf). The manager's start builds the bank with the user's
// sensitivity (a second build would leave the first filters in use), before any solver runs.
void LegacyRig(GameObject& object) {
    object.AddComponent<Tolvane::FilterManager>();
    object.AddComponent<Tolvane::AvatarBody>();
    object.AddComponent<Tolvane::AvatarHandLeft>();
    object.AddComponent<Tolvane::AvatarHandRight>();
    object.AddComponent<Tolvane::VisibilityManager>();
    object.AddComponent<Tolvane::AvatarFace>();
}

// The output avatar carries the half-body blender, the full-body blender and the full-body muscle clamp
// after it (both off until the body-mode switch applies full body: on, they would write the avatar in
// the frames before its first apply), the face channel store and the face mesh mapper, which binds to
// the avatar's own meshes when it starts. The store falls back to the legacy face solver while no
// outside face input is active, so a lost face relaxes instead of holding its last expression.
void OutputRig(GameObject& object) {
    object.AddComponent<MoCapAnimBlender4>();
    auto* fullBodyBlender = object.AddComponent<Orvat::MoCapAnimBlenderShortestArc>();
    fullBodyBlender->SetEnabled(false);
    // Hands and fingers from the tracked hand (the code default takes the fingers from the base animation,
    // so no tracked finger would reach the avatar).
    fullBodyBlender->copyHandSmplxFingerAnim = false;
    object.AddComponent<Orvat::Tolvane::AvatarMuscleWithPreset>()->SetEnabled(false);
    auto* store = object.AddComponent<Tolvane::FaceCapResult>();
    store->krf = engine::Ref<Tolvane::AvatarFace>(On<Tolvane::AvatarFace>("robotKRB"));
    object.AddComponent<FaceCapController>();
}

engine::Animator* OutputAnimator() { return On<engine::Animator>("robot"); }

// The senders stay off until the output switchboard turns them on with the user's targets.
template <class T>
T* Sender(GameObject& object) {
    T* sender = object.AddComponent<T>();
    sender->SetEnabled(false);
    return sender;
}

void VmcOutput(GameObject& object) {
    auto* client = object.AddComponent<osc::OscClient>();
    client->SetEnabled(false);  // only holds the target; the sender encodes and sends itself
    auto* vmc = Sender<ExternalSender>(object);
    vmc->uClient = engine::Ref<osc::OscClient>(client);
    GameObject* robot = GameObject::Find("robot");
    vmc->CurrentModel = engine::Ref<GameObject>(robot);
    // The root message carries the output avatar's top-level object ("model").
    if (robot != nullptr) vmc->t = engine::Ref<engine::Transform>(robot->transform());
    vmc->animator = engine::Ref<engine::Animator>(OutputAnimator());
    vmc->vm = engine::Ref<Tolvane::VisibilityManager>(On<Tolvane::VisibilityManager>("robotKRB"));
    vmc->mcab4 = engine::Ref<MoCapAnimBlender4>(On<MoCapAnimBlender4>("robot"));
    vmc->fcr = engine::Ref<Tolvane::FaceCapResult>(On<Tolvane::FaceCapResult>("robot"));
    if (engine::Animator* a = OutputAnimator()) {
        vmc->leftEyeBone = engine::Ref<engine::Transform>(a->GetBoneTransform(engine::HumanBodyBones::LeftEye));
        vmc->rightEyeBone = engine::Ref<engine::Transform>(a->GetBoneTransform(engine::HumanBodyBones::RightEye));
    }
}

void LiveLinkFaceOutput(GameObject& object) {
    Sender<LiveLinkSender>(object)->fcr = engine::Ref<Tolvane::FaceCapResult>(On<Tolvane::FaceCapResult>("robot"));
}

void OscBoneOutput(GameObject& object) {
    object.AddComponent<osc::OscClient>()->SetEnabled(false);
    auto* zelm = Sender<ZelmSender>(object);
    zelm->animator = engine::Ref<engine::Animator>(OutputAnimator());
    zelm->vm = engine::Ref<Tolvane::VisibilityManager>(On<Tolvane::VisibilityManager>("robotKRB"));
    zelm->fcr = engine::Ref<Tolvane::FaceCapResult>(On<Tolvane::FaceCapResult>("robot"));
}

void JsonSkeletonOutput(GameObject& object) {
    Sender<TolvaneMoCapSender>(object)->sourceAnimator = engine::Ref<engine::Animator>(OutputAnimator());
}

// A marker object under `parent` at its pose (identity local pose).
engine::Transform* Anchor(engine::Transform* parent, std::string name) {
    if (parent == nullptr) return nullptr;
    GameObject* go = GameObject::Create(std::move(name), parent);
    return go != nullptr ? go->transform() : nullptr;
}

// The trackers follow markers under the output avatar's hips, feet and head; the head marker sits under
// the holder the sender keeps at the inverse of the head bone's scale.
void VrChatOutput(GameObject& object) {
    object.AddComponent<osc::OscClient>()->SetEnabled(false);
    auto* trackers = Sender<OSCTrackerSender>(object);
    engine::Animator* rig = OutputAnimator();
    if (rig == nullptr) return;
    using B = engine::HumanBodyBones;
    trackers->hipsAnchor = engine::Ref<engine::Transform>(Anchor(rig->GetBoneTransform(B::Hips), "VRChat OSC 追踪器(腰)"));
    trackers->leftFootAnchor =
        engine::Ref<engine::Transform>(Anchor(rig->GetBoneTransform(B::LeftFoot), "VRChat OSC 追踪器(人物左脚)"));
    trackers->rightFootAnchor =
        engine::Ref<engine::Transform>(Anchor(rig->GetBoneTransform(B::RightFoot), "VRChat OSC 追踪器(人物右脚)"));
    engine::Transform* holder =
        Anchor(rig->GetBoneTransform(B::Head), std::string(OSCTrackerSender::AnchorHeadHolderName));
    trackers->headAnchor = engine::Ref<engine::Transform>(Anchor(holder, "VRChat OSC 头"));
}

void SteamVrOutput(GameObject& object) {
    Sender<SteamVRSender>(object)->model = engine::Ref<GameObject>(GameObject::Find("robot"));
}

// The tracking line: controller, head driver, router and frame adapter, in that creation order (the
// router and the adapter would add the adapter and the other two at run time; placed here, they start
// with the scene).
void TrackingInput(GameObject& object) {
    object.AddComponent<Pelm::NativeHolistic::NativeHolisticController>();
    object.AddComponent<Tolvane::NativeFacePoseDriver>();
    auto* router = object.AddComponent<Tolvane::MediaPipeInputSourceController>();
    if (Options().developerUdpInput)
        router->SetSource(Tolvane::MediaPipeInputSourceController::InputSource::PythonMediaPipe);
    // The camera picture with the landmark overlay behind the HUD; the built preview becomes the
    // manager's background image, which the settings' show-video switch turns on and off.
    object.AddComponent<Tolvane::NativeHolisticSceneAdapter>()->applyNativePreview = true;
    router->avatarReceiver = engine::Ref<AvatarBody2>(On<AvatarBody2>("robotER"));
    router->avatarBody = engine::Ref<Tolvane::AvatarBody>(On<Tolvane::AvatarBody>("robotKRB"));
    router->leftHand = engine::Ref<Tolvane::AvatarHandLeft>(On<Tolvane::AvatarHandLeft>("robotKRB"));
    router->rightHand = engine::Ref<Tolvane::AvatarHandRight>(On<Tolvane::AvatarHandRight>("robotKRB"));
    router->visibilityManager = engine::Ref<Tolvane::VisibilityManager>(On<Tolvane::VisibilityManager>("robotKRB"));
    object.AddComponent<TrackingStatus>();
}

// The full-body source puppet: its filter bank (built by the hub's start, before the hand solvers run),
// hand solvers, visibility smoother, dormant body solver, and the full-body face solver with its store.
void FullBodySourcePuppet(GameObject& object) {
    object.AddComponent<Orvat::Tolvane::FilterManager>();
    object.AddComponent<Orvat::Tolvane::AvatarHandLeft>();
    object.AddComponent<Orvat::Tolvane::AvatarHandRight>();
    object.AddComponent<Orvat::Tolvane::VisibilityManager>();
    object.AddComponent<Orvat::Tolvane::AvatarBody>();
    auto* store = object.AddComponent<Orvat::Tolvane::FaceCapResult>();
    object.AddComponent<Orvat::Tolvane::AvatarFace>()->fcr = engine::Ref<Orvat::Tolvane::FaceCapResult>(store);
}

// The full-body puppet the pose feed pushes its joints to: the SMPL-X controller with its defaults (Flat
// ground at 0.1, head not driven; it adds the hand contact component itself), the baked bone offsets, the
// arms late pass and the late ground clamp.
void FullBodyPuppet(GameObject& object) {
    object.AddComponent<Orvat::AvatarControllerSmplx>();
    object.AddComponent<Orvat::BoneRotationOffsets>();
    object.AddComponent<Orvat::AvatarSmplxArmsLatePass>();
    object.AddComponent<Orvat::AvatarSmplxGroundClampLate>();
}

// The full-body line on one object: the tracking solution, the pose feed and the hub, wired to the
// puppets and to the output avatar (the hub's model, which also carries the full-body blender), and the
// floor blob under the shown avatars.
void FullBodyLine(GameObject& object) {
    auto* solution = object.AddComponent<Orvat::HolisticTrackingSolution>();
    auto* feed = object.AddComponent<Orvat::LandmarkWebcamTestMulti>();
    auto* hub = object.AddComponent<Orvat::TolvaneManager>();
    GameObject* robot = GameObject::Find("robot");
    auto* blender = On<Orvat::MoCapAnimBlender>("robot");
    solution->lh = engine::Ref<Orvat::Tolvane::AvatarHandLeft>(On<Orvat::Tolvane::AvatarHandLeft>("TolvaneAvatarKRB"));
    solution->rh = engine::Ref<Orvat::Tolvane::AvatarHandRight>(On<Orvat::Tolvane::AvatarHandRight>("TolvaneAvatarKRB"));
    solution->vm =
        engine::Ref<Orvat::Tolvane::VisibilityManager>(On<Orvat::Tolvane::VisibilityManager>("TolvaneAvatarKRB"));
    solution->krb = engine::Ref<Orvat::Tolvane::AvatarBody>(On<Orvat::Tolvane::AvatarBody>("TolvaneAvatarKRB"));
    solution->krf = engine::Ref<Orvat::Tolvane::AvatarFace>(On<Orvat::Tolvane::AvatarFace>("TolvaneAvatarKRB"));
    solution->mcab = engine::Ref<Orvat::MoCapAnimBlender>(blender);
    solution->multiPoseFeed = engine::Ref<Orvat::LandmarkWebcamTestMulti>(feed);
    solution->manager = engine::Ref<Orvat::TolvaneManager>(hub);
    hub->model = engine::Ref<GameObject>(robot);
    hub->solution = engine::Ref<Orvat::HolisticTrackingSolution>(solution);
    hub->krb = solution->krb;
    hub->krf = solution->krf;
    hub->mcab = solution->mcab;
    if (blender != nullptr) blender->manager = engine::Ref<Orvat::TolvaneManager>(hub);
    object.AddComponent<Orvat::ContactShadow>()->hub = engine::Ref<Orvat::TolvaneManager>(hub);
}

// The body-mode switch, outside the full-body root so that it stays active in half body: the root, the
// solution and the pose feed of the full-body line, the output avatar's two blenders and muscle clamp.
// The camera it moves is the main camera ("Main Camera"), found at its start.
void BodyMode(GameObject& object) {
    auto* bodyMode = object.AddComponent<Orvat::BodyModeSwitch>();
    bodyMode->orvatRoot = engine::Ref<GameObject>(GameObject::Find("OrvatRoot"));
    bodyMode->solution = engine::Ref<Orvat::HolisticTrackingSolution>(On<Orvat::HolisticTrackingSolution>("Orvat"));
    bodyMode->multi = engine::Ref<Orvat::LandmarkWebcamTestMulti>(On<Orvat::LandmarkWebcamTestMulti>("Orvat"));
    bodyMode->pelmBlender = engine::Ref<engine::Component>(On<MoCapAnimBlender4>("robot"));
    bodyMode->orvatBlender = engine::Ref<engine::Component>(On<Orvat::MoCapAnimBlender>("robot"));
    bodyMode->orvatMuscle = engine::Ref<engine::Component>(On<Orvat::Tolvane::AvatarMuscleWithPreset>("robot"));
}

// The scene's camera, facing the avatar from 2.4 m; the avatar loader's framing moves it. It has no
// target texture, so it draws nothing until an output gives it one.
void MainCamera(GameObject& object) {
    object.SetTag("MainCamera");
    object.transform()->SetLocalPosition(engine::Vector3(0.0f, 1.35f, 2.4f));
    object.transform()->SetLocalRotation(engine::Quaternion::Euler(0.0f, 180.0f, 0.0f));
    auto* camera = object.AddComponent<engine::Camera>();
    camera->SetFieldOfView(35.0f);
    camera->SetBackgroundColor(engine::Color(0.18f, 0.2f, 0.22f, 0.0f));
}

// The user-avatar loader: it finds the default rigs, the face mapper and the senders itself, once the
// manager exists (its start routine), and restores the last loaded avatar.
void AvatarLoader(GameObject& object) { object.AddComponent<Pelm::NativeHolistic::VrmAvatarLoader>(); }

// The application manager, made after everything it refers to: its start loads the settings and applies
// them, and turns the outputs on 1.5 s later.
void Manager(GameObject& object) {
    auto* manager = object.AddComponent<TolvaneManager>();
    manager->model = engine::Ref<GameObject>(GameObject::Find("model"));
    manager->robot = engine::Ref<GameObject>(GameObject::Find("robot"));
    manager->noninZOIRobot = manager->robot;
    manager->ar = engine::Ref<AvatarBody2>(On<AvatarBody2>("robotER"));
    manager->krb = engine::Ref<Tolvane::AvatarBody>(On<Tolvane::AvatarBody>("robotKRB"));
    manager->krf = engine::Ref<Tolvane::AvatarFace>(On<Tolvane::AvatarFace>("robotKRB"));
    manager->filterManager = engine::Ref<Tolvane::FilterManager>(On<Tolvane::FilterManager>("robotKRB"));
    manager->vrmLoader =
        engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader>(On<Pelm::NativeHolistic::VrmAvatarLoader>("VrmAvatarLoader"));
    manager->externalMotionSender = engine::Ref<ExternalSender>(On<ExternalSender>("VMC"));
    manager->zelmsender = engine::Ref<ZelmSender>(On<ZelmSender>("OscBone"));
    manager->ueosc = engine::Ref<osc::OscClient>(On<osc::OscClient>("OscBone"));
    manager->lls = engine::Ref<LiveLinkSender>(On<LiveLinkSender>("LiveLinkFace"));
    manager->llPluginSender = engine::Ref<TolvaneMoCapSender>(On<TolvaneMoCapSender>("JsonSkeleton"));
    manager->senderSteamVR = engine::Ref<SteamVRSender>(On<SteamVRSender>("SteamVR"));
    manager->senderOSCTracker = engine::Ref<OSCTrackerSender>(On<OSCTrackerSender>("VRChatTrackers"));
    object.AddComponent<OutputStatus>();
}

// The heads-up display: its document on the application's panel and the controller, wired to the manager
// and the avatar loader (the dialogs after it set themselves as its settingsDialog and logoutDialog).
void Hud(GameObject& object) {
    Pelm::UIToolkitUI::RegisterDrawnElements();
    // Built inactive: a document enabled before its asset is set would stay off the panel.
    object.SetActive(false);
    auto* document = object.AddComponent<ui::UIDocument>();
    document->sourceAsset = "hud.json";
    auto* hud = object.AddComponent<Pelm::UIToolkitUI::MainHudController>();
    hud->document = engine::Ref<ui::UIDocument>(document);
    hud->tolvaneManager = engine::Ref<TolvaneManager>(On<TolvaneManager>("TolvaneManager"));
    hud->vrmAvatarLoader =
        engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader>(On<Pelm::NativeHolistic::VrmAvatarLoader>("VrmAvatarLoader"));
    object.SetActive(true);
}

// A dialog of the heads-up display: its document on the application's panel above the display's, and its
// controller, set as the display's `slot` (the manager is found by type when the dialog needs it).
template <class D>
void AddHudDialog(GameObject& object, const char* asset, float sortingOrder,
               engine::Ref<engine::Component> Pelm::UIToolkitUI::MainHudController::*slot) {
    object.SetActive(false);  // the document is enabled once its asset is set
    auto* document = object.AddComponent<ui::UIDocument>();
    document->sourceAsset = asset;
    document->sortingOrder = sortingOrder;
    auto* dialog = object.AddComponent<D>();
    dialog->document = engine::Ref<ui::UIDocument>(document);
    if (auto* hud = On<Pelm::UIToolkitUI::MainHudController>("HUD")) hud->*slot = engine::Ref<engine::Component>(dialog);
    object.SetActive(true);
}

void SettingsDialog(GameObject& object) {
    AddHudDialog<Pelm::UIToolkitUI::SettingsDialogController>(object, "settings.json", 10.0f,
                                                              &Pelm::UIToolkitUI::MainHudController::settingsDialog);
}

void LogoutDialog(GameObject& object) {
    AddHudDialog<Pelm::UIToolkitUI::LogoutDialogController>(object, "logout.json", 11.0f,
                                                            &Pelm::UIToolkitUI::MainHudController::logoutDialog);
}

// The idle rig plays the avatar's base animation.
void IdleRig(GameObject& object) {
    auto* animator = object.GetComponent<engine::Animator>();
    if (animator != nullptr) animator->SetRuntimeAnimatorController(engine::AvatarPrefab::Default()->controller());
}

// The main scene, in creation order. All four rigs stand at the world origin, unrotated:
// - "robotER": the tracked rig, written by the half-body solvers;
// - "robotAnim": the idle rig, playing the base animation;
// - "robotKRB": the legacy solver rig (visibilities, hand confidences, hips rotation);
// - "robot" under "model": the visible output avatar that the blenders and the face mapper write (the
//   manager's robot).
// "OrvatRoot" (active at creation) holds the full-body line: the puppets "TolvaneAvatarKRB" (source
// puppet), "TolvaneAvatarAMode" (SMPL-X controller) and "TolvaneAvatarAnim" (idle clip), all hidden, and
// "Orvat" (solution, pose feed, hub); "BodyMode" switches between the half-body and the full-body line.
// "MediaPipeInput" holds the tracking line; it comes before the output avatar so that in the late pass
// at order 0 (ties run in creation order) the head driver turns the tracked head before the blender
// copies it, with no frame of lag. "AndroidDevice" the phone's orientation sensor; the senders
// sit under "Output", one object each (the OSC senders each own their client); "Main Camera" (tag
// "MainCamera") faces the avatar; "TolvaneManager" is wired to all of them; "HUD" (the heads-up display)
// comes after it, then its two dialogs "SettingsDialog" and "LogoutDialog".
const Entry kMainScene[] = {
    {"AndroidDevice", nullptr, Body::Empty, false, AndroidDevice},
    {"robotER", nullptr, Body::DefaultAvatar, false, TrackedRig},
    {"robotAnim", nullptr, Body::DefaultAvatar, false, IdleRig},
    {"robotKRB", nullptr, Body::DefaultAvatar, false, LegacyRig},
    {"MediaPipeInput", nullptr, Body::Empty, false, TrackingInput},
    {"model", nullptr, Body::Empty, false, NoComponents},
    {"robot", "model", Body::DefaultAvatar, true, OutputRig},
    {"OrvatRoot", nullptr, Body::Empty, false, NoComponents},
    {"TolvaneAvatarKRB", "OrvatRoot", Body::DefaultAvatar, false, FullBodySourcePuppet},
    {"TolvaneAvatarAMode", "OrvatRoot", Body::DefaultAvatar, false, FullBodyPuppet},
    {"TolvaneAvatarAnim", "OrvatRoot", Body::DefaultAvatar, false, IdleRig},
    {"Orvat", "OrvatRoot", Body::Empty, false, FullBodyLine},
    {"BodyMode", nullptr, Body::Empty, false, BodyMode},
    {"Main Camera", nullptr, Body::Empty, false, MainCamera},
    {"Output", nullptr, Body::Empty, false, NoComponents},
    {"VMC", "Output", Body::Empty, false, VmcOutput},
    {"LiveLinkFace", "Output", Body::Empty, false, LiveLinkFaceOutput},
    {"OscBone", "Output", Body::Empty, false, OscBoneOutput},
    {"JsonSkeleton", "Output", Body::Empty, false, JsonSkeletonOutput},
    {"VRChatTrackers", "Output", Body::Empty, false, VrChatOutput},
    {"SteamVR", "Output", Body::Empty, false, SteamVrOutput},
    {"VrmAvatarLoader", nullptr, Body::Empty, false, AvatarLoader},
    {"TolvaneManager", nullptr, Body::Empty, false, Manager},
    {"HUD", nullptr, Body::Empty, false, Hud},
    {"SettingsDialog", nullptr, Body::Empty, false, SettingsDialog},
    {"LogoutDialog", nullptr, Body::Empty, false, LogoutDialog},
};

void SetRenderersVisible(GameObject& object, bool visible) {
    std::vector<engine::Renderer*> renderers;
    object.GetComponentsInChildren<engine::Renderer>(renderers, /*includeInactive=*/true);
    for (engine::Renderer* r : renderers) r->SetEnabled(visible);
}

}  // namespace

void SetMainSceneOptions(const MainSceneOptions& options) { Options() = options; }

void RegisterScenes(engine::SceneManager& scenes) {
    scenes.RegisterScene(std::string(kLoginSceneName), [] { BuildLoginScene(); });
    scenes.RegisterScene(std::string(kMainSceneName), [] { BuildMainScene(); });
}

bool BuildMainScene() {
    std::vector<std::pair<std::string, GameObject*>> built;
    auto find = [&built](const char* name) -> engine::Transform* {
        for (auto& [n, go] : built)
            if (n == name) return go->transform();
        return nullptr;
    };
    for (const Entry& e : kMainScene) {
        engine::Transform* parent = e.parent != nullptr ? find(e.parent) : nullptr;
        GameObject* object = nullptr;
        if (e.body == Body::DefaultAvatar) {
            auto prefab = engine::AvatarPrefab::Default();
            if (prefab == nullptr) {
                engine::Log::Error(std::string("[MainScene] the default avatar could not be loaded; \"") + e.name +
                                   "\" and the objects after it are missing");
                return false;
            }
            object = prefab->Instantiate(e.name, parent);
            SetRenderersVisible(*object, e.visible);
        } else {
            object = GameObject::Create(e.name, parent);
        }
        e.components(*object);
        built.emplace_back(e.name, object);
    }
    return true;
}

}  // namespace Tolvane

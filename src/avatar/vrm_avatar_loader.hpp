#pragma once
// The user-avatar loader: swaps the displayed default avatar for a VRM file the user picks, and back.
//
// A loaded VRM is display-only: the half-body solvers keep driving the default rigs, whose renderers are
// hidden, and the VRM copies the default output rig every late frame through its hand contact
// retargeter. While a VRM is shown it takes over what is drawn, the face mapper's meshes, the VMC
// sender's model, the main camera's position and, in inZOI mode, the finger pose offsets; everything
// else (the rigs, the solvers, the manager's model, robot and noninZOIRobot, the other senders) stays
// on the default avatar.
//
// Road of a pick: ToggleVrmAvatar -> OpenVrmFileDialog (busy, PickerOpening) -> 1500 ms later the
// platform picker -> OnFilePicked -> ValidateFile (cheap structural check of the bytes) -> LoadVrmAsync
// (import through the bridge, prepare, check, show; any failure after the import puts the previous
// avatar and its consumers back and disposes the candidate) -> status, stored as the last avatar,
// Succeeded. Every public entry returns at once while busy. Errors never leave the loader: they become
// the status line and the phases of LoadPhaseChanged.
//
// Start-up: wake resolves the collaborators and makes "Dynamic VRM Avatars" (the parent of every
// imported instance) and the picker bridge; the start routine captures the default rig, looks for the
// older canvas UI for up to 120 frames, then restores last_avatar.vrm from the data folder when there is
// one. Destroy hands the solver chain back to the default rig (not while quitting) and disposes the VRM.
//
// The older canvas controls (load button and status label) are built by the legacy UI code through
// LegacyUi; without them statuses are only kept in StatusText.
//
// Main thread only; awaits resume on the main thread. The busy flag is the only guard.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/animation.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/task.hpp"
#include "platform/ui/file_picker.hpp"
#include "platform/vrm/vrm_instance.hpp"

class TolvaneManager;
class AvatarBody2;
class MoCapAnimBlender4;
class SpineCombiner;
class FaceCapController;
namespace engine {
class Camera;
}
namespace Tolvane {
class MediaPipeKeypointRecorder;
class VisibilityManager;
class AvatarHandLeft;
class AvatarHandRight;
}  // namespace Tolvane

namespace Pelm::NativeHolistic {

// A picked or stored file that the loader refuses, with one of the user-facing messages.
struct InvalidDataError : std::runtime_error {
    using std::runtime_error::runtime_error;
    InvalidDataError(const std::string& message, std::exception_ptr inner)
        : std::runtime_error(message), inner(std::move(inner)) {}
    std::exception_ptr inner;
};
// An operation the loader cannot do in its current state.
struct InvalidOperationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class VrmAvatarLoader : public engine::Component {
public:
    enum class VrmLoadPhase : std::int32_t {
        Loading = 0,        // detail: the file name (stored name on a restore)
        Succeeded = 1,      // detail: the same name
        Cancelled = 2,      // no detail
        Failed = 3,         // detail: ShortMessage of the error
        PickerOpening = 4,  // no detail; the picker opens PickerHintMilliseconds later
        ResetDone = 5,      // no detail; the default avatar is shown again
    };

    // Renderers and the enabled flag each had when captured.
    struct RendererSnapshot {
        // Every renderer under the roots (inactive included), each once, with its enabled flag.
        static RendererSnapshot Capture(std::span<engine::GameObject* const> roots);
        static RendererSnapshot Capture(engine::GameObject* root) { return Capture(std::span<engine::GameObject* const>(&root, 1)); }
        // Every recorded renderer that still exists: off / back to its recorded flag.
        void Hide() const;
        void Restore() const;
        std::size_t size() const { return renderers_.size(); }

    private:
        std::vector<engine::Ref<engine::Renderer>> renderers_;
        std::vector<bool> enabled_;
    };
    // A shown VRM: only the display output is filled in display-only mode.
    struct RuntimeRig {
        engine::Ref<vrm::VrmInstance> Tracked, Idle, Output;
        engine::Ref<engine::Animator> TrackedAnimator, IdleAnimator, OutputAnimator;
        RendererSnapshot TrackedRenderers, IdleRenderers, OutputRenderers;
    };

    // Older canvas controls, installed by the legacy UI code (each may be null). tryBuild is called once
    // a frame by the start routine until it returns true (a root was found and the controls were built);
    // refresh follows busy and shown state; status shows a status line; release runs on destroy.
    struct LegacyUiHooks {
        bool (*tryBuild)(VrmAvatarLoader& loader) = nullptr;
        void (*refresh)(VrmAvatarLoader& loader) = nullptr;
        void (*status)(VrmAvatarLoader& loader, std::string_view message, bool isError) = nullptr;
        void (*ensureEventSystem)() = nullptr;
        void (*release)(VrmAvatarLoader& loader) = nullptr;
    };
    // Defined with the legacy UI code (vrm_load_button.cpp), which fills it with its members.
    static LegacyUiHooks LegacyUi;

    static constexpr bool kDisplayOnlyVrmMode = true;
    static constexpr int PickerHintMilliseconds = 1500;
    static constexpr std::uint32_t GlbJsonChunkType = 0x4E4F534Au;  // "JSON" little-endian
    static constexpr int UiWaitFrames = 120;
    static constexpr std::string_view DynamicRootName = "Dynamic VRM Avatars";
    static constexpr std::string_view LastAvatarNameKey = "lastAvatarName";
    static constexpr std::string_view LastAvatarFileName = "last_avatar.vrm";
    // Error colour of the status line (white otherwise).
    static constexpr float kErrorColor[4] = {1.0f, 0.42f, 0.42f, 1.0f};
    // The three file types offered to the picker.
    static const std::vector<ui::FileType>& VrmFileTypes();

    // ---- collaborators (scene-set, else found by ResolveReferences) ----
    engine::Ref<TolvaneManager> tolvaneManager;
    engine::Ref<AvatarBody2> avatarBody2;
    engine::Ref<MoCapAnimBlender4> avatarBlender;
    engine::Ref<SpineCombiner> directTorsoDriver;
    engine::Ref<FaceCapController> faceBlendShapeDriver;
    engine::Ref<Tolvane::MediaPipeKeypointRecorder> keypointRecorder;
    std::shared_ptr<const engine::AnimatorController> idleController;
    // Size limit before clamping to 16..512 MiB.
    std::int32_t maxFileSizeMegabytes = 128;
    // Camera the framing moves; unset: the main camera, kept once found.
    engine::Ref<engine::Camera> framingCamera;

    // ---- state ----
    // Virtual so the manager's tests can stand in a recording loader.
    virtual bool HasLoadedVrm() const { return _runtimeRig.has_value(); }
    bool IsBusy() const { return _isBusy; }
    const RuntimeRig* ShownRig() const { return _runtimeRig ? &*_runtimeRig : nullptr; }
    bool InitialRigCaptured() const { return _initialRigCaptured; }
    bool FramingCaptured() const { return _framingCaptured; }
    // What the framing was captured from: camera and avatar root world positions, head, hips and visual
    // top heights over the root (-1 until captured).
    struct FramingReference {
        engine::Vector3 camera, root;
        float head, hips, visual;
    };
    FramingReference Framing() const { return {_refCamPos, _refRootPos, _refHeadHeight, _refHipsHeight, _refVisualHeight}; }
    engine::GameObject* DynamicRoot() const { return _dynamicRoot ? _dynamicRoot->gameObject() : nullptr; }
    engine::Animator* InitialOutputAnimator() const { return _initialOutputAnimator.get(); }
    // The last status message and whether it was an error ("" until the first).
    const std::string& StatusText() const { return _statusText; }
    bool StatusIsError() const { return _statusIsError; }
    // The start routine has ended (a start-up restore it began may still run).
    bool StartRoutineDone() const { return _startRoutineDone; }

    engine::Event<VrmLoadPhase, std::optional<std::string>> LoadPhaseChanged;

    // ---- entry points ----
    // Ignored while busy; restores the default avatar with a VRM shown, else starts a pick.
    virtual void ToggleVrmAvatar();
    // Keeps one FingerPoseOffsets on the shown avatar while the manager's inZOI flag is set, none otherwise.
    virtual void SyncFingerPoseOffsets();
    // With a VRM shown: the VMC sender streams it.
    virtual void ApplyExternalSenderModel();
    // Every renderer under the shown VRM takes the flag; nothing without one.
    virtual void SetVrmRenderersEnabled(bool enabled);
    // Operator command: starts RestoreDefaultAvatarAsync unless busy.
    void RestoreDefaultAvatar();

    // ---- picking and validation ----
    static void EnsureNativeFileEventBridge();
    void OpenVrmFileDialog();
    engine::Task<void> OpenPickerAfterHintAsync();
    // Returns when the file may be imported; else throws InvalidDataError with the first failing check.
    void ValidateFile(const ui::PickedFile* file) const;
    static void ValidateFile(const ui::PickedFile* file, std::int32_t maxFileSizeMegabytes);
    // The size limit in bytes: megabytes clamped to 16..512, times 1 MiB.
    static std::uint64_t FileSizeLimitBytes(std::int32_t maxFileSizeMegabytes);
    // The same checks on a file's extension and bytes (none: absent). Only the header and the JSON chunk
    // are read, so the size check needs no buffer of that size.
    static void ValidateBytes(std::string_view extension, std::optional<std::span<const std::uint8_t>> bytes,
                              std::int32_t maxFileSizeMegabytes);

    // ---- load road ----
    engine::Task<void> OnFilePicked(bool wasOpened, ui::PickedFile file);
    engine::Task<void> LoadVrmAsync(ui::PickedFile file, engine::CancellationToken token);
    engine::Task<RuntimeRig> ImportDisplayRigAsync(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                   std::string avatarName, engine::CancellationToken token);
    static engine::Task<engine::Ref<vrm::VrmInstance>> LoadCandidateAsync(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                                          std::string role, engine::CancellationToken token);
    engine::Animator* PrepareRuntimeVrm(const engine::Ref<vrm::VrmInstance>& instance, const std::string& displayName,
                                        RendererSnapshot& renderers);
    static void ValidateRuntimeAvatar(engine::GameObject* root, engine::Animator* rig, const std::string& displayName);
    static void DisposeRig(RuntimeRig* rig);
    static void DisposeInstance(const engine::Ref<vrm::VrmInstance>& instance);
    // First line, trimmed; 73 characters or more become 69 + "..."; blank: "unknown error".
    static std::string ShortMessage(std::string_view text);
    void SetBusy(bool busy, std::optional<std::string_view> status, bool isError);
    void SetStatus(std::string_view message, bool isError);
    void SetLoadedStatus(const std::string& fileName);
    // "<n> of 30 finger bones missing" for a humanoid rig missing n > 0 finger bones; else none.
    static std::optional<std::string> DescribeMissingFingerBones(const engine::Animator* rig);

    // ---- default rig, consumers, framing ----
    void ResolveReferences();
    void ResolveTrackingSources();
    void CaptureInitialRig();
    static bool IsValidHumanoid(const engine::Animator* rig);
    void EnsureRequiredBindings() const;
    void PrepareInitialRigForBinding();
    static void ConfigureIdleAnimator(engine::Animator* rig, const std::shared_ptr<const engine::AnimatorController>& controller);
    static void PrepareDrivenAnimator(engine::Animator* rig);
    static void ResetDrivenAnimatorToBindPose(engine::Animator* rig);
    void BindRig(engine::GameObject* trackedRoot, engine::Animator* tracked, engine::Animator* idle, engine::Animator* output);
    void ApplyDefaultConsumers(engine::Animator* previousOutput);
    void ApplyOutputConsumers(engine::GameObject* outputRoot, engine::Animator* previousOutput, engine::Animator* output,
                              bool restoringDefault);
    void RestoreInitialAnimatorStates();
    void HideInitialRig();
    static void SetRenderersEnabled(engine::GameObject* root, bool enabled);
    void SetExternalSenderModel(engine::GameObject* model);
    // The manager's RefreshModelVisibility. Virtual so a test can fail a load after its consumers moved.
    virtual void ReapplyModelVisibility();
    void CaptureCameraFraming(engine::Animator* defaultOutput, engine::Transform* avatarRoot);
    void ApplyCameraFraming(engine::Animator* rig, engine::GameObject* visual);
    void ResetCameraFraming();
    engine::Camera* FramingCamera();
    static bool TryGetVisualTop(engine::GameObject* visual, float& topY);

    // ---- last avatar, restore, lifecycle ----
    void EnsureDynamicRoot();
    static std::string LastAvatarPath();
    static bool ShouldRestoreLastAvatar();
    // Writes the bytes to a temporary file renamed over last_avatar.vrm, then stores the name; a failure
    // logs an error and leaves the previous stored avatar and name.
    static void PersistLastAvatar(const ui::PickedFile* file);
    static void ClearLastAvatar();
    engine::Task<void> RestoreLastAvatarAsync();
    engine::Task<void> LoadBytesAsync(std::shared_ptr<const std::vector<std::uint8_t>> data, std::string displayName);
    engine::Task<void> RestoreDefaultAvatarAsync();
    void RefreshButtonStates();

    void Awake() override;
    void Start() override;
    void OnApplicationQuit() override { _applicationQuitting = true; }
    void OnDestroy() override;

private:
    engine::Routine StartRoutine();
    // Face mapper, VMC model and framing on the avatar shown now (the VRM, else the default rig).
    void PointConsumersAtShownAvatar();
    void RaisePhase(VrmLoadPhase phase, std::optional<std::string> detail = std::nullopt);

    engine::CancellationTokenSource* lifetime() { return _lifetimeCancellation.get(); }
    engine::CancellationToken LifetimeToken() const {
        return _lifetimeCancellation ? _lifetimeCancellation->Token() : engine::CancellationToken();
    }

    std::unique_ptr<engine::CancellationTokenSource> _lifetimeCancellation;
    engine::Ref<engine::Transform> _dynamicRoot;
    std::optional<RuntimeRig> _runtimeRig;
    bool _initialRigCaptured = false;
    bool _isBusy = false;
    bool _applicationQuitting = false;
    bool _startRoutineDone = false;
    std::string _statusText;
    bool _statusIsError = false;

    // Default rig record.
    engine::Ref<engine::GameObject> _initialReceiverModel;
    engine::Ref<engine::Animator> _initialTrackedAnimator, _initialIdleAnimator, _initialOutputAnimator;
    bool _initialTrackedAnimatorEnabled = false, _initialIdleAnimatorEnabled = false, _initialOutputAnimatorEnabled = false,
         _initialBlenderEnabled = false;
    RendererSnapshot _initialRenderers;
    engine::Ref<engine::GameObject> _initialManagerModel, _initialManagerRobot, _initialManagerNonInzoiRobot;
    engine::Ref<engine::GameObject> _initialExternalModel;
    engine::Ref<engine::Transform> _initialExternalLeftEye, _initialExternalRightEye;
    engine::Ref<engine::Animator> _initialZelmAnimator;
    engine::Ref<Tolvane::VisibilityManager> _visibilitySource;
    engine::Ref<Tolvane::AvatarHandLeft> _leftHandSource;
    engine::Ref<Tolvane::AvatarHandRight> _rightHandSource;

    // Framing reference.
    engine::Vector3 _refCamPos{}, _refRootPos{};
    float _refHeadHeight = -1.0f, _refHipsHeight = -1.0f, _refVisualHeight = -1.0f;
    bool _framingCaptured = false;
};

}  // namespace Pelm::NativeHolistic

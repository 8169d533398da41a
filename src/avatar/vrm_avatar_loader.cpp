/*
 * Swaps the shown avatar for a VRM file chosen by the user, and back, without losing the one on
 * screen if a step fails. A file is validated as bytes, imported hidden under the dynamic root,
 * checked as a humanoid, and then shown while the face driver, sender and camera move over to it;
 * the replaced rig is disposed last. The default rig is captured once beforehand, and its record
 * serves rollback, restore and teardown. _isBusy keeps user actions from overlapping, and
 * coroutines hold a Ref to the loader because it may be destroyed while they wait.
 */
#include "avatar/vrm_avatar_loader.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "app/tolvane_manager.hpp"
#include "avatar/finger_pose_offsets.hpp"
#include "avatar/hand_contact_retarget_experiment.hpp"
#include "avatar/humanoid_motion_copy.hpp"
#include "avatar/pure_runtime_retargeting.hpp"
#include "avatar/vrm_runtime_loader_bridge.hpp"
#include "diagnostics/media_pipe_keypoint_recorder.hpp"
#include "face/face_cap_controller.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/spine_combiner.hpp"
#include "output/external_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/utf8.hpp"

namespace Pelm::NativeHolistic {
namespace {

using engine::Animator;
using engine::GameObject;
using engine::HumanBodyBones;
using engine::Ref;
using engine::Renderer;
using engine::Transform;
using engine::Vector3;

constexpr std::uint64_t kMiB = 1024ull * 1024ull;
// A GLB starts with a 12-byte file header followed by the 8-byte header of its first chunk, so the
// JSON text begins at offset 20.
constexpr std::size_t kGlbHeaderBytes = 20;

// Reads little-endian, whatever the machine's byte order: bytes 02 00 00 00 give 2. Casting before
// the shift keeps a high byte out of the sign bit of int. The caller must make sure that at + 3 is
// inside the data.
std::uint32_t ReadU32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// Empty text counts as blank too. Taking the characters as unsigned char matters, since isspace is
// undefined for negative values.
bool IsBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The result is a view into the caller's text and is valid just as long as that text is.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Rethrowing is the standard way to look inside an exception_ptr, and it needs a non-null one. A
// thrown object that is not a std::exception gives an empty string, which ShortMessage later turns
// into "unknown error".
std::string WhatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return {};
    }
}

// Tells a cancelled operation from a failed one, so that OnFilePicked can report it without an
// error.
bool IsCanceled(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const engine::OperationCanceled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The error's message and, for a wrapped error, its inner errors' messages, one per line.
std::string FullText(const std::exception_ptr& e) {
    std::string text = WhatOf(e);
    try {
        std::rethrow_exception(e);
    } catch (const InvalidDataError& x) {
        // The recursion follows the chain of inner errors until one has none or is of another
        // type, adding a line for each.
        if (x.inner) text += "\n" + FullText(x.inner);
    } catch (...) {
    }
    return text;
}

// The renderers are gathered into a list before fn runs, so fn does not act during the search.
// Inactive objects are included, and a null root is simply no work, which lets callers pass a
// missing avatar.
void ForEachRendererUnder(GameObject* root, const std::function<void(Renderer*)>& fn) {
    if (root == nullptr) return;
    std::vector<Renderer*> renderers;
    root->GetComponentsInChildren<Renderer>(renderers, /*includeInactive=*/true);
    for (Renderer* r : renderers) fn(r);
}

std::string StemOf(const std::string& name) {
    const std::string ext = ui::PickedFile::ExtensionOf(name);
    // Cuts as many characters off the end as the extension has; with ".vrm" as the extension,
    // "hero.vrm" becomes "hero".
    return name.substr(0, name.size() - ext.size());
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes have to be compared first, because this form of std::equal reads as many
    // characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// ---- file types ----

const std::vector<ui::FileType>& VrmAvatarLoader::VrmFileTypes() {
    // The three entries differ only in their MIME type. The list is built on the first call and
    // shared afterwards.
    static const std::vector<ui::FileType> types = {
        {"VRM Avatar", "vrm", "public.data", "public.data", "model/gltf-binary", false},
        {"VRM Avatar", "vrm", "public.data", "public.data", "x-world/x-vrml", false},
        {"VRM Avatar", "vrm", "public.data", "public.data", "application/octet-stream", false},
    };
    return types;
}

// ---- renderer snapshot ----

VrmAvatarLoader::RendererSnapshot VrmAvatarLoader::RendererSnapshot::Capture(std::span<GameObject* const> roots) {
    // Records each renderer with its enabled flag at the same index in two arrays. The roots may
    // lie inside one another, as the parts of the default rig can, so a renderer already seen is
    // not recorded again.
    RendererSnapshot s;
    for (GameObject* root : roots) {
        ForEachRendererUnder(root, [&s](Renderer* r) {
            for (const auto& seen : s.renderers_)
                if (seen == r) return;
            s.renderers_.emplace_back(r);
            s.enabled_.push_back(r->enabled());
        });
    }
    return s;
}

// Leaves the recorded flags alone, so Restore can still bring back the earlier state. Renderers
// destroyed since the capture are skipped here and in Restore.
void VrmAvatarLoader::RendererSnapshot::Hide() const {
    for (const auto& r : renderers_)
        if (Renderer* live = r.get()) live->SetEnabled(false);
}

// Puts back the recorded state instead of switching everything on: a renderer that was off at the
// capture is off again.
void VrmAvatarLoader::RendererSnapshot::Restore() const {
    for (std::size_t i = 0; i < renderers_.size(); ++i)
        if (Renderer* live = renderers_[i].get()) live->SetEnabled(enabled_[i]);
}

// ---- entry points ----

void VrmAvatarLoader::ToggleVrmAvatar() {
    // While an operation runs the press is dropped, not queued.
    if (_isBusy) return;
    if (HasLoadedVrm()) {
        RestoreDefaultAvatarAsync().Forget();
    } else {
        OpenVrmFileDialog();
    }
}

void VrmAvatarLoader::RestoreDefaultAvatar() {
    if (_isBusy) return;
    RestoreDefaultAvatarAsync().Forget();
}

// ---- picking and validation ----

void VrmAvatarLoader::EnsureNativeFileEventBridge() {
    // Inactive objects are searched too, otherwise a disabled bridge would be missed and a second
    // one created.
    if (FindObjectOfType<ui::NativeFileEventBridge>(/*includeInactive=*/true) != nullptr) return;
    GameObject::Create("NativeFileEventBridge")->AddComponent<ui::NativeFileEventBridge>();
}

void VrmAvatarLoader::OpenVrmFileDialog() {
    if (_isBusy) return;
    // The default rig has to be captured before a pick begins, since it is what a failed load or a
    // later restore goes back to.
    ResolveReferences();
    CaptureInitialRig();
    if (!_initialRigCaptured) {
        SetStatus("Pelm avatar rig not ready", true);
        return;
    }
    // Busy is set before the delay, so a second press during the hint is ignored. It is cleared by
    // OnFilePicked, or by the catch in OpenPickerAfterHintAsync if the picker does not open.
    SetBusy(true, "Choose a .vrm file...", false);
    RaisePhase(VrmLoadPhase::PickerOpening);
    OpenPickerAfterHintAsync().Forget();
}

engine::Task<void> VrmAvatarLoader::OpenPickerAfterHintAsync() {
    const Ref<VrmAvatarLoader> self(this);
    try {
        co_await engine::Delay(PickerHintMilliseconds, LifetimeToken());
    } catch (const engine::OperationCanceled&) {
        co_return;
    }
    // The object may have been destroyed during the delay, so self is tested before a member is
    // touched.
    if (!self) co_return;
    try {
        auto* bridge = FindObjectOfType<ui::NativeFileEventBridge>(/*includeInactive=*/true);
        ui::FilePicker* picker = bridge != nullptr ? bridge->picker() : nullptr;
        if (picker == nullptr) throw std::runtime_error("no file picker is available");
        // The callback holds the Ref and not this, because the user may answer the picker after
        // the loader is gone; the answer is then dropped.
        picker->Open(VrmFileTypes(), [self](bool opened, ui::PickedFile file) {
            if (VrmAvatarLoader* loader = self.get()) loader->OnFilePicked(opened, std::move(file)).Forget();
        });
    } catch (const std::exception& e) {
        // Without this release a picker that failed to open would leave the loader busy, and later
        // presses would be ignored.
        SetBusy(false, "Could not open file picker", true);
        RaisePhase(VrmLoadPhase::Cancelled);
        engine::Log::Exception(e.what(), this);
    }
}

std::uint64_t VrmAvatarLoader::FileSizeLimitBytes(std::int32_t maxFileSizeMegabytes) {
    // The setting is held between 16 and 512: 0 or a negative number gives 16 MB, which is
    // 16777216 bytes, and 2000 gives 512 MB.
    const std::int64_t mb = std::max<std::int64_t>(std::min<std::int64_t>(maxFileSizeMegabytes, 512), 16);
    return static_cast<std::uint64_t>(mb) * kMiB;
}

void VrmAvatarLoader::ValidateFile(const ui::PickedFile* file) const { ValidateFile(file, maxFileSizeMegabytes); }

void VrmAvatarLoader::ValidateFile(const ui::PickedFile* file, std::int32_t maxFileSizeMegabytes) {
    if (file == nullptr) throw InvalidDataError("Please choose a file with the .vrm extension.");
    // Missing data is passed on as nullopt, so that it meets the same check and message as a file
    // that is too short.
    ValidateBytes(file->Extension, file->Data ? std::optional(std::span<const std::uint8_t>(*file->Data)) : std::nullopt,
                  maxFileSizeMegabytes);
}

// Checks from the cheapest test to the most specific and throws at the first that fails. The order
// matters: the minimum length is established before a header byte is read, and the chunk length
// before the JSON text is viewed.
void VrmAvatarLoader::ValidateBytes(std::string_view extension, std::optional<std::span<const std::uint8_t>> bytes,
                                    std::int32_t maxFileSizeMegabytes) {
    if (!EqualsIgnoreCase(extension, ".vrm")) throw InvalidDataError("Please choose a file with the .vrm extension.");
    if (!bytes || bytes->size() < kGlbHeaderBytes) throw InvalidDataError("The VRM file is empty or truncated.");
    const std::span<const std::uint8_t> data = *bytes;
    const std::uint64_t limit = FileSizeLimitBytes(maxFileSizeMegabytes);
    // A file of exactly the limit passes.
    if (data.size() > limit)
        throw InvalidDataError("The VRM exceeds the " + std::to_string(limit / kMiB) + " MB limit.");
    if (!(data[0] == 'g' && data[1] == 'l' && data[2] == 'T' && data[3] == 'F') || ReadU32(data, 4) != 2)
        throw InvalidDataError("The selected file is not a binary glTF 2.0 file.");
    const std::uint32_t total = ReadU32(data, 8);
    // The declared length may be smaller than the file, so extra bytes after the GLB are accepted,
    // but a declared length beyond the data is not.
    if (total < kGlbHeaderBytes || total > data.size()) throw InvalidDataError("The GLB length is invalid.");
    // Read as signed, a length of 0x80000000 or more turns negative and is refused below. The sum
    // is made in 64 bits and cannot wrap: in a 100-byte file a chunk of 80 bytes passes and one of
    // 81 does not.
    const std::int32_t chunkLength = static_cast<std::int32_t>(ReadU32(data, 12));
    if (ReadU32(data, 16) != GlbJsonChunkType || chunkLength < 0 ||
        kGlbHeaderBytes + static_cast<std::uint64_t>(chunkLength) > data.size())
        throw InvalidDataError("The GLB JSON chunk is missing or truncated.");
    const std::string_view json(reinterpret_cast<const char*>(data.data() + kGlbHeaderBytes), static_cast<std::size_t>(chunkLength));
    // A plain search over the text: the quoted word anywhere passes (as a key or a value). Bytes that are
    // not UTF-8 cannot form the ASCII keys, so a byte search finds exactly what a text search finds.
    if (json.find("\"VRMC_vrm\"") == std::string_view::npos && json.find("\"VRM\"") == std::string_view::npos)
        throw InvalidDataError("This GLB declares neither VRM 1.0 nor legacy VRM 0.x metadata.");
}

// ---- load road ----

engine::Task<void> VrmAvatarLoader::OnFilePicked(bool wasOpened, ui::PickedFile file) {
    // Runs with _isBusy already set by OpenVrmFileDialog and clears it on each path that still has
    // a live loader. Validation is inside the try, so a bad file is reported in the same way as a
    // failed import.
    const Ref<VrmAvatarLoader> self(this);
    if (!self) co_return;
    if (!wasOpened) {
        SetBusy(false, "Ready", false);
        RaisePhase(VrmLoadPhase::Cancelled);
        co_return;
    }
    std::exception_ptr error;
    try {
        ValidateFile(&file);
        SetStatus("Loading " + file.Name + "...", false);
        RaisePhase(VrmLoadPhase::Loading, file.Name);
        co_await LoadVrmAsync(file, LifetimeToken());
        // The file is stored for the next start only after the load has gone through, so a file
        // that fails to import does not replace the stored one.
        if (self) {
            SetLoadedStatus(file.Name);
            PersistLastAvatar(&file);
            SyncFingerPoseOffsets();
            RaisePhase(VrmLoadPhase::Succeeded, file.Name);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        // A cancelled load is shown as plain status, not as an error, and raises Cancelled in
        // place of Failed.
        if (IsCanceled(error)) {
            SetStatus("Load cancelled", false);
            RaisePhase(VrmLoadPhase::Cancelled);
        } else {
            const std::string shortMessage = ShortMessage(WhatOf(error));
            SetStatus("Load failed: " + shortMessage, true);
            RaisePhase(VrmLoadPhase::Failed, shortMessage);
        }
    }
    // Released after the phases are raised, so a listener that reacts to a phase by opening the
    // picker still finds the loader busy.
    _isBusy = false;
    RefreshButtonStates();
}

// Works like a transaction: the old avatar stays alive until the new one is shown and its
// consumers have moved, and a failure before then puts the old state back and rethrows. The checks
// ahead of the try run before the shown avatar is changed, so an error from them needs no
// rollback.
engine::Task<void> VrmAvatarLoader::LoadVrmAsync(ui::PickedFile file, engine::CancellationToken token) {
    const Ref<VrmAvatarLoader> self(this);
    ResolveReferences();
    CaptureInitialRig();
    EnsureRequiredBindings();
    EnsureDynamicRoot();
    std::optional<RuntimeRig> previous = _runtimeRig;
    RendererSnapshot previousRenderers;
    // Remembers which renderers of the old avatar were on, so that a rollback does not switch on
    // those that were off.
    if (previous) previousRenderers = RendererSnapshot::Capture(previous->Output ? previous->Output->gameObject() : nullptr);

    std::optional<RuntimeRig> candidate;
    bool consumersMoved = false;
    std::exception_ptr error;
    try {
        // The import returns with the new renderers switched off, so the old avatar remains
        // visible for as long as the import takes.
        candidate = co_await ImportDisplayRigAsync(file.Data, StemOf(file.Name), token);
        // Both tests come before the first change to the scene's consumers, so stopping here just
        // discards the candidate.
        if (!self) throw engine::OperationCanceled();
        token.ThrowIfCancellationRequested();
        Animator* output = candidate->OutputAnimator.get();
        GameObject* outputObject = candidate->Output ? candidate->Output->gameObject() : nullptr;
        PrepareDrivenAnimator(output);
        // Set before the first consumer is moved, so an exception in the middle of the moves also
        // sends them back.
        consumersMoved = true;
        if (FaceCapController* face = faceBlendShapeDriver.get()) face->Bind(output != nullptr ? output->transform() : nullptr);
        if (outputObject != nullptr && outputObject->GetComponent<HandContactRetargetExperiment>() == nullptr)
            outputObject->AddComponent<HandContactRetargetExperiment>();
        // The old and the default renderers go off before the new ones come on, all without a wait
        // in between, so two avatars are not shown together.
        if (previous) SetRenderersEnabled(previous->Output ? previous->Output->gameObject() : nullptr, false);
        _initialRenderers.Hide();
        candidate->OutputRenderers.Restore();
        _runtimeRig = candidate;
        ApplyCameraFraming(output, outputObject);
        SetExternalSenderModel(outputObject);
        ReapplyModelVisibility();
        // Lets one yield pass between moving the consumers and destroying the old avatar. Disposal
        // is the last step because it cannot be undone: an error up to this point can still bring
        // the old avatar back.
        co_await engine::YieldOnce();
        if (!self) throw engine::OperationCanceled();
        if (previous && previous->Output != candidate->Output) DisposeRig(&*previous);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    if (self) {
        if (previous) {
            // With an earlier VRM the default renderers must stay hidden; without one they are
            // what was on screen.
            _initialRenderers.Hide();
            previousRenderers.Restore();
        } else {
            _initialRenderers.Restore();
        }
        // Has to come before PointConsumersAtShownAvatar, which reads _runtimeRig to find out
        // which avatar is shown.
        _runtimeRig = previous;
        // The consumers moved onto the candidate follow the avatar shown again, never the disposed one.
        if (consumersMoved) PointConsumersAtShownAvatar();
    }
    // Done even when the loader is gone, since the imported objects would otherwise remain. An
    // import that failed has left candidate empty and cleaned up after itself in
    // ImportDisplayRigAsync.
    if (candidate && candidate->Output) SetRenderersEnabled(candidate->Output->gameObject(), false);
    if (candidate) DisposeRig(&*candidate);
    std::rethrow_exception(error);
}

// Makes the face driver, the sender and the camera agree with _runtimeRig, so callers have to set
// that member first. An empty one means the default avatar, whose camera goes back to the stored
// position in place of a scaled one.
void VrmAvatarLoader::PointConsumersAtShownAvatar() {
    if (_runtimeRig) {
        Animator* output = _runtimeRig->OutputAnimator.get();
        GameObject* outputObject = _runtimeRig->Output ? _runtimeRig->Output->gameObject() : nullptr;
        if (FaceCapController* face = faceBlendShapeDriver.get()) face->Bind(output != nullptr ? output->transform() : nullptr);
        SetExternalSenderModel(outputObject);
        ApplyCameraFraming(output, outputObject);
        return;
    }
    Animator* output = _initialOutputAnimator.get();
    if (FaceCapController* face = faceBlendShapeDriver.get(); face != nullptr && output != nullptr) face->Bind(output->transform());
    SetExternalSenderModel(_initialExternalModel.get());
    ResetCameraFraming();
}

// Fills just the Output part of the rig and leaves Tracked and Idle empty. If an error comes after
// the instance exists, for instance from the checks in PrepareRuntimeVrm, the half-built rig is
// disposed before the error goes on.
engine::Task<VrmAvatarLoader::RuntimeRig> VrmAvatarLoader::ImportDisplayRigAsync(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                                                 std::string avatarName,
                                                                                 engine::CancellationToken token) {
    RuntimeRig rig;
    std::exception_ptr error;
    try {
        rig.Output = co_await LoadCandidateAsync(std::move(data), "output", token);
        token.ThrowIfCancellationRequested();
        // A blank name becomes "Avatar - Display". PrepareRuntimeVrm puts its own prefix in front,
        // so "hero" ends as "Loaded VRM - hero - Display".
        const std::string displayName = (IsBlank(avatarName) ? std::string("Avatar") : avatarName) + " - Display";
        rig.OutputAnimator = Ref<Animator>(PrepareRuntimeVrm(rig.Output, displayName, rig.OutputRenderers));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        DisposeRig(&rig);
        std::rethrow_exception(error);
    }
    co_return rig;
}

engine::Task<Ref<vrm::VrmInstance>> VrmAvatarLoader::LoadCandidateAsync(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                                        std::string role, engine::CancellationToken token) {
    std::exception_ptr error;
    Ref<vrm::VrmInstance> instance;
    try {
        instance = co_await VrmRuntimeLoaderBridge::LoadVrmAsync(std::move(data), token);
        if (!instance) throw InvalidDataError("The VRM importer returned no " + role + " instance.");
    } catch (const engine::OperationCanceled&) {
        // Cancellation passes through unwrapped, because IsCanceled recognises it by type and a
        // wrapped one would be shown as a failure.
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    // The original error is kept as the inner one and its message is repeated in the new text, so
    // the short status line also carries the cause.
    if (error) throw InvalidDataError("The VRM importer failed for the " + role + " avatar: " + WhatOf(error), error);
    co_return instance;
}

// Places the instance under the dynamic root, hides it and proves that it can be used. It throws
// at the first defect and leaves the disposal to ImportDisplayRigAsync, which owns the instance.
Animator* VrmAvatarLoader::PrepareRuntimeVrm(const Ref<vrm::VrmInstance>& instance, const std::string& displayName,
                                             RendererSnapshot& renderers) {
    vrm::VrmInstance* target = instance.get();
    if (target == nullptr) throw InvalidDataError("The VRM importer returned an empty instance.");
    GameObject* root = target->gameObject();
    root->SetName("Loaded VRM - " + displayName);
    Transform* t = root->transform();
    // The local values below then put the avatar exactly where the dynamic root stands, whatever
    // pose it was imported with.
    t->SetParent(_dynamicRoot.get(), /*worldPositionStays=*/false);
    t->SetLocalPosition(Vector3(0, 0, 0));
    t->SetLocalRotation(engine::Quaternion::identity());
    t->SetLocalScale(Vector3(1, 1, 1));
    VrmRuntimeLoaderBridge::ShowMeshesAndEnableOffscreen(instance);
    // The snapshot belongs between showing and hiding: taken earlier it would miss what the bridge
    // switched on, and taken later it would record all renderers as off, so Restore would show
    // nothing.
    renderers = RendererSnapshot::Capture(root);
    SetRenderersEnabled(root, false);
    try {
        // The returned value is not needed; asking for the runtime here turns an error in it into
        // a load failure before the avatar is shown.
        target->runtime();
    } catch (const std::exception& e) {
        throw InvalidDataError(displayName + " runtime initialization failed: " + e.what(), std::current_exception());
    }
    // An animator on the root is preferred, and one further down is accepted even on an inactive
    // object.
    Animator* rig = root->GetComponent<Animator>();
    if (rig == nullptr) rig = root->GetComponentInChildren<Animator>(/*includeInactive=*/true);
    if (!IsValidHumanoid(rig)) throw InvalidDataError(displayName + " has no valid humanoid rig.");
    ValidateRuntimeAvatar(root, rig, displayName);
    return rig;
}

// Rejects an avatar that could be imported but not used: it needs the nine listed bones, a
// plausible size, an upright stance and at least one material with a shader.
void VrmAvatarLoader::ValidateRuntimeAvatar(GameObject* root, Animator* rig, const std::string& displayName) {
    static constexpr HumanBodyBones kRequired[] = {
        HumanBodyBones::Hips,         HumanBodyBones::Spine,         HumanBodyBones::Head,
        HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm,  HumanBodyBones::LeftHand,
        HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand,
    };
    for (HumanBodyBones bone : kRequired)
        if (rig == nullptr || rig->GetBoneTransform(bone) == nullptr)
            throw InvalidDataError(displayName + " is missing Humanoid bone " + std::string(engine::HumanBodyBonesName(bone)) + ".");
    const Vector3 hips = rig->GetBoneTransform(HumanBodyBones::Hips)->position();
    const Vector3 head = rig->GetBoneTransform(HumanBodyBones::Head)->position();
    const float d = Vector3::Distance(head, hips);
    // The finite test is needed because NaN would pass both comparisons. The lower bound also
    // guarantees that the division by d on the next line is not by zero.
    if (!std::isfinite(d) || d > 5.0f || d < 0.05f) throw InvalidDataError(displayName + " has an invalid imported scale.");
    // The dot product is the cosine of the angle between hips-to-head and the root's up. A limit
    // of 0.35 accepts a lean of up to about 69 degrees and refuses an avatar that lies down or
    // stands on its head.
    if (Vector3::Dot((head - hips) / d, root->transform()->up()) < 0.35f)
        throw InvalidDataError(displayName + " is not oriented upright after import.");
    bool usable = false;
    ForEachRendererUnder(root, [&](Renderer* r) {
        for (const auto& material : r->sharedMaterials()) {
            // Empty material slots are passed over, and one material with a shader is enough, but
            // a single material without one fails the whole avatar.
            if (material == nullptr) continue;
            if (material->shader() == nullptr) throw InvalidDataError(displayName + " contains a material with no shader.");
            usable = true;
        }
    });
    if (!usable) throw InvalidDataError(displayName + " contains no usable renderer material.");
}

// Clears the references after disposal, so a second call on the same rig does nothing. Copies of
// the rig keep their own references.
void VrmAvatarLoader::DisposeRig(RuntimeRig* rig) {
    if (rig == nullptr) return;
    DisposeInstance(rig->Tracked);
    DisposeInstance(rig->Idle);
    DisposeInstance(rig->Output);
    rig->Tracked.reset();
    rig->Idle.reset();
    rig->Output.reset();
}

// Errors are swallowed so that the remaining instances are still disposed, and so that a rollback
// rethrows the error that started it and not one from the cleanup.
void VrmAvatarLoader::DisposeInstance(const Ref<vrm::VrmInstance>& instance) {
    if (!instance) return;
    try {
        VrmRuntimeLoaderBridge::DisposeInstance(instance);
    } catch (...) {
    }
}

// Reduces an error to one line for the status text. Lines of up to 72 characters are kept whole; a
// longer one keeps its first 69 and gets three dots, which makes 72 again.
std::string VrmAvatarLoader::ShortMessage(std::string_view text) {
    if (IsBlank(text)) return "unknown error";
    const std::string_view line = Trim(text.substr(0, text.find('\n')));
    // Counted in characters, and cut on a character boundary.
    std::size_t characters = 0, cut = line.size();
    for (std::size_t i = 0; i < line.size(); ++characters) {
        // Remembers the byte offset at which character 69 starts. A line with fewer characters
        // leaves cut at its end.
        if (characters == 69) cut = i;
        // Advances by at least one byte, so malformed UTF-8 cannot hold the loop in place.
        i += std::max<std::size_t>(1, engine::Utf8SequenceLength(line, i));
    }
    if (characters >= 73) return std::string(line.substr(0, cut)) + "...";
    return std::string(line);
}

void VrmAvatarLoader::SetBusy(bool busy, std::optional<std::string_view> status, bool isError) {
    _isBusy = busy;
    RefreshButtonStates();
    // Without a status the previous text stays while the buttons still change.
    if (status) SetStatus(*status, isError);
}

void VrmAvatarLoader::SetStatus(std::string_view message, bool isError) {
    // The text is kept in the loader even when no UI hook is installed to show it.
    _statusText = std::string(message);
    _statusIsError = isError;
    if (LegacyUi.status != nullptr) LegacyUi.status(*this, message, isError);
}

void VrmAvatarLoader::RefreshButtonStates() {
    if (LegacyUi.refresh != nullptr) LegacyUi.refresh(*this);
}

void VrmAvatarLoader::SetLoadedStatus(const std::string& fileName) {
    // The loaded avatar's own fingers: the tracked rig stays the default one in display-only mode.
    const Animator* rig = _runtimeRig ? _runtimeRig->OutputAnimator.get() : nullptr;
    // Reports one shortcoming, the fingers before the face. Both messages are flagged as errors
    // although the avatar is loaded and stays in use.
    if (const std::optional<std::string> missing = DescribeMissingFingerBones(rig)) {
        SetStatus("Loaded body; " + *missing, true);
    } else if (faceBlendShapeDriver && faceBlendShapeDriver->BoundTargetCount() == 0) {
        SetStatus("Loaded body; no matching ARKit face BS", true);
    } else {
        SetStatus("Loaded " + fileName, false);
    }
}

std::optional<std::string> VrmAvatarLoader::DescribeMissingFingerBones(const Animator* rig) {
    // An unusable rig gives no message here, so it is not reported as one with every finger
    // missing.
    if (!IsValidHumanoid(rig)) return std::nullopt;
    int missing = 0;
    // The finger bones are numbered 24 to 53, 15 for each hand, which is the 30 in the message.
    for (int id = 24; id <= 53; ++id)
        if (rig->GetBoneTransform(static_cast<HumanBodyBones>(id)) == nullptr) ++missing;
    if (missing == 0) return std::nullopt;
    return std::to_string(missing) + " of 30 finger bones missing";
}

void VrmAvatarLoader::RaisePhase(VrmLoadPhase phase, std::optional<std::string> detail) {
    LoadPhaseChanged.Raise(phase, std::move(detail));
}

// ---- default rig, consumers, framing ----

void VrmAvatarLoader::ResolveReferences() {
    // Fills only references that are still empty, so it can be called again and again, and values
    // set elsewhere win. The order matters: the manager leads to the solver and the blender, the
    // blender leads to the tracking sources and the idle controller.
    if (!tolvaneManager) {
        auto* own = GetComponent<TolvaneManager>();
        tolvaneManager = Ref<TolvaneManager>(own != nullptr ? own : FindObjectOfType<TolvaneManager>());
    }
    TolvaneManager* manager = tolvaneManager.get();
    if (!avatarBody2) {
        AvatarBody2* solver = manager != nullptr ? manager->ar.get() : nullptr;
        avatarBody2 = Ref<AvatarBody2>(solver != nullptr ? solver : FindObjectOfType<AvatarBody2>());
    }
    // Written back so that the manager and the loader use the same solver, including one that was
    // found by the search.
    if (manager != nullptr && avatarBody2) manager->ar = avatarBody2;
    if (!avatarBlender) {
        MoCapAnimBlender4* blender = nullptr;
        if (manager != nullptr && manager->model) blender = manager->model->GetComponentInChildren<MoCapAnimBlender4>(true);
        avatarBlender = Ref<MoCapAnimBlender4>(blender != nullptr ? blender : MoCapAnimBlender4::FindPrimary());
    }
    if (!directTorsoDriver) {
        SpineCombiner* spine = avatarBody2 ? avatarBody2->GetComponent<SpineCombiner>() : nullptr;
        directTorsoDriver = Ref<SpineCombiner>(spine != nullptr ? spine : FindObjectOfType<SpineCombiner>());
    }
    if (!faceBlendShapeDriver) faceBlendShapeDriver = Ref<FaceCapController>(FindObjectOfType<FaceCapController>());
    if (!keypointRecorder) keypointRecorder = Ref<Tolvane::MediaPipeKeypointRecorder>(FindObjectOfType<Tolvane::MediaPipeKeypointRecorder>());
    ResolveTrackingSources();
    if (!idleController && avatarBlender) {
        if (Animator* idle = avatarBlender->IdleAnimator()) idleController = idle->runtimeAnimatorController();
    }
}

// Asks the blender first and then the object named "robotKRB". Only the visibility source is
// searched for in the whole scene after that; a hand source not found by then stays empty, and
// CaptureInitialRig does not insist on one.
void VrmAvatarLoader::ResolveTrackingSources() {
    if (MoCapAnimBlender4* blender = avatarBlender.get()) {
        if (!_visibilitySource) _visibilitySource = Ref<Tolvane::VisibilityManager>(blender->VisibilitySource());
        if (!_leftHandSource) _leftHandSource = Ref<Tolvane::AvatarHandLeft>(blender->LeftHandSource());
        if (!_rightHandSource) _rightHandSource = Ref<Tolvane::AvatarHandRight>(blender->RightHandSource());
    }
    if (GameObject* krb = GameObject::Find("robotKRB")) {
        if (!_visibilitySource) _visibilitySource = Ref<Tolvane::VisibilityManager>(krb->GetComponent<Tolvane::VisibilityManager>());
        if (!_leftHandSource) _leftHandSource = Ref<Tolvane::AvatarHandLeft>(krb->GetComponent<Tolvane::AvatarHandLeft>());
        if (!_rightHandSource) _rightHandSource = Ref<Tolvane::AvatarHandRight>(krb->GetComponent<Tolvane::AvatarHandRight>());
    }
    if (!_visibilitySource) _visibilitySource = Ref<Tolvane::VisibilityManager>(FindObjectOfType<Tolvane::VisibilityManager>());
}

// Null and destroyed animators count as invalid, so callers can pass the result of a lookup
// without testing it.
bool VrmAvatarLoader::IsValidHumanoid(const Animator* rig) { return rig != nullptr && rig->alive() && rig->isHuman(); }

// Records the default avatar once. Each early return leaves _initialRigCaptured false without
// raising an error, so the call can be repeated in later frames until the scene is ready.
void VrmAvatarLoader::CaptureInitialRig() {
    if (_initialRigCaptured) return;
    ResolveReferences();
    TolvaneManager* manager = tolvaneManager.get();
    AvatarBody2* solver = avatarBody2.get();
    MoCapAnimBlender4* blender = avatarBlender.get();
    if (manager == nullptr || solver == nullptr || blender == nullptr) return;

    auto rigOn = [](const char* name) -> Animator* {
        GameObject* go = GameObject::Find(name);
        return go != nullptr ? go->GetComponent<Animator>() : nullptr;
    };
    // Each rig is taken from the component that already uses it, and a search by name or under the
    // manager's model is the last resort.
    Animator* tracked = blender->TrackedAnimator();
    if (tracked == nullptr) tracked = solver->BoundAnimator();
    if (tracked == nullptr) tracked = rigOn("robotER");
    Animator* idle = blender->IdleAnimator();
    if (idle == nullptr) idle = rigOn("robotAnim");
    Animator* output = blender->OutputAnimator();
    if (output == nullptr && manager->model) output = manager->model->GetComponentInChildren<Animator>(true);
    // All these parts are tested before the first one is recorded, since a partial record could
    // not be used to restore the default avatar.
    if (!IsValidHumanoid(tracked) || !IsValidHumanoid(idle) || !IsValidHumanoid(output) || !solver->Model || !_visibilitySource)
        return;
    // A blender that is already bound is left alone; configuring it is needed only when nothing
    // has done so yet.
    if (!blender->IsBound() && !blender->Configure(tracked, idle, output, _visibilitySource.get(), _leftHandSource.get(),
                                                   _rightHandSource.get()))
        return;

    _initialReceiverModel = solver->Model;
    _initialTrackedAnimator = Ref<Animator>(tracked);
    _initialIdleAnimator = Ref<Animator>(idle);
    _initialOutputAnimator = Ref<Animator>(output);
    // The enabled flags are kept because preparing the rigs for binding switches the animators on,
    // and RestoreInitialAnimatorStates needs the earlier values.
    _initialTrackedAnimatorEnabled = tracked->enabled();
    _initialIdleAnimatorEnabled = idle->enabled();
    _initialOutputAnimatorEnabled = output->enabled();
    _initialBlenderEnabled = blender->enabled();
    GameObject* rigs[] = {tracked->gameObject(), idle->gameObject(), output->gameObject()};
    _initialRenderers = RendererSnapshot::Capture(rigs);
    _initialManagerModel = manager->model;
    _initialManagerRobot = manager->robot;
    _initialManagerNonInzoiRobot = manager->noninZOIRobot;
    if (ExternalSender* vmc = manager->externalMotionSender.get()) {
        _initialExternalModel = vmc->CurrentModel;
        _initialExternalLeftEye = vmc->leftEyeBone;
        _initialExternalRightEye = vmc->rightEyeBone;
    }
    if (ZelmSender* zelm = manager->zelmsender.get()) _initialZelmAnimator = zelm->animator;

    if (!idleController) idleController = idle->runtimeAnimatorController();
    // Set from the idle controller, the last requirement. If there is none, the capture counts as
    // not done and the next call records everything again.
    _initialRigCaptured = idleController != nullptr;
    if (!_initialRigCaptured) return;

    // Only an empty root is moved to the default avatar's place; with a loaded avatar under it,
    // the move would make that avatar jump.
    if (Transform* root = _dynamicRoot.get(); root != nullptr && root->childCount() == 0) {
        root->SetPosition(output->transform()->position());
        root->SetRotation(output->transform()->rotation());
    }
    if (FaceCapController* face = faceBlendShapeDriver.get()) face->Bind(output->transform());
    CaptureCameraFraming(output, output->transform());
}

// Throws where CaptureInitialRig just returns, so that a load names the missing part. LoadVrmAsync
// calls it before it changes anything.
void VrmAvatarLoader::EnsureRequiredBindings() const {
    if (!_initialRigCaptured) throw InvalidOperationError("The default Pelm three-model rig was not captured.");
    if (!avatarBody2 || !avatarBlender || !directTorsoDriver || !faceBlendShapeDriver)
        throw InvalidOperationError("A required Pelm avatar driver is missing.");
    if (!_visibilitySource) throw InvalidOperationError("robotKRB VisibilityManager was not found.");
    if (!idleController) throw InvalidOperationError("The idle animation controller was not found.");
}

void VrmAvatarLoader::PrepareDrivenAnimator(Animator* rig) {
    if (rig == nullptr) return;
    rig->SetEnabled(true);
    // Keeps the animator running when its renderers are off or outside the view, where another
    // culling mode could stop the pose. Root motion is off so that clips do not move the object
    // itself.
    rig->SetCullingMode(engine::AnimatorCullingMode::AlwaysAnimate);
    rig->SetApplyRootMotion(false);
}

void VrmAvatarLoader::ConfigureIdleAnimator(Animator* rig, const std::shared_ptr<const engine::AnimatorController>& controller) {
    if (rig == nullptr || controller == nullptr)
        throw InvalidOperationError("The idle rig or its animation controller is missing.");
    rig->SetEnabled(true);
    rig->SetRuntimeAnimatorController(controller);
    rig->SetCullingMode(engine::AnimatorCullingMode::AlwaysAnimate);
    rig->SetApplyRootMotion(false);
    // Rebind and the zero-length update apply the new controller at once, so the rig has its first
    // pose without waiting for the next frame.
    rig->Rebind();
    rig->Update(0.0f);
}

void VrmAvatarLoader::ResetDrivenAnimatorToBindPose(Animator* rig) {
    if (rig == nullptr) return;
    rig->SetEnabled(true);
    rig->Rebind();
    // The zero-length update is for rigs that have a controller to evaluate; the others stay in
    // the pose that Rebind left.
    if (rig->runtimeAnimatorController() != nullptr) rig->Update(0.0f);
}

// Has to run before BindRig on the default rigs: it switches on all three animators and gives the
// idle rig its controller again. The old enabled flags are put back later by
// RestoreInitialAnimatorStates.
void VrmAvatarLoader::PrepareInitialRigForBinding() {
    EnsureRequiredBindings();
    for (const auto& rig : {_initialTrackedAnimator, _initialIdleAnimator, _initialOutputAnimator})
        if (Animator* a = rig.get()) a->SetEnabled(true);
    ConfigureIdleAnimator(_initialIdleAnimator.get(), idleController);
    PrepareDrivenAnimator(_initialTrackedAnimator.get());
    PrepareDrivenAnimator(_initialOutputAnimator.get());
}

// Returns the tracked and the output rig to their bind pose before a solver is attached, so that
// binding does not start from the last tracked frame. It throws at the first refusal without
// undoing earlier steps, so the caller has to deal with a partly bound rig.
void VrmAvatarLoader::BindRig(GameObject* trackedRoot, Animator* tracked, Animator* idle, Animator* output) {
    if (!IsValidHumanoid(tracked) || !IsValidHumanoid(idle) || !IsValidHumanoid(output))
        throw InvalidDataError("The avatar rigs to bind are not all valid humanoids.");
    ResetDrivenAnimatorToBindPose(tracked);
    ResetDrivenAnimatorToBindPose(output);
    AvatarBody2* solver = avatarBody2.get();
    if (solver == nullptr) throw InvalidDataError("The tracked-rig solver is missing.");
    // The solver's old state is dropped before it is given a new model.
    solver->ResetAvatar();
    if (!solver->RebindModel(trackedRoot)) throw InvalidDataError("The tracked-rig solver refused the tracked rig.");
    if (directTorsoDriver == nullptr || !directTorsoDriver->BindAnimator(tracked))
        throw InvalidDataError("The spine solver refused the tracked rig.");
    if (avatarBlender == nullptr || !avatarBlender->Configure(tracked, idle, output, _visibilitySource.get(),
                                                              _leftHandSource.get(), _rightHandSource.get()))
        throw InvalidDataError("The half-body blender refused the rigs.");
    if (FaceCapController* face = faceBlendShapeDriver.get()) face->Bind(output->transform());
    if (Tolvane::MediaPipeKeypointRecorder* recorder = keypointRecorder.get())
        recorder->RebindAvatarSources(tracked, output, solver->alignFingers.get());
}

// The manager's own references go back first, and the shared routine then redirects the senders
// and the copies that followed previousOutput.
void VrmAvatarLoader::ApplyDefaultConsumers(Animator* previousOutput) {
    if (TolvaneManager* manager = tolvaneManager.get()) {
        manager->model = _initialManagerModel;
        manager->robot = _initialManagerRobot;
        manager->noninZOIRobot = _initialManagerNonInzoiRobot;
    }
    ApplyOutputConsumers(_initialManagerModel.get(), previousOutput, _initialOutputAnimator.get(), /*restoringDefault=*/true);
}

// Moves those that follow the output avatar over to another one. The previous output identifies
// which motion copies and retargeters to move; if it is null, none of them is touched. A refusal
// throws and leaves earlier moves in place.
void VrmAvatarLoader::ApplyOutputConsumers(GameObject* outputRoot, Animator* previousOutput, Animator* output,
                                           bool restoringDefault) {
    TolvaneManager* manager = tolvaneManager.get();
    if (manager != nullptr) {
        if (ExternalSender* vmc = manager->externalMotionSender.get()) {
            vmc->mcab4 = avatarBlender;
            // With the inZOI flag on, the sender keeps its current model and eye bones; the
            // blender reference and the SetAnimator call still apply.
            if (!manager->inzoi) {
                if (restoringDefault) {
                    vmc->leftEyeBone = _initialExternalLeftEye;
                    vmc->rightEyeBone = _initialExternalRightEye;
                    // If no sender model was recorded at capture, the given root takes its place.
                    vmc->CurrentModel = _initialExternalModel ? _initialExternalModel : Ref<GameObject>(outputRoot);
                } else {
                    vmc->CurrentModel = Ref<GameObject>(outputRoot);
                    vmc->leftEyeBone = Ref<Transform>(output != nullptr ? output->GetBoneTransform(HumanBodyBones::LeftEye) : nullptr);
                    vmc->rightEyeBone = Ref<Transform>(output != nullptr ? output->GetBoneTransform(HumanBodyBones::RightEye) : nullptr);
                }
            }
            vmc->SetAnimator();
        }
        if (ZelmSender* zelm = manager->zelmsender.get())
            zelm->animator = restoringDefault && _initialZelmAnimator ? _initialZelmAnimator : Ref<Animator>(output);
    }
    std::vector<HumanoidMotionCopy*> copies;
    FindObjectsOfType<HumanoidMotionCopy>(copies, /*includeInactive=*/true);
    // Copies that follow some other source are left alone, because only a match with the previous
    // output leads to a rebind.
    for (HumanoidMotionCopy* copy : copies)
        if (previousOutput != nullptr && copy->sourceAnimator == previousOutput && !copy->RebindSource(output))
            throw InvalidOperationError("A motion copy refused the output rig.");
    std::vector<PureRuntimeRetargeting*> retargeters;
    FindObjectsOfType<PureRuntimeRetargeting>(retargeters, /*includeInactive=*/true);
    for (PureRuntimeRetargeting* r : retargeters) {
        // Compares the model as well, because a retargeter that has not bound yet may have an
        // empty srcAnimator while srcModel already names the avatar.
        const bool fromPrevious = previousOutput != nullptr &&
                                  (r->srcAnimator == previousOutput || r->srcModel == previousOutput->gameObject());
        if (fromPrevious && !r->RebindSource(output)) throw InvalidOperationError("A runtime retargeter refused the output rig.");
    }
}

// Has to be the last step of handing back, since PrepareInitialRigForBinding and BindRig switch
// animators on.
void VrmAvatarLoader::RestoreInitialAnimatorStates() {
    if (Animator* a = _initialTrackedAnimator.get()) a->SetEnabled(_initialTrackedAnimatorEnabled);
    if (Animator* a = _initialIdleAnimator.get()) a->SetEnabled(_initialIdleAnimatorEnabled);
    if (Animator* a = _initialOutputAnimator.get()) a->SetEnabled(_initialOutputAnimatorEnabled);
    if (MoCapAnimBlender4* b = avatarBlender.get()) b->SetEnabled(_initialBlenderEnabled);
}

void VrmAvatarLoader::HideInitialRig() {
    _initialRenderers.Hide();
    for (const auto& rig : {_initialTrackedAnimator, _initialIdleAnimator, _initialOutputAnimator})
        if (Animator* a = rig.get()) a->SetEnabled(false);
    if (MoCapAnimBlender4* b = avatarBlender.get()) b->SetEnabled(true);
}

// Sets the same state on all renderers below root. To bring an avatar back with its own mix of on
// and off, use a snapshot instead.
void VrmAvatarLoader::SetRenderersEnabled(GameObject* root, bool enabled) {
    ForEachRendererUnder(root, [enabled](Renderer* r) { r->SetEnabled(enabled); });
}

void VrmAvatarLoader::SetVrmRenderersEnabled(bool enabled) {
    if (_runtimeRig && _runtimeRig->Output) SetRenderersEnabled(_runtimeRig->Output->gameObject(), enabled);
}

void VrmAvatarLoader::SetExternalSenderModel(GameObject* model) {
    TolvaneManager* manager = tolvaneManager.get();
    ExternalSender* vmc = manager != nullptr ? manager->externalMotionSender.get() : nullptr;
    // A null model leaves the sender on what it has, so a missing default model does not clear it.
    if (vmc == nullptr || model == nullptr) return;
    vmc->CurrentModel = Ref<GameObject>(model);
    vmc->SetAnimator();
}

void VrmAvatarLoader::ApplyExternalSenderModel() {
    if (_runtimeRig && _runtimeRig->Output) SetExternalSenderModel(_runtimeRig->Output->gameObject());
}

void VrmAvatarLoader::ReapplyModelVisibility() {
    if (TolvaneManager* manager = tolvaneManager.get()) manager->RefreshModelVisibility();
}

engine::Camera* VrmAvatarLoader::FramingCamera() {
    // The main camera is looked up while the reference is empty, so a scene whose camera appears
    // later is still served.
    if (!framingCamera) framingCamera = Ref<engine::Camera>(engine::Camera::main());
    return framingCamera.get();
}

// Joins the bounds of all renderers below visual and returns the highest y. Without a renderer it
// returns false with topY at 0.
bool VrmAvatarLoader::TryGetVisualTop(GameObject* visual, float& topY) {
    topY = 0.0f;
    if (visual == nullptr) return false;
    bool any = false;
    engine::Bounds all;
    ForEachRendererUnder(visual, [&](Renderer* r) {
        const engine::Bounds b = r->bounds();
        // The first bounds replace the default value; joining them to it would draw the box
        // towards the default bounds.
        if (!any) {
            all = b;
            any = true;
        } else {
            all.Encapsulate(b);
        }
    });
    if (any) topY = all.max().y;
    return any;
}

// Measures the default avatar once as the reference for later scaling. The heights are taken above
// the avatar's root, so where it stands in the scene does not matter.
void VrmAvatarLoader::CaptureCameraFraming(Animator* defaultOutput, Transform* avatarRoot) {
    if (_framingCaptured) return;
    engine::Camera* camera = FramingCamera();
    if (camera == nullptr || defaultOutput == nullptr || avatarRoot == nullptr) return;
    Transform* head = defaultOutput->GetBoneTransform(HumanBodyBones::Head);
    Transform* hips = defaultOutput->GetBoneTransform(HumanBodyBones::Hips);
    if (head == nullptr || hips == nullptr) return;
    const float rootY = avatarRoot->position().y;
    _refCamPos = camera->transform()->position();
    _refRootPos = avatarRoot->position();
    _refHeadHeight = head->position().y - rootY;
    _refHipsHeight = hips->position().y - rootY;
    float top = 0.0f;
    // A height of -1 marks an avatar without renderers, and ApplyCameraFraming then leaves out its
    // comparison of visual heights.
    _refVisualHeight = TryGetVisualTop(defaultOutput->gameObject(), top) ? top - rootY : -1.0f;
    // The lower bounds keep the later divisions away from zero. If they fail, nothing counts as
    // captured and a later call may measure again.
    _framingCaptured = _refHeadHeight > 0.05f && _refHipsHeight > 0.02f;
}

void VrmAvatarLoader::ApplyCameraFraming(Animator* rig, GameObject* visual) {
    engine::Camera* camera = _framingCaptured ? FramingCamera() : nullptr;
    if (camera == nullptr || rig == nullptr) return;
    Transform* anchor = _dynamicRoot ? _dynamicRoot.get() : rig->transform();
    Transform* head = rig->GetBoneTransform(HumanBodyBones::Head);
    Transform* hips = rig->GetBoneTransform(HumanBodyBones::Hips);
    if (head == nullptr || hips == nullptr) return;
    const float rootY = anchor->position().y;
    const float h = head->position().y - rootY;
    // The negated form rejects NaN as well as a head that is too low.
    if (!(h > 0.05f)) return;
    float scale = h / _refHeadHeight;
    const float hipsHeight = hips->position().y - rootY;
    // The smaller of the two ratios wins, and hips at or below the root are left out because their
    // ratio would be meaningless.
    if (hipsHeight > 0.0f && _refHipsHeight > 0.02f) scale = std::min(scale, hipsHeight / _refHipsHeight);
    float top = 0.0f;
    if (_refVisualHeight > 0.05f && TryGetVisualTop(visual, top)) {
        const float v = (top - rootY) / _refVisualHeight;
        // The visual height takes over only when it is more than 5 percent above the bone scale,
        // as with something tall on the head that would otherwise leave the picture.
        if (v > 1.05f * scale) scale = v;
    }
    scale = std::clamp(scale, 0.3f, 3.0f);
    // Computed from the stored offset and not from the camera's present position, so repeated
    // calls do not add up. The camera's rotation is not changed.
    camera->transform()->SetPosition(anchor->position() + (_refCamPos - _refRootPos) * scale);
}

void VrmAvatarLoader::ResetCameraFraming() {
    engine::Camera* camera = _framingCaptured ? FramingCamera() : nullptr;
    if (camera != nullptr) camera->transform()->SetPosition(_refCamPos);
}

// Keeps the finger offsets on the avatar that is shown, and only in inZOI mode. With a VRM loaded
// it gets the component and the default avatar loses it; with the mode off both lose it. Repeated
// calls add no second component.
void VrmAvatarLoader::SyncFingerPoseOffsets() {
    ResolveReferences();
    CaptureInitialRig();
    TolvaneManager* manager = tolvaneManager.get();
    const bool wanted = manager != nullptr && manager->inzoi;
    GameObject* defaultObject = _initialOutputAnimator ? _initialOutputAnimator->gameObject() : nullptr;
    GameObject* vrmObject = _runtimeRig && _runtimeRig->OutputAnimator ? _runtimeRig->OutputAnimator->gameObject() : nullptr;
    GameObject* target = vrmObject != nullptr ? vrmObject : defaultObject;
    for (GameObject* candidate : {defaultObject, vrmObject}) {
        if (candidate == nullptr) continue;
        auto* offsets = candidate->GetComponent<FingerPoseOffsets>();
        if (wanted && candidate == target) {
            if (offsets == nullptr) candidate->AddComponent<FingerPoseOffsets>();
        } else if (offsets != nullptr) {
            Destroy(offsets);
        }
    }
}

// ---- last avatar, restore, lifecycle ----

void VrmAvatarLoader::EnsureDynamicRoot() {
    // Uses an existing child of that name before making one, so a root placed in the scene is kept
    // with its own position.
    if (_dynamicRoot) return;
    Transform* own = transform();
    for (int i = 0; i < own->childCount(); ++i) {
        Transform* child = own->GetChild(i);
        if (child->gameObject()->name() == DynamicRootName) {
            _dynamicRoot = Ref<Transform>(child);
            return;
        }
    }
    GameObject* root = GameObject::Create(std::string(DynamicRootName));
    if (Animator* output = _initialOutputAnimator.get()) {
        // The root stands where the default avatar stands, since loaded avatars are placed at its
        // origin. If the rig is not captured yet, CaptureInitialRig moves the still empty root
        // later.
        root->transform()->SetPosition(output->transform()->position());
        root->transform()->SetRotation(output->transform()->rotation());
    }
    root->transform()->SetLocalScale(Vector3(1, 1, 1));
    // The world pose set above is kept, so the loader's own position does not shift the root.
    root->transform()->SetParent(own, /*worldPositionStays=*/true);
    _dynamicRoot = Ref<Transform>(root->transform());
}

std::string VrmAvatarLoader::LastAvatarPath() {
    return (std::filesystem::path(engine::Application::persistentDataPath()) / LastAvatarFileName).string();
}

bool VrmAvatarLoader::ShouldRestoreLastAvatar() {
    std::error_code ec;
    // With the error code form, a path that cannot be examined counts as no stored avatar and
    // throws nothing.
    return std::filesystem::exists(LastAvatarPath(), ec);
}

// Writes to a temporary file and renames it over the old one, so an interrupted or failed write
// leaves the earlier avatar intact. Empty data is ignored.
void VrmAvatarLoader::PersistLastAvatar(const ui::PickedFile* file) {
    if (file == nullptr || file->Data == nullptr || file->Data->empty()) return;
    const std::filesystem::path path = LastAvatarPath();
    const std::filesystem::path temporary = path.string() + ".tmp";
    std::error_code ec;
    // An error here needs no test of its own: without the folder the stream below does not open,
    // and written stays false.
    std::filesystem::create_directories(path.parent_path(), ec);
    bool written = false;
    {
        // The inner scope closes the file before the rename, which on Windows can fail while the
        // file is open. The flush comes before the test so that errors in buffered writes are
        // seen.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file->Data->data()), static_cast<std::streamsize>(file->Data->size()));
        out.flush();
        written = static_cast<bool>(out);
    }
    if (written) {
        std::filesystem::rename(temporary, path, ec);
        written = !ec;
    }
    if (!written) {
        std::filesystem::remove(temporary, ec);
        engine::Log::Error("[VrmAvatarLoader] Could not store the avatar for the next start at " + path.string() +
                           "; the previous stored avatar stays.");
        return;
    }
    // The name is saved after the file is in place, so a failed write does not pair a new name
    // with the old bytes.
    engine::PlayerPrefs::SetString(LastAvatarNameKey, file->Name);
    engine::PlayerPrefs::Save();
}

void VrmAvatarLoader::ClearLastAvatar() {
    std::error_code ec;
    // A file that does not exist is no error here, so the call may be repeated.
    std::filesystem::remove(LastAvatarPath(), ec);
    engine::PlayerPrefs::DeleteKey(LastAvatarNameKey);
    engine::PlayerPrefs::Save();
}

// Loads the avatar stored by an earlier run, with the bytes from the file and the display name
// from the preferences. It raises the phases itself, because LoadBytesAsync raises none.
engine::Task<void> VrmAvatarLoader::RestoreLastAvatarAsync() {
    const Ref<VrmAvatarLoader> self(this);
    // A pick already running keeps the stored avatar for the next start.
    if (_isBusy) co_return;
    const std::string name = engine::PlayerPrefs::GetString(LastAvatarNameKey, "Avatar.vrm");
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    {
        std::ifstream in(LastAvatarPath(), std::ios::binary);
        if (in) bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A stream that could not be opened has failed without reaching the end of the file. An
        // empty file goes on with no bytes and is refused by ValidateFile.
        if (!in && !in.eof()) {
            ClearLastAvatar();
            co_return;
        }
    }
    RaisePhase(VrmLoadPhase::Loading, name);
    std::exception_ptr error;
    try {
        co_await LoadBytesAsync(std::move(bytes), name);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        if (self) RaisePhase(VrmLoadPhase::Succeeded, name);
        co_return;
    }
    // An avatar that fails to load is forgotten, so the next start does not run into the same
    // error.
    ClearLastAvatar();
    if (!self) co_return;
    const std::string shortMessage = ShortMessage(WhatOf(error));
    SetStatus("Load failed: " + shortMessage, true);
    RaisePhase(VrmLoadPhase::Failed, shortMessage);
}

// Loads bytes that are already in memory. Unlike the entry points that ignore a call while busy,
// it throws, so the caller learns that nothing was loaded. It does not store the avatar; its
// errors are passed on after busy has been released.
engine::Task<void> VrmAvatarLoader::LoadBytesAsync(std::shared_ptr<const std::vector<std::uint8_t>> data, std::string displayName) {
    const Ref<VrmAvatarLoader> self(this);
    if (_isBusy) throw InvalidOperationError("A VRM operation is already running.");
    // A blank name becomes "Avatar.vrm", since ValidateFile would refuse a name without that
    // extension.
    ui::PickedFile file = ui::PickedFile::Make(IsBlank(displayName) ? std::string("Avatar.vrm") : std::move(displayName), std::move(data));
    SetBusy(true, "Loading " + file.Name + "...", false);
    std::exception_ptr error;
    try {
        ValidateFile(&file);
        co_await LoadVrmAsync(file, LifetimeToken());
        if (self) {
            SetLoadedStatus(file.Name);
            SyncFingerPoseOffsets();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        _isBusy = false;
        RefreshButtonStates();
    }
    if (error) std::rethrow_exception(error);
}

// Shows the default avatar again and disposes the loaded one. It does not test _isBusy itself; its
// callers do that before they start it.
engine::Task<void> VrmAvatarLoader::RestoreDefaultAvatarAsync() {
    const Ref<VrmAvatarLoader> self(this);
    ResolveReferences();
    CaptureInitialRig();
    if (!_initialRigCaptured) {
        SetStatus("Default avatar unavailable", true);
        co_return;
    }
    // With no VRM loaded there is nothing to undo, so the method ends before the stored file is
    // touched.
    if (!_runtimeRig) {
        SetStatus("Default avatar active", false);
        RefreshButtonStates();
        co_return;
    }
    const RuntimeRig previous = *_runtimeRig;
    GameObject* previousObject = previous.Output ? previous.Output->gameObject() : nullptr;
    const RendererSnapshot previousRenderers = RendererSnapshot::Capture(previousObject);
    SetBusy(true, "Restoring default avatar...", false);
    std::exception_ptr error;
    try {
        SetRenderersEnabled(previousObject, false);
        _initialRenderers.Restore();
        if (FaceCapController* face = faceBlendShapeDriver.get(); face != nullptr && _initialOutputAnimator)
            face->Bind(_initialOutputAnimator->transform());
        // Cleared before the model visibility is refreshed, so from here on the loader's own state
        // says that the default avatar is shown.
        _runtimeRig.reset();
        ResetCameraFraming();
        SetExternalSenderModel(_initialExternalModel.get());
        ReapplyModelVisibility();
        // The loaded avatar is still alive across this wait, which is what allows the error path
        // to show it again.
        co_await engine::YieldOnce();
        if (!self) throw engine::OperationCanceled();
        // DisposeRig empties the references in the rig it is given. It works on a copy because
        // previous is const and is what the error path would put back.
        RuntimeRig disposed = previous;
        DisposeRig(&disposed);
        // Only a restore that went through forgets the stored avatar.
        ClearLastAvatar();
        SetStatus("Default avatar restored", false);
        SyncFingerPoseOffsets();
        RaisePhase(VrmLoadPhase::ResetDone);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        // Undone in reverse; the default rigs keep animating, as display-only mode needs them.
        _initialRenderers.Hide();
        previousRenderers.Restore();
        _runtimeRig = previous;
        PointConsumersAtShownAvatar();
        // The status shows one short line, while the log gets the full chain of inner messages.
        SetStatus("Restore failed: " + ShortMessage(WhatOf(error)), true);
        engine::Log::Error("[NativeHolistic] Could not restore the default avatar: " + FullText(error), this);
    }
    _isBusy = false;
    RefreshButtonStates();
}

void VrmAvatarLoader::Awake() {
    // Created first, so that a load begun from here on can be given a token that OnDestroy
    // cancels.
    _lifetimeCancellation = std::make_unique<engine::CancellationTokenSource>();
    ResolveReferences();
    EnsureDynamicRoot();
    EnsureNativeFileEventBridge();
    if (LegacyUi.ensureEventSystem != nullptr) LegacyUi.ensureEventSystem();
}

void VrmAvatarLoader::Start() { StartCoroutine(StartRoutine()); }

// Waits a frame so that other components can finish starting, then tries for up to UiWaitFrames
// frames to capture the rig and build the UI. The stored avatar is loaded only afterwards, since a
// load needs the captured rig.
engine::Routine VrmAvatarLoader::StartRoutine() {
    co_await engine::NextFrame{};
    ResolveReferences();
    CaptureInitialRig();
    for (int attempt = 0; attempt < UiWaitFrames; ++attempt) {
        ResolveReferences();
        CaptureInitialRig();
        // Without a build hook this does not succeed, and the loop uses up its frames, which still
        // gives the capture its repeated chances.
        if (LegacyUi.tryBuild != nullptr && LegacyUi.tryBuild(*this)) {
            if (!_initialRigCaptured) SetStatus("Avatar rig unavailable", true);
            break;
        }
        co_await engine::NextFrame{};
    }
    _startRoutineDone = true;
    if (ShouldRestoreLastAvatar()) RestoreLastAvatarAsync().Forget();
}

// Stops running loads first, then returns the drivers to the default avatar if they are all still
// there, and disposes the loaded avatar last, when its users have let go of it.
void VrmAvatarLoader::OnDestroy() {
    if (LegacyUi.release != nullptr) LegacyUi.release(*this);
    if (_lifetimeCancellation) {
        _lifetimeCancellation->Cancel();
        _lifetimeCancellation.reset();
    }
    if (!_runtimeRig) return;
    RuntimeRig rig = *_runtimeRig;
    _runtimeRig.reset();
    bool handedBack = false;
    // On quitting, or when a part has already been destroyed, the handover is skipped, because
    // there is nothing left worth binding to.
    if (!_applicationQuitting && _initialRigCaptured && tolvaneManager && avatarBody2 && avatarBlender && directTorsoDriver &&
        faceBlendShapeDriver && IsValidHumanoid(_initialTrackedAnimator.get()) && IsValidHumanoid(_initialIdleAnimator.get()) &&
        IsValidHumanoid(_initialOutputAnimator.get())) {
        try {
            // The order is fixed: enable and prepare the rigs, bind the solvers, redirect the
            // consumers, show the renderers, and only then put back the old enabled flags, which
            // the earlier steps override.
            PrepareInitialRigForBinding();
            BindRig(_initialReceiverModel.get(), _initialTrackedAnimator.get(), _initialIdleAnimator.get(),
                    _initialOutputAnimator.get());
            ApplyDefaultConsumers(rig.OutputAnimator.get());
            _initialRenderers.Restore();
            RestoreInitialAnimatorStates();
            handedBack = true;
        } catch (...) {
        }
    }
    if (!handedBack) {
        // If the handover was skipped or broke off, the face driver is at least detached, so it
        // does not keep pointing at the avatar disposed below.
        if (FaceCapController* face = faceBlendShapeDriver.get()) face->Unbind();
    }
    DisposeRig(&rig);
}

}  // namespace Pelm::NativeHolistic

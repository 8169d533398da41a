/*
 * Each frame the code compares the application manager's settings with its own copy and acts on
 * the differences, so the copy records what was last taken over. Face capture goes through
 * ApplyFaceCap, which also decides which head the model shows. Calibration arrives as an event:
 * the face neutral is taken at once, while the body waits behind _bodySamplePending for a sample
 * and the blenders may follow later from a coroutine. References are resolved at each use, because
 * the scene object behind one may be gone.
 */
#include "fullbody/tolvane_manager.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/tolvane_manager.hpp"
#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The whole part as a float, or 1.
float ParseCoefficient(std::string_view part) {
    part = Trim(part);
    // std::from_chars accepts no leading plus sign, so one is taken off: "+1.5" parses as 1.5.
    // "+-2" keeps its plus, fails to parse and gives 1.
    if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
    float value = 1.0f;
    const char* end = part.data() + part.size();
    const auto [ptr, ec] = std::from_chars(part.data(), end, value);
    // The part has to be consumed to its end: "0.8x" stops at the x and gives 1, as does a number
    // too large for a float.
    return ec == std::errc() && ptr == end && !part.empty() ? value : 1.0f;
}

}  // namespace

std::string TolvaneManager::IPSettings::DefaultArkitCoef() {
    std::string text;
    for (int i = 0; i < ArkitCoefCount; ++i) text += i == 0 ? "1.00" : ",1.00";
    return text;
}

int TolvaneManager::TargetFrameRate() { return ::TolvaneManager::NormalFrameRate(); }

void TolvaneManager::Start() {
    _pelm = engine::Object::FindObjectOfType<::TolvaneManager>();
    PullSettingsFromPelm();
    ApplyFaceCap(ipSettings.facecap, false);
    if (Tolvane::AvatarBody* body = krb.get()) body->InitFilter(ipSettings.sensitivity);
    if (Tolvane::AvatarFace* face = krf.get()) face->SetSensitivity(ipSettings.facesensitivity);
    if (Tolvane::AvatarBody* body = krb.get()) body->SetMoCapMode(Tolvane::MoCapMode::jump);
    flat = Tolvane::MoCapMode::jump;
    enhancedmode = 1;
    isHorizontallyFlipped = ipSettings.flipped == 1;
    LoadARkitCoef();
    if (Tolvane::AvatarFace* face = krf.get()) face->dominantEye = static_cast<Tolvane::DominantEye>(ipSettings.dominanteye);
    if (::TolvaneManager* pelm = _pelm.get()) {
        // Removing the old token first leaves a single subscription even if Start runs twice. The
        // handler captures this, so OnDestroy has to take it off again or the event would call
        // into a destroyed object.
        pelm->CalibrationChanged.Remove(_calibrationToken);
        _calibrationToken = pelm->CalibrationChanged.Add([this] { OnPelmCalibrationChanged(); });
    }
}

void TolvaneManager::OnDestroy() {
    if (::TolvaneManager* pelm = _pelm.get()) pelm->CalibrationChanged.Remove(_calibrationToken);
    _calibrationToken = {};
}

// Copies without applying: no solver is told here, so the caller has to pass the values on, as
// Start does. The mirror flag comes from the manager itself and not from its settings, and
// arkitcoef is not copied at all.
void TolvaneManager::PullSettingsFromPelm() {
    const ::TolvaneManager* pelm = _pelm.get();
    if (pelm == nullptr || !pelm->ipSettings) return;
    const auto& s = *pelm->ipSettings;
    ipSettings.sensitivity = s.sensitivity;
    ipSettings.facesensitivity = s.facesensitivity;
    ipSettings.facecap = s.facecap;
    ipSettings.tolerance = s.tolerance;
    ipSettings.dominanteye = s.dominanteye;
    ipSettings.flipped = pelm->isHorizontallyFlipped ? 1 : 0;
}

void TolvaneManager::Update() {
    const ::TolvaneManager* pelm = _pelm.get();
    if (pelm == nullptr || !pelm->ipSettings) return;
    const auto& s = *pelm->ipSettings;
    // The member is what gets compared, so a SetMirrored that disagrees with the application
    // manager lasts until the next Update, which writes the manager's value back.
    if (pelm->isHorizontallyFlipped != isHorizontallyFlipped) {
        isHorizontallyFlipped = pelm->isHorizontallyFlipped;
        ipSettings.flipped = isHorizontallyFlipped ? 1 : 0;
    }
    if (s.sensitivity != ipSettings.sensitivity) {
        ipSettings.sensitivity = s.sensitivity;
        if (Tolvane::AvatarBody* body = krb.get()) body->SetSensitivity(ipSettings.sensitivity);
    }
    if (s.facesensitivity != ipSettings.facesensitivity) {
        ipSettings.facesensitivity = s.facesensitivity;
        if (Tolvane::AvatarFace* face = krf.get()) face->SetSensitivity(ipSettings.facesensitivity);
    }
    if (s.facecap != ipSettings.facecap) {
        ipSettings.facecap = s.facecap;
        ApplyFaceCap(ipSettings.facecap, false);
    }
    if (s.tolerance != ipSettings.tolerance) ipSettings.tolerance = s.tolerance;
    if (s.dominanteye != ipSettings.dominanteye) {
        ipSettings.dominanteye = s.dominanteye;
        if (Tolvane::AvatarFace* face = krf.get()) face->dominantEye = static_cast<Tolvane::DominantEye>(ipSettings.dominanteye);
    }
}

void TolvaneManager::LateUpdate() {
    const MoCapAnimBlender* main = mcab.get();
    if (main == nullptr || mirrorBlenders.empty()) return;
    for (const auto& ref : mirrorBlenders) {
        MoCapAnimBlender* other = ref.get();
        if (other != nullptr && other != main) other->SetAdaptiveSmoothTimes(main->smoothTime, main->positionSmoothTime);
    }
}

void TolvaneManager::LoadARkitCoef() {
    Tolvane::AvatarFace* face = krf.get();
    if (face == nullptr) return;
    // Filling with 1 first covers entries the text has no part for. "0.5,,2" gives entry 0 the
    // value 0.5, entry 1 the value 1 (an empty part does not parse) and entry 2 the value 2; the
    // rest stay 1. Parts past the last entry are not read.
    face->arkitcoef.fill(1.0f);
    std::string_view text = ipSettings.arkitcoef;
    if (Trim(text).empty()) return;
    for (std::size_t i = 0; i < face->arkitcoef.size(); ++i) {
        const std::size_t comma = text.find(',');
        face->arkitcoef[i] = ParseCoefficient(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

// An option other than ebrin or qesh counts as none, so an unknown value switches face capture off (and
// zeroes the store) instead of leaving the last face frozen on the avatar.
void TolvaneManager::ApplyFaceCap(int cap, bool restartSolution) {
    constexpr int ebrin = static_cast<int>(Tolvane::FaceCap::ebrin);
    constexpr int qesh = static_cast<int>(Tolvane::FaceCap::qesh);
    const Tolvane::FaceCap mode = (cap == ebrin || cap == qesh) ? Tolvane::FaceCap::ebrin : Tolvane::FaceCap::none;
    // The old option has to be read before facecap is overwritten, since the reset below depends
    // on the transition. facecap in turn has to be set before ApplyPrimaryHeadPresentation, which
    // picks the head from it.
    const Tolvane::FaceCap previous = facecap;
    facecap = mode;
    ApplyPrimaryHeadPresentation();
    if (HolisticTrackingSolution* s = solution.get()) {
        s->blendshape = mode != Tolvane::FaceCap::none;
        if (restartSolution) {
            s->resetCalibration = false;
            s->Play();
        }
    }
    Tolvane::AvatarFace* face = krf.get();
    if (face != nullptr) face->cap = mode;
    if (mode == Tolvane::FaceCap::none && previous != Tolvane::FaceCap::none && face != nullptr) {
        if (Tolvane::FaceCapResult* store = face->fcr.get()) store->Reset();
    }
}

void TolvaneManager::InputError(int i, const std::string& port) {
    if (i != 0) engine::Log::Error("[ORVAT] 数据源错误 " + std::to_string(i) + " " + port, this);
}

// ---- calibration relay ----

void TolvaneManager::OnPelmCalibrationChanged() {
    const ::TolvaneManager* pelm = _pelm.get();
    if (pelm == nullptr) return;
    constexpr int Done = 2, CountingDown = 1;
    const int phase = static_cast<int>(pelm->CalibrationState());
    if (phase == Done) {
        // Done may be reported repeatedly, so the last phase must have been another one: phases 1,
        // 2, 2 calibrate once. Done is recorded even while the component is inactive, so enabling
        // it later does not make up for a missed countdown.
        const bool fresh = _lastPelmPhase != Done && isActiveAndEnabled();
        _lastPelmPhase = Done;
        if (fresh) CalibrateNow();
        return;
    }
    if (phase == CountingDown) _bodySamplePending = false;
    _lastPelmPhase = phase;
}

void TolvaneManager::CalibrateNow() {
    if (Tolvane::AvatarFace* face = krf.get()) {
        _faceNeutral = face->bsv;
        face->Calibrate(_faceNeutral);
    }
    calibrate();
}

void TolvaneManager::calibrate() {
    _bodySampleRequestedAt = engine::Time::unscaledTime();
    // Time and flag are set before the branch, because FinishCalibrationSampling returns at once
    // unless a sample is pending. Without a usable feed it is called right here with no time
    // elapsed, so the body is calibrated within this call.
    _bodySamplePending = true;
    HolisticTrackingSolution* s = solution.get();
    LandmarkWebcamTestMulti* feed = s != nullptr ? s->multiPoseFeed.get() : nullptr;
    if (enhancedmode != 1 || feed == nullptr) {
        FinishCalibrationSampling();
        return;
    }
    feed->RequestCalibrationReanchor();
}

void TolvaneManager::FinishCalibrationSampling() {
    if (!_bodySamplePending) return;
    // Cleared before the age test, so a request is answered once, whether used or void. A request
    // made at 10.0 s is still good at 12.0 s and void at 12.5 s.
    _bodySamplePending = false;
    if (engine::Time::unscaledTime() - _bodySampleRequestedAt > CalibrationMeasureTimeoutSec) {
        // The countdown already showed Done; say why the body was not calibrated with it.
        engine::Log::Warning(
            "[ORVAT] calibration body sample void: no processed pose within 2 s of the request; the body "
            "level and the blenders keep their previous calibration",
            this);
        return;
    }
    ApplyBodyCalibrationResult();
}

void TolvaneManager::ApplyBodyCalibrationResult() {
    HolisticTrackingSolution* s = solution.get();
    LandmarkWebcamTestMulti* feed = s != nullptr ? s->multiPoseFeed.get() : nullptr;
    if (enhancedmode == 1 && feed != nullptr) {
        // With a feed the blenders have to wait until the new level shows in its version number;
        // without one there is nothing to wait for and they are calibrated immediately.
        feed->ApplyPendingCalibration();
        if (Tolvane::AvatarBody* body = krb.get()) body->Calibrate(0);
        StartCoroutine(CalibrateMcabAfterReanchor());
        return;
    }
    if (Tolvane::AvatarBody* body = krb.get()) body->Calibrate(0);
    CalibrateBlenders();
}

engine::Routine TolvaneManager::CalibrateMcabAfterReanchor() {
    // The feed is looked up at each call, since it can go away while the coroutine waits. A
    // missing feed reads as version 0, which ends the wait if the starting version was another
    // number.
    auto version = [this]() -> int {
        HolisticTrackingSolution* s = solution.get();
        LandmarkWebcamTestMulti* feed = s != nullptr ? s->multiPoseFeed.get() : nullptr;
        return feed != nullptr ? feed->ReanchorVersion() : 0;
    };
    const int start = version();
    float timeout = CalibrationMeasureTimeoutSec;
    while (version() == start && timeout > 0.0f) {
        timeout -= engine::Time::deltaTime();
        co_await engine::NextFrame{};
    }
    co_await engine::NextFrame{};
    CalibrateBlenders();
}

void TolvaneManager::CalibrateBlenders() {
    MoCapAnimBlender* main = mcab.get();
    if (main != nullptr) main->Calibrate();
    for (const auto& ref : mirrorBlenders) {
        MoCapAnimBlender* other = ref.get();
        if (other != nullptr && other != main) other->Calibrate();
    }
}

// ---- head presentation ----

void TolvaneManager::ResolvePrimaryAvatarComponents() {
    engine::GameObject* m = model.get();
    if (m == nullptr) return;
    engine::Animator* animator = m->GetComponentInChildren<engine::Animator>(/*includeInactive=*/true);
    _primaryAnimator = animator;
    // The cached head and renderers belong to one model and are dropped when the model is a
    // different object. For the same model, finds are kept and whatever is still missing is
    // searched for again.
    if (_primaryResolvedModel.get() != m) {
        _primaryHeadBone.reset();
        _primaryTolvaneHeadRenderers.clear();
        _primaryResolvedModel = m;
    }
    if (!_primaryHeadBone && animator != nullptr) {
        if (engine::Transform* head = animator->GetBoneTransform(engine::HumanBodyBones::Head)) {
            _primaryHeadBone = head;
            // Captured just when the head bone is first found. By the next call
            // EnforcePrimaryMultiHeadPresentation may have set the scale to 1, and that would then
            // be restored in place of the model's own.
            _primaryHeadSingleScale = head->localScale();
        }
    }
    engine::Transform* head = _primaryHeadBone.get();
    if (_primaryTolvaneHeadRenderers.empty() && head != nullptr) {
        std::vector<engine::Transform*> below;
        head->GetComponentsInChildren<engine::Transform>(below, /*includeInactive=*/true);
        std::vector<engine::Renderer*> renderers;
        for (engine::Transform* t : below) {
            if (t->gameObject()->name() != "TolvaneHead") continue;
            t->GetComponentsInChildren<engine::Renderer>(renderers, /*includeInactive=*/true);
            for (engine::Renderer* r : renderers) {
                // A TolvaneHead object nested below another has its renderers found twice; this
                // check lists each once.
                const bool known = std::any_of(_primaryTolvaneHeadRenderers.begin(), _primaryTolvaneHeadRenderers.end(),
                                               [r](const auto& k) { return k.get() == r; });
                if (!known) _primaryTolvaneHeadRenderers.emplace_back(r);
            }
        }
    }
}

// One enabled skinned renderer outside the head list is enough. Head renderers are left out, since
// a visible head would otherwise count as a visible body and keep itself shown.
bool TolvaneManager::PrimaryBodyShown() const {
    const engine::GameObject* m = model.get();
    if (m == nullptr) return false;
    std::vector<engine::SkinnedMeshRenderer*> skins;
    m->GetComponentsInChildren<engine::SkinnedMeshRenderer>(skins, /*includeInactive=*/true);
    for (engine::SkinnedMeshRenderer* r : skins) {
        if (!r->enabled()) continue;
        const bool isHead = std::any_of(_primaryTolvaneHeadRenderers.begin(), _primaryTolvaneHeadRenderers.end(),
                                        [r](const auto& k) { return k.get() == r; });
        if (!isHead) return true;
    }
    return false;
}

void TolvaneManager::RestorePrimaryHeadPresentation() {
    if (engine::Transform* head = _primaryHeadBone.get()) head->SetLocalScale(_primaryHeadSingleScale);
    const bool shown = PrimaryBodyShown();
    for (const auto& ref : _primaryTolvaneHeadRenderers)
        if (engine::Component* r = ref.get()) r->SetEnabled(shown);
}

void TolvaneManager::EnforcePrimaryMultiHeadPresentation() {
    if (engine::Transform* head = _primaryHeadBone.get()) {
        const engine::Vector3 d = head->localScale() - engine::Vector3(1.0f, 1.0f, 1.0f);
        if (d.x * d.x + d.y * d.y + d.z * d.z > 1e-10f) head->SetLocalScale(engine::Vector3(1.0f, 1.0f, 1.0f));
    }
    for (const auto& ref : _primaryTolvaneHeadRenderers)
        if (engine::Component* r = ref.get(); r != nullptr && r->enabled()) r->SetEnabled(false);
}

void TolvaneManager::ApplyPrimaryHeadPresentation() {
    if (!manageModelHead) return;
    ResolvePrimaryAvatarComponents();
    if (facecap != Tolvane::FaceCap::none) {
        RestorePrimaryHeadPresentation();
    } else {
        EnforcePrimaryMultiHeadPresentation();
    }
}

// ---- operations nothing calls ----

void TolvaneManager::SetSensitivity(int s) {
    // ipSettings stays as it was, so Update sees no difference and this value holds until the
    // application manager's sensitivity changes. SetSensitivityFace and SetDominantEye behave the
    // same way.
    if (Tolvane::AvatarBody* body = krb.get()) body->SetSensitivity(s);
}
void TolvaneManager::SetSensitivityFace(int s) {
    if (Tolvane::AvatarFace* face = krf.get()) face->SetSensitivity(s);
}
void TolvaneManager::SetDominantEye(int e) {
    if (Tolvane::AvatarFace* face = krf.get()) face->dominantEye = static_cast<Tolvane::DominantEye>(e);
}
void TolvaneManager::SetMirrored(bool m) {
    isHorizontallyFlipped = m;
    ipSettings.flipped = m ? 1 : 0;
}
void TolvaneManager::SetModelVisible(bool visible) {
    if (engine::GameObject* m = model.get()) {
        std::vector<engine::SkinnedMeshRenderer*> skins;
        m->GetComponentsInChildren<engine::SkinnedMeshRenderer>(skins, /*includeInactive=*/true);
        for (engine::SkinnedMeshRenderer* r : skins) r->SetEnabled(visible);
    }
    // The loop above also switched the separate head's skinned renderers. While manageModelHead is
    // set, this call puts the head back under the face option, so showing the model with face
    // capture off does not bring up a second head.
    ApplyPrimaryHeadPresentation();
}

}  // namespace Orvat

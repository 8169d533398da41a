/*
 * Turns one hand's landmarks into hand and finger bone rotations, weighted by a smoothed
 * confidence. FixeUpdate drives a solve: with valid input, SolveTracked filters the landmarks and
 * derives curls, reliability and look rotations; without it, the confidence fades from the last
 * raw reliability. Pose then runs in both cases on whatever the latest tracked solve left in the
 * members, so it has to come last. Binding is attempted once, from Start or the first solve, and
 * the smoothing filters live in the bank. The two sides share this code and differ through a
 * constant table and a few left_ branches.
 */
#include "hands/source_hand_solver.hpp"

#include <algorithm>
#include <string>

#include "diagnostics/filter_tuning_probe.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "filters/utils.hpp"
#include "hands/hand_spread.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"

namespace Orvat::Tolvane {

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

namespace {

// The constants in which the two sides differ.
struct SideTable {
    int posPart;     // UpdatePos hand part
    int lerpPart;    // UpdateLerp side
    int euroSlot;    // One Euro slot of the reliability and of the hand rotation
    Vector3 handOffset;
    Vector3 markerOffset;
    const char* letter;
    const char* who;
    HumanBodyBones hand;
    HumanBodyBones firstFinger;  // thumb proximal; the fifteen finger bones follow in order
};

constexpr SideTable kLeft{1, 0, 15, {0.0f, -90.0f, 0.0f}, {-90.0f, 0.0f, 90.0f}, "L", "[AvatarHandLeft]",
                          HumanBodyBones::LeftHand, HumanBodyBones::LeftThumbProximal};
constexpr SideTable kRight{2, 1, 16, {-180.0f, -90.0f, 0.0f}, {90.0f, 0.0f, -90.0f}, "R", "[AvatarHandRight]",
                           HumanBodyBones::RightHand, HumanBodyBones::RightThumbProximal};

const SideTable& Table(bool left) { return left ? kLeft : kRight; }

constexpr const char* kFingerObjects[SourceHandSolver::MarkerCount] = {"index1.", "middle1.", "ring1.", "pinky1."};
constexpr const char* kMarkerNames[SourceHandSolver::MarkerCount] = {"index", "middle", "ring", "pinky"};

// Expects t already clamped to 0..1. The slope is zero at both ends, so the gates built on it ease
// in and out: 0.25 gives about 0.156 and 0.5 gives 0.5.
float Smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

SourceHandSolver::SourceHandSolver(bool left)
    : left_(left),
      handOffset_(Quaternion::Euler(Table(left).handOffset)),
      markerOffset_(Quaternion::Euler(Table(left).markerOffset)) {
    // The sign mirrors the bend between the sides: a full index curl turns its middle joint by 70
    // degrees about z on the left and by -70 on the right.
    const float s = left ? 1.0f : -1.0f;
    lthumb1 = Vector3(-5.0f * s, -18.0f * s, 30.0f * s);
    lthumb2 = Vector3(0.0f, -40.0f * s, 0.0f);
    lthumb3 = Vector3(0.0f, -20.0f * s, 0.0f);
    lindex1 = lmiddle1 = Vector3(0.0f, 0.0f, 70.0f * s);
    lring1 = Vector3(-5.0f, 0.0f, 70.0f * s);
    lpinky1 = Vector3(-10.0f, 0.0f, 70.0f * s);
    lindex2 = lmiddle2 = lring2 = lpinky2 = Vector3(0.0f, 0.0f, 70.0f * s);
    lindex3 = lmiddle3 = lring3 = lpinky3 = Vector3(0.0f, 0.0f, 80.0f * s);
}

void SourceHandSolver::Start() {
    // When a solve ran first, it has already bound the solver, and returning here keeps the
    // landmarks it took in from being wiped.
    if (bindTried_) return;
    landmarks.fill(Vector3::zero());
    filteredlandmarks.fill(Vector3::zero());
    Bind();
}

void SourceHandSolver::Bind() {
    // Set before anything can fail, so the object search and marker creation are never repeated,
    // even after a failed bind.
    bindTried_ = true;
    const SideTable& side = Table(left_);
    engine::Animator* rig = GetComponent<engine::Animator>();
    animator_ = rig != nullptr && rig->isHuman() ? rig : nullptr;
    bank_ = GetComponent<FilterManager>();
    bool markers = true;
    for (int k = 0; k < MarkerCount; ++k) {
        const std::string object = std::string(kFingerObjects[k]) + side.letter;
        engine::GameObject* finger = ::Tolvane::Utils::getChildGameObject(gameObject(), object);
        if (finger == nullptr) {
            // The loop goes on after a miss, so the remaining markers are still created, but one
            // missing marker is enough to leave bound_ false.
            markers = false;
            continue;
        }
        engine::GameObject* marker = engine::GameObject::Create(std::string(kMarkerNames[k]) + side.letter);
        if (marker == nullptr) {
            markers = false;
            continue;
        }
        Transform* t = finger->transform();
        marker->transform()->SetPosition(t->position());
        marker->transform()->SetRotation(t->rotation());
        // The marker becomes a sibling of the finger object, not its child or parent, so turning
        // it in Pose does not turn the finger.
        marker->transform()->SetParent(t->parent(), true);
        markers_[static_cast<std::size_t>(k)] = marker->transform();
    }
    bound_ = markers && animator_.get() != nullptr;
}

// Compares the bank's containers with what a solve needs: 21 position filters, at least one lerp
// filter, and slot 15 (left) or 16 (right) in both One Euro lists. It is asked on every solve, so
// a bank that was present at binding but filled later is picked up without binding again.
bool SourceHandSolver::BankBuilt() const {
    const FilterManager* bank = bank_.get();
    if (bank == nullptr) return false;
    const SideTable& side = Table(left_);
    const auto& positions = left_ ? bank->LHeuro : bank->RHeuro;
    const auto& lerps = left_ ? bank->LerpLHkalmanFilters : bank->LerpRHkalmanFilters;
    const std::size_t slot = static_cast<std::size_t>(side.euroSlot);
    return positions.size() >= static_cast<std::size_t>(LandmarkCount) && !lerps.empty() &&
           bank->handLerpFilter.size() > slot && bank->rotationFilter.size() > slot;
}

void SourceHandSolver::FixeUpdate() {
    if (!received) return;
    if (!bindTried_) Bind();
    FilterManager* bank = bank_.get();
    if (!bound_ || !BankBuilt()) {
        if (!warned_) {
            warned_ = true;
            engine::Log::Warning(std::string(Table(left_).who) +
                                     " the filter bank is not built or a finger marker is missing; the hand solve is "
                                     "skipped",
                                 this);
        }
        return;
    }
    const SideTable& side = Table(left_);
    if (validInput) {
        SolveTracked(*bank);
    } else {
        // l still holds the last tracked reliability. With l = 0.8, the third missed solve has
        // depre at 0.7 and feeds 0.56 to the filter; before any tracked solve l is 0, so the
        // target is 0 too.
        depre = std::clamp(depre - 0.1f, 0.0f, 1.0f);
        lerp = bank->UpdateLerp(side.lerpPart, 0, depre * l);
    }
    Pose();
    // Clearing both flags makes each input count once: further calls return at the top until the
    // tracking side sets received again.
    received = false;
    validInput = false;
}

void SourceHandSolver::SolveTracked(FilterManager& bank) {
    const SideTable& side = Table(left_);
    lastValidTime = MotionClock::unscaledTime();
    FilterTuningProbe::FeedHand(left_, landmarks);
    // Restores the full fade, so the next loss starts again from 1 however far the previous one
    // had fallen.
    depre = 1.0f;
    std::array<Vector3, LandmarkCount>& F = filteredlandmarks;
    for (int k = 0; k < LandmarkCount; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        diagnosticConsumedLandmarks[i] = landmarks[i];
        F[i] = bank.UpdatePos(side.posPart, k, landmarks[i]);
    }

    // Angle between the segments 0-2 and 2-3, in radians, unlike the degrees of the other fingers.
    // The clamp keeps rounding from pushing the dot product past 1, where the arc cosine is
    // undefined.
    thumb = Mathf::Acos(Mathf::Clamp(Vector3::Dot((F[3] - F[2]).normalized(), (F[2] - F[0]).normalized()), -1.0f, 1.0f));
    // Each long finger is measured at its middle joint, between the segments on either side of it;
    // a straight finger has parallel segments and gives 0.
    index = Vector3::Angle(F[6] - F[5], F[7] - F[6]);
    middle = Vector3::Angle(F[10] - F[9], F[11] - F[10]);
    ring = Vector3::Angle(F[14] - F[13], F[15] - F[14]);
    pinky = Vector3::Angle(F[18] - F[17], F[19] - F[18]);
    using ::Tolvane::Utils;
    // Linear: a thumb angle of 0.35 rad becomes a curl of 0.5, as does 50 degrees on a long
    // finger.
    lthumb = Utils::Remap(thumb, 0.2f, 0.5f, 0.0f, 1.0f);
    lindex = Utils::Remap(index, 0.0f, 100.0f, 0.0f, 1.0f);
    lmiddle = Utils::Remap(middle, 0.0f, 100.0f, 0.0f, 1.0f);
    lring = Utils::Remap(ring, 0.0f, 100.0f, 0.0f, 1.0f);
    lpinky = Utils::Remap(pinky, 0.0f, 100.0f, 0.0f, 1.0f);

    float r;
    if (useRobustGate) {
        r = ComputeSizeReliability(F);
    } else {
        const float palm = Utils::Remap((F[9] - F[0]).magnitude(), 0.02f, 0.035f, 0.0f, 1.0f);
        // Cubing pushes middling palm lengths down: 0.0275 is halfway through the range but yields
        // only 0.125.
        r = palm * palm * palm;
    }
    l = r;
    lerp = bank.UpdateLerp(side.lerpPart, 0, r);
    lerp = bank.UpdateHandLerpOneEuro(side.euroSlot, lerp);

    auto S = [&F](int k) { return Utils::scaling(F[static_cast<std::size_t>(k)]); };
    // One palm normal serves as the up vector of the hand and of all four knuckle segments, so
    // their frames differ by where each segment points and can be compared in Pose.
    const Vector3 up = Utils::TriangleNormal(S(0), S(17), S(5));
    rot = Quaternion::LookRotation(left_ ? S(0) - S(9) : S(9) - S(0), up);
    // The offset is multiplied on the right, so it turns about the look frame's own axes. Pose
    // uses this filtered result; rot keeps the unfiltered look rotation.
    rr = bank.UpdateHandRotationOneEuro(side.euroSlot, rot * handOffset_);
    rotindex = Quaternion::LookRotation(S(6) - S(5), up);
    rotmid = Quaternion::LookRotation(S(10) - S(9), up);
    rotring = Quaternion::LookRotation(S(14) - S(13), up);
    rotpinky = Quaternion::LookRotation(S(18) - S(17), up);
}

// Multiplies a size gate by a steadiness gate, so either one at 0 rejects the hand. Call it once
// per solve: it stores the points as the previous frame, and a second call with the same points
// would measure no movement.
float SourceHandSolver::ComputeSizeReliability(std::span<const Vector3> points) {
    if (points.size() < static_cast<std::size_t>(LandmarkCount)) return 0.0f;
    float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (int k = 1; k < LandmarkCount; ++k) {
        const Vector3 p = points[static_cast<std::size_t>(k)];
        minX = Mathf::Min(minX, p.x);
        maxX = Mathf::Max(maxX, p.x);
        minY = Mathf::Min(minY, p.y);
        maxY = Mathf::Max(maxY, p.y);
    }
    const float size = Mathf::Sqrt((maxX - minX) * (maxX - minX) + (maxY - minY) * (maxY - minY));
    handSize = size;
    if (size > handSizeRange.x) {
        _sizeLatch = true;
    } else if (size < handSizeRange.x * sizeHysteresisFactor) {
        _sizeLatch = false;
    }

    const float sizeSpan = handSizeRange.y - handSizeRange.x;
    // With the default range 0.05..0.12, a diagonal of 0.085 is halfway and gives 0.5; 0.05 or
    // less gives 0. An empty or inverted range gives 0 instead of dividing by it.
    const float g = sizeSpan > 0.0f ? Smoothstep01(Mathf::Clamp01((size - handSizeRange.x) / sizeSpan)) : 0.0f;
    float h = 1.0f;
    if (_prevFilteredValid) {
        float sum = 0.0f;
        for (int k = 0; k < LandmarkCount; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            sum += Vector3::Distance(points[i], _prevFiltered[i]);
        }
        const float j = sum / static_cast<float>(LandmarkCount);
        dbgHandJitter = j;
        const float jitterSpan = jitterRange.y - jitterRange.x;
        // With the default range, a mean movement of 0.012 gives t = 0.5 and so h = 0.5. An empty
        // range turns the ramp into a hard step at its upper bound.
        const float t =
            jitterSpan > 0.0f ? Mathf::Clamp01((j - jitterRange.x) / jitterSpan) : (j >= jitterRange.y ? 1.0f : 0.0f);
        h = 1.0f - Smoothstep01(t);
    }
    // Has to follow the distance loop, which needs the old points. Missed solves do not clear
    // them, so a hand that reappears far from where it was lost scores low on its first solve
    // back.
    for (int k = 0; k < LandmarkCount; ++k) _prevFiltered[static_cast<std::size_t>(k)] = points[static_cast<std::size_t>(k)];
    _prevFilteredValid = true;
    return g * h;
}

// Relies on FixeUpdate having passed its bound_ check. The hand bone is written first because the
// finger spread is measured against its new world rotation.
void SourceHandSolver::Pose() {
    const SideTable& side = Table(left_);
    engine::Animator* rig = animator_.get();
    const float L = lerp;
    Transform* hand = rig->GetBoneTransform(side.hand);
    // At L = 0 the hand simply follows the lower arm, and at 1 it takes the filtered palm
    // rotation.
    if (hand != nullptr) hand->SetRotation(Quaternion::Lerp(rotFromArm.normalized(), rr.normalized(), L));
    const Quaternion handWorld = hand != nullptr ? hand->rotation() : Quaternion::identity();

    // Spread of each long finger: its knuckle segment's frame against the hand's.
    const Quaternion knuckles[MarkerCount] = {rotindex, rotmid, rotring, rotpinky};
    std::array<float, MarkerCount> spread{};
    using ::Tolvane::Utils;
    for (int k = 0; k < MarkerCount; ++k) {
        Transform* marker = markers_[static_cast<std::size_t>(k)].get();
        if (marker == nullptr) continue;
        marker->SetRotation(knuckles[k] * markerOffset_);
        // The hand's rotation as seen from the marker. A component of this quaternion is the sine
        // of half the angle times the axis part, so 0.05 stands for a turn of about 5.7 degrees.
        const Quaternion c = Quaternion::Inverse(marker->rotation()) * handWorld;
        float s;
        if (left_) {
            constexpr float lo[4] = {-0.05f, -0.08f, 0.0f, 0.05f}, hi[4] = {0.05f, 0.02f, 0.1f, 0.15f};
            constexpr float toLo[4] = {0.0f, -10.0f, -10.0f, 0.0f}, toHi[4] = {15.0f, 10.0f, 10.0f, 25.0f};
            // The index finger at c.y = 0 sits midway in -0.05..0.05 and gets 7.5 degrees; the
            // little finger at 0.1 gets 12.5. Ring and little read the component with the opposite
            // sign.
            s = Utils::Remap(k < 2 ? -c.y : c.y, lo[k], hi[k], toLo[k], toHi[k]);
        } else {
            constexpr float lo[4] = {-0.05f, -0.02f, 0.0f, 0.05f}, hi[4] = {0.05f, 0.08f, 0.1f, 0.15f};
            constexpr float toLo[4] = {-15.0f, -10.0f, -10.0f, 0.0f}, toHi[4] = {0.0f, 10.0f, 10.0f, 25.0f};
            // The index and middle ranges mirror the left side's: a component of 0 gives the index
            // finger -7.5 degrees instead of 7.5.
            s = Utils::Remap(-c.x, lo[k], hi[k], toLo[k], toHi[k]);
        }
        spread[static_cast<std::size_t>(k)] = s;
    }

    inout = HandSpread::Inout(filteredlandmarks) * L;
    thumb *= L;
    index *= L;
    middle *= L;
    ring *= L;
    pinky *= L;

    // j counts bones from the thumb's first joint, which works only while the fifteen finger bones
    // have consecutive numbers. A bone the rig lacks is passed over.
    auto set = [&](int j, Vector3 euler) {
        if (Transform* bone = rig->GetBoneTransform(static_cast<HumanBodyBones>(engine::ToIndex(side.firstFinger) + j)))
            bone->SetLocalRotation(Quaternion::Euler(euler));
    };
    set(0, lthumb1 * (lthumb * L));
    set(1, lthumb2 * (lthumb * L));
    set(2, lthumb3 * (lthumb * L));
    const float curls[MarkerCount] = {lindex, lmiddle, lring, lpinky};
    Vector3* knuckleTables[MarkerCount] = {&lindex1, &lmiddle1, &lring1, &lpinky1};
    const Vector3* intermediate[MarkerCount] = {&lindex2, &lmiddle2, &lring2, &lpinky2};
    const Vector3* distal[MarkerCount] = {&lindex3, &lmiddle3, &lring3, &lpinky3};
    for (int k = 0; k < MarkerCount; ++k) {
        const float curl = curls[k];
        const float s = spread[static_cast<std::size_t>(k)] * L;
        Vector3 proximal;
        // The knuckle angle already contains L, so it is written below as it stands, while the two
        // outer joints get L through their table scaling. Curl 0.5 at L = 0.8 bends the left
        // knuckle 28 degrees about z and the right one -28.
        if (left_) {
            // The left ring and little fingers spread the other way round.
            proximal = Vector3(0.0f, k < 2 ? s : -s, 70.0f * curl * L);
        } else {
            *knuckleTables[k] = Vector3(0.0f, s, -70.0f * curl * L);
            proximal = *knuckleTables[k];
        }
        // Skips the three thumb bones and then takes three per finger: the ring finger, k = 2,
        // starts at 9.
        const int j = 3 + 3 * k;
        set(j, proximal);
        set(j + 1, *intermediate[k] * (curl * L));
        set(j + 2, *distal[k] * (curl * L));
    }
}

}  // namespace Orvat::Tolvane

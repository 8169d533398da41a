/*
 * Turns the filtered hand landmarks into a world rotation for the hand bone and local rotations
 * for the finger bones, with one table of mirrored constants per side. Start must reach its last
 * line before FixeUpdate does any solving. Each FixeUpdate runs Solve, which derives curls, palm
 * rotation and finger look rotations, and then WriteBones, which applies them weighted by lerp.
 * Without valid input Solve moves only the fade, so WriteBones keeps using the last tracked pose
 * while lerp falls.
 */
#include "halfbody/legacy_hand_solver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "filters/utils.hpp"
#include "platform/engine/log.hpp"

namespace Tolvane {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

namespace {

// Mirrored constants of one side.
struct SideTable {
    int keypointPart;      // FilterKeypoint part: slots 33 + i (left) or 54 + i (right)
    int lerpPart;          // UpdateLerp part: slot 0 (left) or 10 (right)
    int oneEuroSlot;       // hand-lerp and hand-rotation one-euro slot
    Vector3 wristOffset;   // Euler degrees, applied on the right of the palm look rotation
    Vector3 refOffset;     // Euler degrees, applied on the right of each finger look rotation
    float curlSign;        // sign of the proximal curl about z
    const char* letter;    // node suffix
    HumanBodyBones hand;
    HumanBodyBones firstFinger;  // thumb proximal; the fifteen finger ids follow in order
};

// The initialisers are positional, so a field added to SideTable has to be added at the same place
// in both tables.
constexpr SideTable kLeft{1, 0, 15, {0.0f, -90.0f, 0.0f}, {-90.0f, 0.0f, 90.0f}, 1.0f, "L",
                          HumanBodyBones::LeftHand, HumanBodyBones::LeftThumbProximal};
constexpr SideTable kRight{2, 1, 16, {-180.0f, -90.0f, 0.0f}, {90.0f, 0.0f, -90.0f}, -1.0f, "R",
                           HumanBodyBones::RightHand, HumanBodyBones::RightThumbProximal};

// The order fixes the finger index k used by references, fingerLook, kBase, the spreads and the
// curls, so these must be reordered together. The side letter completes the name: "index1." plus
// "L" gives "index1.L".
constexpr const char* kFingerNodes[LegacyHandSolver::kFingerCount] = {"index1.", "middle1.", "ring1.", "pinky1."};
constexpr const char* kReferenceNames[LegacyHandSolver::kFingerCount] = {"index", "middle", "ring", "pinky"};

const SideTable& Table(bool left) { return left ? kLeft : kRight; }

Vector3 Flip(Vector3 v) { return Utils::scaling(v); }

// Degrees between two segments; 0 when either is degenerate.
float JointAngle(Vector3 a, Vector3 b) { return Vector3::Angle(a, b); }

Quaternion NormalizedOrIdentity(Quaternion q) { return q.normalized(); }

// Compares bit patterns rather than values: 0 and -0 count as different, and a NaN matches an
// identical NaN. A mismatch costs no more than rebuilding one rotation.
bool SameBits(Vector3 a, Vector3 b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

}  // namespace

LegacyHandSolver::LegacyHandSolver(bool left)
    : left_(left), wristOffset_(Quaternion::Euler(Table(left).wristOffset)), refOffset_(Quaternion::Euler(Table(left).refOffset)) {
    // Mirrors the bends about y and z between the sides: the second index joint is (0, 0, 70) on
    // the left and (0, 0, -70) on the right.
    const float s = left ? 1.0f : -1.0f;
    lthumb1 = Vector3(-5.0f * s, -18.0f * s, 30.0f * s);
    lthumb2 = Vector3(0.0f, -40.0f * s, 0.0f);
    lthumb3 = Vector3(0.0f, -20.0f * s, 0.0f);
    lindex1 = Vector3(0.0f, 0.0f, 70.0f * s);
    lindex2 = Vector3(0.0f, 0.0f, 70.0f * s);
    lindex3 = Vector3(0.0f, 0.0f, 80.0f * s);
    // These are copies, so changing lindex1 later leaves the middle finger as it was.
    lmiddle1 = lindex1;
    lmiddle2 = lindex2;
    lmiddle3 = lindex3;
    lring1 = Vector3(-5.0f, 0.0f, 70.0f * s);
    lring2 = lindex2;
    lring3 = lindex3;
    lpinky1 = Vector3(-10.0f, 0.0f, 70.0f * s);
    lpinky2 = lindex2;
    lpinky3 = lindex3;
}

void LegacyHandSolver::Start() {
    const SideTable& side = Table(left_);
    const std::string who = left_ ? "AvatarHandLeft" : "AvatarHandRight";
    landmarks.fill(Vector3::zero());
    filteredlandmarks.fill(Vector3::zero());
    // Cleared first and set again on the last line, so each early return below leaves FixeUpdate
    // with nothing to solve.
    bound_ = false;

    engine::Animator* rig = GetComponent<engine::Animator>();
    if (rig == nullptr || !rig->isHuman()) {
        engine::Log::Error(who + ": the rig has no humanoid Animator; the hand solver stays inert.", this);
        return;
    }
    FilterManager* bank = GetComponent<FilterManager>();
    if (bank == nullptr) {
        engine::Log::Error(who + ": no FilterManager on the rig; the hand solver stays inert.", this);
        return;
    }
    hand_ = rig->GetBoneTransform(side.hand);
    if (hand_.get() == nullptr) {
        engine::Log::Error(who + ": the rig has no hand bone; the hand solver stays inert.", this);
        return;
    }
    // This pass checks all four nodes before anything is created; the loop after it repeats the
    // lookup and dereferences the result without a null test.
    for (int k = 0; k < kFingerCount; ++k) {
        const std::string node = std::string(kFingerNodes[k]) + side.letter;
        engine::GameObject* spawnPoint = Utils::getChildGameObject(gameObject(), node);
        if (spawnPoint == nullptr) {
            engine::Log::Error(who + ": finger node '" + node + "' not found; the hand solver stays inert.", this);
            return;
        }
    }
    // Only now create the reference objects, so a failed binding leaves the rig untouched.
    for (int k = 0; k < kFingerCount; ++k) {
        const std::string node = std::string(kFingerNodes[k]) + side.letter;
        engine::Transform* bone = Utils::getChildGameObject(gameObject(), node)->transform();
        engine::GameObject* ref = engine::GameObject::Create(std::string(kReferenceNames[k]) + side.letter);
        if (ref == nullptr) return;
        ref->transform()->SetPosition(bone->position());
        ref->transform()->SetRotation(bone->rotation());
        // The reference becomes a sibling of the finger bone, not its child, so the rotations
        // WriteBones gives the bone do not turn the reference as well.
        ref->transform()->SetParent(bone->parent(), true);
        references[static_cast<std::size_t>(k)] = ref->transform();
    }
    // Relies on the fifteen finger ids being consecutive from the thumb's proximal joint. A bone
    // that comes back null does not stop the binding; WriteBones skips that joint.
    for (int j = 0; j < 15; ++j) {
        fingers_[static_cast<std::size_t>(j)] =
            rig->GetBoneTransform(static_cast<HumanBodyBones>(static_cast<int>(side.firstFinger) + j));
    }
    animator = rig;
    fm = bank;
    bound_ = true;
}

void LegacyHandSolver::FixeUpdate() {
    // The references are tested again on each call because the filter bank or hand bone may have
    // gone since Start.
    if (bound_ && fm.get() != nullptr && hand_.get() != nullptr) {
        Solve();
        WriteBones();
    }
    // Cleared even when nothing was solved, so old landmarks are not taken as new: a following
    // call without fresh input goes down the fade path in Solve.
    received = false;
    validInput = false;
}

void LegacyHandSolver::Solve() {
    const SideTable& side = Table(left_);
    FilterManager& bank = *fm.get();
    if (!validInput) {
        // Each call without input takes 0.1 off the fade, and l still holds the palm confidence of
        // the last tracked frame. With l = 0.5 the first lost call aims at 0.9 * 0.5 = 0.45 and
        // the second at 0.4.
        depre = std::clamp(depre - 0.1f, 0.0f, 1.0f);
        lerp = bank.UpdateLerp(side.lerpPart, 0, depre * l);
        return;
    }
    // Restores the full fade, so the next loss starts from 1 again however far the previous one
    // had run.
    depre = 1.0f;
    bank.FilterKeypoints(side.keypointPart, 0, landmarks, filteredlandmarks);
    const auto f = [this](int n) { return filteredlandmarks[static_cast<std::size_t>(n)]; };
    const auto g = [&f](int n) { return Flip(f(n)); };

    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN; the clamp prevents that.
    const float thumbDot = std::clamp(Vector3::Dot((f(3) - f(2)).normalized(), (f(2) - f(0)).normalized()), -1.0f, 1.0f);
    thumb = std::acos(thumbDot);
    // The bend is the angle between two successive finger segments, so a straight finger gives 0
    // and a right angle gives 90.
    index = JointAngle(f(7) - f(6), f(6) - f(5));
    middle = JointAngle(f(11) - f(10), f(10) - f(9));
    ring = JointAngle(f(15) - f(14), f(14) - f(13));
    pinky = JointAngle(f(19) - f(18), f(18) - f(17));

    // The thumb range is in radians while the other four are in degrees: a thumb angle of 0.35 and
    // an index angle of 50 both give a curl of 0.5.
    lthumb = Utils::Remap(thumb, 0.2f, 0.5f, 0.0f, 1.0f);
    lindex = Utils::Remap(index, 0.0f, 100.0f, 0.0f, 1.0f);
    lmiddle = Utils::Remap(middle, 0.0f, 100.0f, 0.0f, 1.0f);
    lring = Utils::Remap(ring, 0.0f, 100.0f, 0.0f, 1.0f);
    lpinky = Utils::Remap(pinky, 0.0f, 100.0f, 0.0f, 1.0f);

    // The distance from landmark 0 to landmark 9 stands for palm size. A length of 0.0275 maps to
    // 0.5, and cubing makes that 0.125, so confidence drops quickly as the palm gets smaller.
    const float palm = Utils::Remap((f(9) - f(0)).magnitude(), 0.02f, 0.035f, 0.0f, 1.0f);
    l = palm * palm * palm;
    // The filters advance while tracked; the published confidence is 1 (below).
    lerp = bank.UpdateLerp(side.lerpPart, 0, l);
    lerp = bank.UpdateHandLerpOneEuro(side.oneEuroSlot, lerp);

    const Vector3 up = Utils::TriangleNormal(g(0), g(17), g(5));
    // The forward direction is reversed between the sides; wristOffset_ differs per side as well,
    // so the two have to be changed together.
    const Vector3 forward = left_ ? g(0) - g(9) : g(9) - g(0);
    rot = Quaternion::LookRotation(forward, up);
    // Multiplying on the right applies the offset in the palm's own frame. It comes before the
    // filter, so the filter's history holds wrist rotations with the offset included.
    rr = rot * wristOffset_;
    rr = bank.UpdateHandRotationOneEuro(side.oneEuroSlot, rr);

    // First landmark of each long finger; the next index ends its first segment, so k = 2 looks
    // from 13 to 14. Sharing the palm's up vector lets WriteBones compare these rotations with the
    // hand.
    constexpr int kBase[kFingerCount] = {5, 9, 13, 17};
    for (int k = 0; k < kFingerCount; ++k) {
        fingerLook[static_cast<std::size_t>(k)] = Quaternion::LookRotation(g(kBase[k] + 1) - g(kBase[k]), up);
    }
    // Replaces the filtered value, so a tracked hand gets the full pose. The filters were still
    // advanced above, and the loss path continues from their state.
    lerp = 1.0f;
}

void LegacyHandSolver::WriteBones() {
    const SideTable& side = Table(left_);
    engine::Transform* handBone = hand_.get();
    // At lerp 0 the hand follows the forearm and at 1 it takes the filtered palm rotation.
    handBone->SetRotation(Quaternion::Lerp(NormalizedOrIdentity(rotFromArm), NormalizedOrIdentity(rr), lerp));
    // Read after the write above, because the spread is measured against the hand rotation of this
    // call, not the previous one.
    const Quaternion handWorld = handBone->rotation();

    // Spread of each long finger from how its first segment's reference frame sits against the hand.
    std::array<float, kFingerCount> m{};
    for (int k = 0; k < kFingerCount; ++k) {
        const auto u = static_cast<std::size_t>(k);
        engine::Transform* ref = references[u].get();
        // The measure then stays 0, which does not mean zero yaw: the left index range below maps
        // 0 to 7.5 degrees.
        if (ref == nullptr) continue;
        ref->SetRotation(fingerLook[u] * refOffset_);
        // Hand rotation as seen from the reference frame. A unit quaternion's x or y is an axis
        // component times the sine of half the angle, so 0.05 is about 5.7 degrees when the turn
        // is about that axis alone.
        const Quaternion rel = Quaternion::Inverse(ref->rotation()) * handWorld;
        m[u] = left_ ? rel.y : -rel.x;  // the right hand measures x, negated
    }
    // s: yaw of each proximal joint in degrees, with the sign it is applied with.
    std::array<float, kFingerCount> s{};
    // For equal m the two branches give opposite yaws: m[0] = -0.05 yields 15 on the left and -15
    // on the right. A range changed in one branch needs its mirror image in the other.
    if (left_) {
        s[0] = Utils::Remap(-m[0], -0.05f, 0.05f, 0.0f, 15.0f);
        s[1] = Utils::Remap(-m[1], -0.08f, 0.02f, -10.0f, 10.0f);
        s[2] = -Utils::Remap(m[2], 0.0f, 0.1f, -10.0f, 10.0f);
        s[3] = -Utils::Remap(m[3], 0.05f, 0.15f, 0.0f, 25.0f);
    } else {
        s[0] = Utils::Remap(m[0], -0.05f, 0.05f, -15.0f, 0.0f);
        s[1] = Utils::Remap(m[1], -0.02f, 0.08f, -10.0f, 10.0f);
        s[2] = Utils::Remap(m[2], 0.0f, 0.1f, -10.0f, 10.0f);
        s[3] = Utils::Remap(m[3], 0.05f, 0.15f, 0.0f, 25.0f);
    }

    // Scales every Euler angle below, so the fingers straighten towards zero local rotation as the
    // confidence fades.
    const float c = lerp;
    const auto set = [this](int j, Vector3 euler) {
        if (engine::Transform* bone = fingers_[static_cast<std::size_t>(j)].get()) {
            EulerMemo& memo = fingerEuler_[static_cast<std::size_t>(j)];
            // Converts Euler angles only when they changed; the bone is written either way.
            if (!memo.valid || !SameBits(memo.euler, euler)) memo = {euler, Quaternion::Euler(euler), true};
            bone->SetLocalRotation(memo.rotation);
        }
    };
    set(0, lthumb1 * (lthumb * c));
    set(1, lthumb2 * (lthumb * c));
    set(2, lthumb3 * (lthumb * c));
    const float curls[kFingerCount] = {lindex, lmiddle, lring, lpinky};
    // Pointers to the members, so joint vectors changed at run time take effect on the next call.
    const Vector3* joints[kFingerCount][2] = {
        {&lindex2, &lindex3}, {&lmiddle2, &lmiddle3}, {&lring2, &lring3}, {&lpinky2, &lpinky3}};
    for (int k = 0; k < kFingerCount; ++k) {
        const float curl = curls[k];
        // Skips the three thumb joints: k = 2 covers slots 9, 10 and 11. The proximal joint takes
        // its yaw from s and a fixed 70 degree bend, so a curl of 0.5 at full confidence gives z =
        // 35 on the left and -35 on the right.
        const int j = 3 + 3 * k;
        set(j, Vector3(0.0f, s[static_cast<std::size_t>(k)] * c, curl * 70.0f * side.curlSign * c));
        set(j + 1, *joints[k][0] * (curl * c));
        set(j + 2, *joints[k][1] * (curl * c));
    }
}

}  // namespace Tolvane

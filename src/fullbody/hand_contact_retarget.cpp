/*
 * Bends the rig's arms so that its hands meet the captured hand positions near the face, neck or
 * each other. Bind caches the bones, BuildProxy scales the captured upper body to the rig's arm
 * length and derives one target per hand, and SolveHand rotates the elbow and then the shoulder
 * towards that target. SolveHand only reads the proxy, so BuildProxy has to run first for each new
 * captured pose. The scale is kept between calls for smoothing.
 */
#include "fullbody/hand_contact_retarget.hpp"

#include "avatar/hand_contact_proxy.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

namespace {

// 1 at or below `radius`, falling linearly to 0 at twice it; `radius` is floored at 1e-4.
float Closeness(float distance, float radius) {
    // With radius 0.1, a distance of 0.15 gives 0.5. The floor keeps a zero radius from dividing
    // by zero.
    return 1.0f - Mathf::Clamp01((distance - radius) / Mathf::Max(radius, 1e-4f));
}

}  // namespace

// Binds on every call, also when the component already exists, so calling it again refreshes the
// cached bones.
HandContactRetarget* HandContactRetarget::Ensure(AvatarControllerSmplx& controller) {
    HandContactRetarget* c = controller.GetComponent<HandContactRetarget>();
    if (c == nullptr) c = controller.gameObject()->AddComponent<HandContactRetarget>();
    if (c != nullptr) c->Bind(&controller);
    return c;
}

void HandContactRetarget::Bind(AvatarControllerSmplx* controller) {
    _ctrl = engine::Ref<AvatarControllerSmplx>(controller);
    // Cleared first, so a missing or non-human rig leaves the correction off even though handles
    // from an earlier Bind may remain. It comes back only when all seven bones are found.
    _ready = false;
    engine::Animator* rig = controller != nullptr ? controller->GetComponent<engine::Animator>() : nullptr;
    _animator = engine::Ref<engine::Animator>(rig);
    if (rig == nullptr || !rig->isHuman()) return;
    auto bone = [rig](HumanBodyBones b) { return engine::Ref<Transform>(rig->GetBoneTransform(b)); };
    _tHead = bone(HumanBodyBones::Head);
    _tUpL = bone(HumanBodyBones::LeftUpperArm);
    _tFoL = bone(HumanBodyBones::LeftLowerArm);
    _tHaL = bone(HumanBodyBones::LeftHand);
    _tUpR = bone(HumanBodyBones::RightUpperArm);
    _tFoR = bone(HumanBodyBones::RightLowerArm);
    _tHaR = bone(HumanBodyBones::RightHand);
    _ready = _tHead && _tUpL && _tFoL && _tHaL && _tUpR && _tFoR && _tHaR;
}

bool HandContactRetarget::CorrectionOn() const {
    const AvatarControllerSmplx* c = _ctrl.get();
    return _ready && c != nullptr && c->handContactCorrection && c->isActiveAndEnabled() && handIK > 0.0f &&
           c->HasPose;
}

void HandContactRetarget::LateUpdate() {
    _goalsValid = false;
    lastLeftWeight = 0.0f;
    lastRightWeight = 0.0f;
    // With the flag dropped, the next BuildProxy starts from the raw scale instead of blending
    // from the kept one.
    if (CorrectionOn()) _num7Ready = false;
}

void HandContactRetarget::BuildProxy(const CapturedUpperBody& c) {
    // Stays false on every early return, which makes SolveHand leave the arms alone.
    _proxy.valid = false;
    if (!_ready || !_tUpL || !_tFoL || !_tHaL || !_tUpR || !_tFoR || !_tHaR) return;
    const float capLen = hand_contact::ArmLength(c.lsho, c.lelb, c.lwri, c.rsho, c.relb, c.rwri);
    // Written so that a NaN length stops too.
    if (!(capLen >= 1e-4f) || !Mathf::IsFinite(capLen)) return;
    const float rigLen = hand_contact::ArmLength(_tUpL->position(), _tFoL->position(), _tHaL->position(),
                                                 _tUpR->position(), _tFoR->position(), _tHaR->position());
    if (!(rigLen >= 1e-4f) || !Mathf::IsFinite(rigLen)) return;

    // A captured arm of 0.60 and a rig arm of 0.54 give a scale of 0.9.
    float k = rigLen / capLen;
    _num7Raw = k;
    if (proxyScaleSmoothing > 0.001f && _num7Ready) {
        // The exponential makes the smoothing depend on elapsed time, not on the number of calls:
        // 0.02 s with a constant of 0.1 moves the scale about 18% of the way.
        const float a = Mathf::Clamp01(1.0f - Mathf::Exp(-engine::Time::deltaTime() / proxyScaleSmoothing));
        k = _num7Smoothed + (k - _num7Smoothed) * a;
    }
    _num7Smoothed = k;
    _num7Ready = true;

    const Vector3 pelv = c.pelv;
    // Scaling is about the pelvis, which therefore stays in place.
    _proxy.head = pelv + k * (c.head - pelv);
    _proxy.neck = pelv + k * (c.neck - pelv);
    const Vector3 midSho = (c.lsho + c.rsho) * 0.5f;
    // The shoulder mid-point scales with the body, while shoulderGap changes only the spread
    // around it: 0.9 brings each shoulder 10% closer to the middle.
    _proxy.upL = pelv + k * ((midSho - pelv) + shoulderGap * (c.lsho - midSho));
    _proxy.upR = pelv + k * ((midSho - pelv) + shoulderGap * (c.rsho - midSho));

    // The arms are chained outwards from the placed shoulders, so armLength stretches the segments
    // without changing their directions or moving the shoulders.
    const float s = k * armLength;
    _proxy.foL = _proxy.upL + s * (c.lelb - c.lsho);
    _proxy.handL = _proxy.foL + s * (c.lwri - c.lelb);
    _proxy.foR = _proxy.upR + s * (c.relb - c.rsho);
    _proxy.handR = _proxy.foR + s * (c.rwri - c.relb);

    // Negative means that no hand distance is imposed.
    _wantHandDist = -1.0f;
    if (explicitHandDistance) {
        const float d = Vector3::Distance(c.lwri, c.rwri);
        // The pull is full up to contactRadius and gone at twice that. With radius 0.1,
        // contactPull 0.04, scale 1 and hands 0.15 apart, the pull is 0.5 and the wanted distance
        // 0.13.
        const float pull = contactRadius > 1e-4f ? 1.0f - Mathf::Clamp01((d - contactRadius) / contactRadius) : 0.0f;
        const float want = Mathf::Max(0.0f, d * handDistScale - pull * contactPull);
        _wantHandDist = want;
        const Vector3 between = _proxy.handL - _proxy.handR;
        // Coinciding hands have no direction to separate along and stay as they are; otherwise
        // both move equally about their mid-point.
        if (between.magnitude() > 1e-5f) {
            const Vector3 mid = (_proxy.handL + _proxy.handR) * 0.5f;
            const Vector3 half = between.normalized() * (want * 0.5f);
            _proxy.handL = mid + half;
            _proxy.handR = mid - half;
        }
    }

    Vector3 spineDir = (c.spine - pelv).normalized();
    // A unit vector has squared length 1 and a failed normalisation about 0, so 0.5 tells them
    // apart.
    if (spineDir.sqrMagnitude() < 0.5f) spineDir = Vector3::up();
    const Vector3 line = (_proxy.handL - _proxy.handR).normalized();
    // Skipped when the distance is explicit, because the spacing has already been set above.
    const float clap = explicitHandDistance
                           ? 0.0f
                           : Closeness(Vector3::Distance(_proxy.handL, _proxy.handR), clapRadius) * handClapOffset;
    const Vector3 lift = spineDir * handHeightOffset;
    // The line runs from the right hand to the left, so a positive clap offset moves both hands
    // inwards.
    _proxy.targetL = _proxy.handL - line * clap + lift;
    _proxy.targetR = _proxy.handR + line * clap + lift;
    _proxy.valid = true;
}

// Returns the weight applied, 0 when no bone was turned. Goal is left unwritten on the earliest
// returns and may be written even when the result is 0, so the weight decides whether it counts.
float HandContactRetarget::SolveHand(bool left, Quaternion frameFix, Vector3& goal, float& errAfter) {
    errAfter = 0.0f;
    if (!_proxy.valid) return 0.0f;
    Transform* head = _tHead.get();
    Transform* upper = (left ? _tUpL : _tUpR).get();
    Transform* lower = (left ? _tFoL : _tFoR).get();
    Transform* hand = (left ? _tHaL : _tHaR).get();
    if (head == nullptr || upper == nullptr || lower == nullptr || hand == nullptr) return 0.0f;
    const Vector3 target = left ? _proxy.targetL : _proxy.targetR;
    // The target is taken relative to the head and rebuilt from the rig's own head, so a hand at
    // the face stays there even when the two heads are in different places.
    goal = head->position() + frameFix * (target - _proxy.head);

    const Vector3 s = upper->position(), e = lower->position(), w = hand->position();
    const float t = Vector3::Distance(s, e), u = Vector3::Distance(e, w);
    if (t + u < 1e-4f) return 0.0f;
    const float reach = Vector3::Distance(goal, s);

    const Vector3 proxyHand = left ? _proxy.handL : _proxy.handR;
    const Vector3 otherHand = left ? _proxy.handR : _proxy.handL;
    // Grows as the goal nears the shoulder: a reach of 0.3 with an arm of 0.5 gives 0.4, and a
    // goal at or beyond full reach gives 0.
    const float fold = Mathf::Clamp01(1.0f - reach / (t + u));
    const float neck = neckRadius > 0.0f ? Closeness(Vector3::Distance(proxyHand, _proxy.neck), neckRadius) : 0.0f;
    const float clap = Mathf::Max(Closeness(Vector3::Distance(proxyHand, otherHand), clapRadius), weightFloor);
    // The strongest cue wins instead of their sum: fold 0.4, neck 0 and clap 0.5 with handIK 1
    // give 0.5.
    const float weight = handIK * Mathf::Max(fold, Mathf::Max(neck, clap));
    if (weight <= 1e-4f) return 0.0f;

    // Elbow: towards the interior angle at which the hand lies `reach` from the shoulder.
    const float cosine = Mathf::Clamp((t * t + u * u - reach * reach) / (2.0f * t * u), -1.0f, 1.0f);
    const float wanted = Mathf::Acos(cosine) * Mathf::Rad2Deg;
    const float current = Vector3::Angle(s - e, w - e);
    Vector3 axis = Vector3::Cross(s - e, w - e);
    if (axis.sqrMagnitude() < 1e-6f) {
        // A straight arm has no bend plane of its own: take the proxy's.
        const Vector3 proxyUpper = left ? _proxy.upL : _proxy.upR;
        const Vector3 proxyElbow = left ? _proxy.foL : _proxy.foR;
        axis = frameFix * Vector3::Cross(proxyUpper - proxyElbow, proxyHand - proxyElbow);
    }
    // If the proxy's arm is straight too, the elbow is left alone and only the shoulder turns.
    if (axis.sqrMagnitude() > 1e-6f) {
        const Quaternion rot = lower->rotation();
        // A positive difference opens the elbow and a negative one closes it: from 150 to a wanted
        // 60 is -90. The turn is in world space, hence on the left of the current rotation.
        lower->SetRotation(Quaternion::Slerp(rot, Quaternion::AngleAxis(wanted - current, axis.normalized()) * rot, weight));
    }

    // Shoulder: the hand, moved with the elbow, onto the goal's direction.
    const Vector3 toHand = hand->position() - s;
    const Vector3 toGoal = goal - s;
    if (toHand.sqrMagnitude() > 1e-8f && toGoal.sqrMagnitude() > 1e-8f) {
        const Quaternion rot = upper->rotation();
        upper->SetRotation(Quaternion::Slerp(rot, Quaternion::FromToRotation(toHand, toGoal) * rot, weight));
    }
    // Measured after both turns, so a weight below 1 normally leaves some distance.
    errAfter = Vector3::Distance(hand->position(), goal);
    return weight;
}

float HandContactRetarget::DisplayHandDistance() {
    if (!_showLookedUp) {
        // Set before the search, so a scene without the blender is searched once and not on every
        // call. The result is then -1.
        _showLookedUp = true;
        if (auto* blender = engine::Object::FindObjectOfType<MoCapAnimBlender>()) {
            if (auto* rig = blender->GetComponent<engine::Animator>()) {
                _showHaL = engine::Ref<Transform>(rig->GetBoneTransform(HumanBodyBones::LeftHand));
                _showHaR = engine::Ref<Transform>(rig->GetBoneTransform(HumanBodyBones::RightHand));
            }
        }
    }
    const Transform* l = _showHaL.get();
    const Transform* r = _showHaR.get();
    return l != nullptr && r != nullptr ? Vector3::Distance(l->position(), r->position()) : -1.0f;
}

}  // namespace Orvat

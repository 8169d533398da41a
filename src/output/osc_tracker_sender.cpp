/*
 * Builds one OSC bundle per frame from up to four anchors and hands its bytes to the OscClient on
 * the same object. The kTrackers table ties each anchor field to its two precomputed message
 * heads, so LateUpdate is one loop over it. The head holder's scale is corrected before any pose
 * is read, because a child's world pose depends on its parent's scale.
 */
#include "output/osc_tracker_sender.hpp"

#include <cmath>

namespace {

using Head = osc::FloatMessageHead<3>;

struct Tracker {
    engine::Ref<engine::Transform> OSCTrackerSender::*anchor;
    Head position;
    Head rotation;
};

// The addresses with a number are 29 characters and pad to 32, so such a head takes 4 + 32 + 8 =
// 44 bytes and its element 56 with three floats.
constexpr Tracker kTrackers[] = {
    {&OSCTrackerSender::hipsAnchor, Head("/tracking/trackers/1/position"), Head("/tracking/trackers/1/rotation")},
    {&OSCTrackerSender::leftFootAnchor, Head("/tracking/trackers/2/position"), Head("/tracking/trackers/2/rotation")},
    {&OSCTrackerSender::rightFootAnchor, Head("/tracking/trackers/3/position"),
     Head("/tracking/trackers/3/rotation")},
    {&OSCTrackerSender::headAnchor, Head("/tracking/trackers/head/position"),
     Head("/tracking/trackers/head/rotation")},
};

constexpr float kSmallestHeadScale = 1e-6f;

}  // namespace

void OSCTrackerSender::Awake() {
    _client = GetComponent<osc::OscClient>();
    if (!_client) _client = gameObject()->AddComponent<osc::OscClient>();
}

osc::OscClient* OSCTrackerSender::Client() {
    // Repeats the lookup so that SetTarget and SetSending can work before Awake has run; unlike
    // Awake it adds no component, so the result can be null.
    if (!_client) _client = GetComponent<osc::OscClient>();
    return _client.get();
}

void OSCTrackerSender::SetTarget(std::string_view address, int port) {
    osc::OscClient* client = Client();
    if (client == nullptr) return;
    client->address.assign(address);
    client->port = port;
}

void OSCTrackerSender::SetSending(bool on) {
    if (osc::OscClient* client = Client()) client->SetEnabled(on);
    SetEnabled(on);
}

void OSCTrackerSender::CompensateHeadScale() {
    engine::Transform* anchor = headAnchor.get();
    if (anchor == nullptr) return;
    engine::Transform* holder = anchor->parent();
    if (holder == nullptr || holder->name() != AnchorHeadHolderName) return;
    const engine::Transform* head = holder->parent();
    if (head == nullptr) return;
    const engine::Vector3 s = head->localScale();
    if (std::fabs(s.x) < kSmallestHeadScale || std::fabs(s.y) < kSmallestHeadScale ||
        std::fabs(s.z) < kSmallestHeadScale)
        return;
    const engine::Vector3 inverse(1.0f / s.x, 1.0f / s.y, 1.0f / s.z);
    if (engine::Vector3::SqrDistance(holder->localScale(), inverse) < 1e-10f) return;
    holder->SetLocalScale(inverse);
}

void OSCTrackerSender::LateUpdate() {
    if (!_manager) _manager = engine::Object::FindObjectOfType<TolvaneManager>();
    const TolvaneManager* manager = _manager.get();
    osc::OscClient* client = _client.get();
    if (manager == nullptr || client == nullptr || !client->enabled()) return;

    CompensateHeadScale();

    float scale = 1.0f;
    // A realHeight of 1.62 gives 1.62 / 1.8 = 0.9; only positions are scaled, not rotations.
    if (manager->ipSettings && manager->ipSettings->realHeight > 0.0f) scale = manager->ipSettings->realHeight / ModelHeight;
    const bool mirrored = manager->isHorizontallyFlipped;

    bundle_.Begin(osc::kImmediately);
    for (const Tracker& tracker : kTrackers) {
        const engine::Transform* anchor = (this->*tracker.anchor).get();
        if (anchor == nullptr) continue;
        const engine::Vector3 p = anchor->position();
        engine::Quaternion q = anchor->rotation();
        const float x = p.x * scale;
        const float position[3] = {mirrored ? -x : x, p.y * scale, p.z * scale};
        bundle_.Add(tracker.position, position);
        // Negating y and z is the rotation's half of the reflection that negates x in the
        // position; the two must change together.
        if (mirrored) q = engine::Quaternion(q.x, -q.y, -q.z, q.w);
        const engine::Vector3 e = q.eulerAngles();
        const float angles[3] = {e.x, e.y, e.z};
        bundle_.Add(tracker.rotation, angles);
    }
    if (bundle_.messageCount() > 0) client->Send(bundle_.bytes());
}

#pragma once
// VRChat OSC tracker output ("OSC" in the switchboard): four virtual trackers, hips "1", left foot "2",
// right foot "3" and "head", as one OSC bundle per late frame, through the OSC client component beside
// it (which owns the target and the socket). Late order 31200, after the full-body blender has written
// the output avatar.
//
// Every late frame, with a manager (first of its type, cached) and an enabled OSC client:
//   1. Head scale: when the head anchor's parent is the holder named AnchorHeadHolderName and has a
//      parent (the head bone), the holder's local scale := 1 / the head bone's local scale per axis,
//      unless it already is that (squared distance < 1e-10). A head scale with a component of
//      magnitude below 1e-6 leaves the holder alone: it cannot be cancelled, and 1/0 would put
//      infinities and then NaN into the poses.
//   2. scale := realHeight / ModelHeight when the settings record exists and realHeight > 0, else 1;
//      mirrored := the manager's isHorizontallyFlipped.
//   3. For each set anchor, in the order above:
//        "/tracking/trackers/<n>/position"  world position * scale, x negated when mirrored
//        "/tracking/trackers/<n>/rotation"  Euler angles (degrees, each in [0, 360), engine Z-X-Y order)
//                                           of the world rotation, mirrored as (x, -y, -z, w)
//   4. With at least one anchor, hand the bundle to the OSC client.
// Without a manager, or with the client missing or disabled, nothing happens (no head-scale step
// either).
#include <string_view>

#include "app/tolvane_manager.hpp"
#include "output/osc_client.hpp"
#include "output/osc_message.hpp"
#include "platform/engine/object.hpp"

class OSCTrackerSender : public engine::Component {
public:
    static constexpr float ModelHeight = 1.8f;  // metres, the default avatar's height
    static constexpr std::string_view AnchorHeadHolderName = "VRChat OSC 头(抵消头骨缩放)";
    static constexpr int LateOrder = 31200;

    engine::Ref<engine::Transform> headAnchor, hipsAnchor, leftFootAnchor, rightFootAnchor;
    // Placed in the scene but never sent.
    engine::Ref<engine::Transform> chestAnchor, leftKneeAnchor, rightKneeAnchor, leftElbowAnchor, rightElbowAnchor;

    int executionOrder() const override { return LateOrder; }

    // Takes the OSC client component of this object, adding one when there is none (the tracker
    // sender needs one on the same object).
    void Awake() override;
    void LateUpdate() override;

    // Writes address and port into the OSC client (fetched on first use); the client picks the new
    // target up on its next send.
    void SetTarget(std::string_view address, int port);
    // Enables or disables the OSC client and this component together.
    void SetSending(bool on);

private:
    osc::OscClient* Client();
    void CompensateHeadScale();

    engine::Ref<TolvaneManager> _manager;
    engine::Ref<osc::OscClient> _client;
    osc::BundleWriter bundle_;
};

#pragma once
// OSC bone protocol output ("UE" in the switchboard): the default output avatar's world pose in a Z-up,
// centimetre frame, as one OSC bundle per late frame (default order 0), handed to the OSC client
// component beside it (which owns the target and the socket).
//
// Bundle (time tag immediately; every argument a float32, sent as computed, so -0 stays -0):
//   "/Tolvane/Skeleton/pelvis"            0, 0.247, 87.879 (fixed)
//   "/Tolvane/BoneControl/<name>"         per bone of BoneList the rig has, in order:
//                                         -100*px, 100*pz, 100*py, -qx, qz, qy, qw
//                                         (p world position in metres, q world rotation)
//   "/Tolvane/Ext/Visibility"             with `vm`: nose, left hand, right hand, hip, left leg, right leg
//   "/Tolvane/Ext/Blendshape"             when `facecap` and there is a face store: the 61 channels of
//                                         LiveLinkTrackingData::Names in order, 0 for a missing one
// Nothing is sent (or built) without an OSC client that is on, or without a rig; without a face store the blendshape message is left
// out (the receiver keeps its last face rather than getting a zero face).
#include <array>
#include <string_view>

#include "face/face_cap_result.hpp"
#include "filters/visibility_manager.hpp"
#include "output/osc_client.hpp"
#include "output/osc_message.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

class ZelmSender : public engine::Component {
public:
    static constexpr int BoneParameterNum = 51;
    // The humanoid bones streamed, in the VMC sender's order, and the protocol's name for each.
    static const std::array<engine::HumanBodyBones, BoneParameterNum> BoneList;
    static const std::array<std::string_view, BoneParameterNum> BoneNameList;

    engine::Ref<engine::Animator> animator;  // pose source: the default output avatar
    engine::Ref<osc::OscClient> uClient;     // found at start when unset
    engine::Ref<Tolvane::VisibilityManager> vm;
    bool facecap = true;
    engine::Ref<Tolvane::FaceCapResult> fcr;

    void Start() override;
    void LateUpdate() override;

    // Re-targets the OSC client (fetched on first use): disable, write address and port, enable again,
    // so its socket is made anew. Without a client nothing happens.
    void ChangeOSCAddress(std::string_view address, int port);

private:
    void BuildBundle(const engine::Animator& rig);

    osc::BundleWriter bundle_;
};

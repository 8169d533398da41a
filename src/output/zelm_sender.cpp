/*
 * Streams a humanoid rig's world pose, with optional visibility and face values, as OSC float
 * messages. The message heads are compile-time constants, so a frame only has to supply the
 * numbers. LateUpdate checks the client and the rig, lets BuildBundle refill the member `bundle_`,
 * then hands its bytes to the client. One index ties the address, head, bone and name tables
 * together, so all four must keep the same order.
 */
#include "output/zelm_sender.hpp"

#include <utility>

#include "face/live_link_tracking_data.hpp"
#include "output/external_sender.hpp"

namespace {

using B = engine::HumanBodyBones;

// "/Tolvane/BoneControl/" + the protocol name, index-aligned with ZelmSender::BoneList.
constexpr std::array<std::string_view, ZelmSender::BoneParameterNum> kBoneAddresses = {
    "/Tolvane/BoneControl/pelvis",     "/Tolvane/BoneControl/spine",      "/Tolvane/BoneControl/chest",
    "/Tolvane/BoneControl/shoulder_l", "/Tolvane/BoneControl/shoulder_r", "/Tolvane/BoneControl/upperarm_l",
    "/Tolvane/BoneControl/upperarm_r", "/Tolvane/BoneControl/lowerarm_l", "/Tolvane/BoneControl/lowerarm_r",
    "/Tolvane/BoneControl/hand_l",     "/Tolvane/BoneControl/hand_r",     "/Tolvane/BoneControl/neck",
    "/Tolvane/BoneControl/head",       "/Tolvane/BoneControl/thigh_l",    "/Tolvane/BoneControl/thigh_r",
    "/Tolvane/BoneControl/calf_l",     "/Tolvane/BoneControl/calf_r",     "/Tolvane/BoneControl/foot_l",
    "/Tolvane/BoneControl/foot_r",     "/Tolvane/BoneControl/toes_l",     "/Tolvane/BoneControl/toes_r",
    "/Tolvane/BoneControl/thumb1_l",   "/Tolvane/BoneControl/thumb2_l",   "/Tolvane/BoneControl/thumb3_l",
    "/Tolvane/BoneControl/index1_l",   "/Tolvane/BoneControl/index2_l",   "/Tolvane/BoneControl/index3_l",
    "/Tolvane/BoneControl/middle1_l",  "/Tolvane/BoneControl/middle2_l",  "/Tolvane/BoneControl/middle3_l",
    "/Tolvane/BoneControl/ring1_l",    "/Tolvane/BoneControl/ring2_l",    "/Tolvane/BoneControl/ring3_l",
    "/Tolvane/BoneControl/little1_l",  "/Tolvane/BoneControl/little2_l",  "/Tolvane/BoneControl/little3_l",
    "/Tolvane/BoneControl/thumb1_r",   "/Tolvane/BoneControl/thumb2_r",   "/Tolvane/BoneControl/thumb3_r",
    "/Tolvane/BoneControl/index1_r",   "/Tolvane/BoneControl/index2_r",   "/Tolvane/BoneControl/index3_r",
    "/Tolvane/BoneControl/middle1_r",  "/Tolvane/BoneControl/middle2_r",  "/Tolvane/BoneControl/middle3_r",
    "/Tolvane/BoneControl/ring1_r",    "/Tolvane/BoneControl/ring2_r",    "/Tolvane/BoneControl/ring3_r",
    "/Tolvane/BoneControl/little1_r",  "/Tolvane/BoneControl/little2_r",  "/Tolvane/BoneControl/little3_r",
};

constexpr std::string_view kBonePrefix = "/Tolvane/BoneControl/";

// Wire heads: position and rotation make 7 floats per bone.
using BoneHead = osc::FloatMessageHead<7>;
// Expands to one head per address, in table order, so `kBoneHeads[i]` carries `kBoneAddresses[i]`.
constexpr std::array<BoneHead, ZelmSender::BoneParameterNum> kBoneHeads =
    []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<BoneHead, ZelmSender::BoneParameterNum>{BoneHead(kBoneAddresses[I])...};
    }(std::make_index_sequence<ZelmSender::BoneParameterNum>());
constexpr osc::FloatMessageHead<3> kPelvisHead("/Tolvane/Skeleton/pelvis");
constexpr osc::FloatMessageHead<6> kVisibilityHead("/Tolvane/Ext/Visibility");
constexpr osc::FloatMessageHead<Tolvane::LiveLinkTrackingData::Count> kBlendshapeHead("/Tolvane/Ext/Blendshape");

// Cuts the 21-character prefix off each address: "/Tolvane/BoneControl/hand_l" gives "hand_l". The
// views point into the string literals, so they stay valid for the whole run. An address shorter
// than the prefix would make substr throw.
constexpr std::array<std::string_view, ZelmSender::BoneParameterNum> NamesFromAddresses() {
    std::array<std::string_view, ZelmSender::BoneParameterNum> names{};
    for (int i = 0; i < ZelmSender::BoneParameterNum; ++i) names[i] = kBoneAddresses[i].substr(kBonePrefix.size());
    return names;
}

}  // namespace

// Paired with `kBoneAddresses` by index alone: a reordering in `DefaultTargetBones` would still
// compile but send poses under the wrong names.
const std::array<engine::HumanBodyBones, ZelmSender::BoneParameterNum> ZelmSender::BoneList =
    ExternalSender::DefaultTargetBones;
const std::array<std::string_view, ZelmSender::BoneParameterNum> ZelmSender::BoneNameList = NamesFromAddresses();

// A client assigned beforehand is kept; the lookup only fills an unset reference.
void ZelmSender::Start() {
    if (!uClient) uClient = GetComponent<osc::OscClient>();
}

void ZelmSender::ChangeOSCAddress(std::string_view address, int port) {
    if (!uClient) uClient = GetComponent<osc::OscClient>();
    osc::OscClient* client = uClient.get();
    if (client == nullptr) return;
    client->SetEnabled(false);
    client->address.assign(address);
    client->port = port;
    // Runs whatever the earlier state was, so changing the target also turns on a client that had
    // been disabled.
    client->SetEnabled(true);
}

// Does not look for a client itself: if Start found none, nothing goes out until `uClient` is
// assigned or ChangeOSCAddress finds one.
void ZelmSender::LateUpdate() {
    osc::OscClient* client = uClient.get();
    const engine::Animator* rig = animator.get();
    if (client == nullptr || rig == nullptr || !client->isActiveAndEnabled()) return;
    BuildBundle(*rig);
    client->Send(bundle_.bytes());
}

void ZelmSender::BuildBundle(const engine::Animator& rig) {
    bundle_.Begin(osc::kImmediately);
    static constexpr float kPelvis[3] = {0.0f, 0.247f, 87.879f};
    bundle_.Add(kPelvisHead, kPelvis);

    for (int i = 0; i < BoneParameterNum; ++i) {
        const engine::Transform* bone = rig.GetBoneTransform(BoneList[i]);
        // Skips only this message; `i` still advances, so later bones keep their own heads.
        if (bone == nullptr) continue;
        const engine::Vector3 p = bone->position();
        // Example: position (0.5, 1.2, 0.3) is sent as (-50, 30, 120). Swapping two axes and
        // negating one is a pure rotation (determinant +1), so x, y and z of the quaternion follow
        // the position's map and w keeps its sign.
        const engine::Quaternion q = bone->rotation();
        // Left-handed Y-up metres to Z-up centimetres: (-x, z, y); the same map on the rotation's axis.
        const float v[7] = {-100.0f * p.x, 100.0f * p.z, 100.0f * p.y, -q.x, q.z, q.y, q.w};
        bundle_.Add(kBoneHeads[static_cast<std::size_t>(i)], v);
    }

    if (const Tolvane::VisibilityManager* vis = vm.get()) {
        const float v[6] = {vis->VisibilityNose, vis->VisibilityLeftHand, vis->VisiblityRightHand,
                            vis->VisibilityHip,  vis->VisibilityLeftLeg,  vis->VisibilityRightLeg};
        bundle_.Add(kVisibilityHead, v);
    }

    if (facecap) {
        if (const Tolvane::FaceCapResult* store = fcr.get()) {
            float v[Tolvane::LiveLinkTrackingData::Count];
            for (int i = 0; i < Tolvane::LiveLinkTrackingData::Count; ++i) {
                // The array starts uninitialised and the result of TryGetChannel is ignored, so
                // this zero is what a channel holds when the call writes nothing.
                v[i] = 0.0f;
                store->TryGetChannel(i, v[i]);
            }
            bundle_.Add(kBlendshapeHead, v);
        }
    }
}

// One frame of the three OSC outputs (VMC, OSC bone protocol, VRChat trackers) encoding and sending the
// default avatar with a full face to a loopback socket; no heap allocation once warmed up.
#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.hpp"
#include "face/live_link_tracking_data.hpp"
#include "output/external_sender.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::HumanBodyBones;

// Builds a scene with a posed avatar, a filled face and three senders aimed at one loopback port,
// then times their LateUpdate calls together. The senders share the same rig, and two of them also
// share the face values and the visibility component. Setup and a few untimed frames come first,
// so the allocation count and the sent-datagram check cover only steady running.
void BM_OscOutputsFrame(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar missing");
        // SkipWithError does not leave the function, so the return is what keeps the null prefab
        // from being used.
        return;
    }
    GameObject* model = GameObject::Create("model");
    GameObject* robot = prefab->Instantiate("robot", model->transform());
    auto* rig = robot->GetComponent<engine::Animator>();
    rig->GetBoneTransform(HumanBodyBones::LeftUpperArm)->SetLocalRotation(engine::Quaternion::Euler(0, 0, -60));

    auto* face = robot->AddComponent<Tolvane::FaceCapResult>();
    float v = 0.0f;
    // Gives every name its own rising, nonzero value (about 0.01, 0.02, 0.03) and creates the map
    // entries before measuring starts.
    for (std::string_view name : Tolvane::LiveLinkTrackingData::Names) face->values[std::string(name)] = (v += 0.01f);
    auto* visibility = GameObject::Create("robotKRB")->AddComponent<Tolvane::VisibilityManager>();
    auto* manager = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    manager->applySettingsAtStart = false;  // a holder of shared state only

    // A loopback sink that is never read: the system drops what overflows it.
    net::UdpSocket sink;
    sink.Open(net::AddressFamily::IPv4);
    // Port 0 lets the system pick a free port, so the number has to be read back after the bind.
    sink.Bind(*net::Endpoint::Parse("127.0.0.1", 0));
    const int port = sink.localEndpoint()->port;

    GameObject* unity = GameObject::Create("Unity");
    unity->AddComponent<osc::OscClient>();
    auto* vmc = unity->AddComponent<ExternalSender>();
    vmc->ChangeOSCAddress("127.0.0.1", port);
    vmc->CurrentModel = robot;
    // Takes no argument, so the model is assigned first.
    vmc->SetAnimator();
    vmc->t = robot->transform();
    vmc->fcr = face;
    vmc->vm = visibility;
    vmc->leftEyeBone = rig->GetBoneTransform(HumanBodyBones::LeftEye);
    vmc->rightEyeBone = rig->GetBoneTransform(HumanBodyBones::RightEye);

    GameObject* ue = GameObject::Create("UE");
    ue->AddComponent<osc::OscClient>();
    auto* zelm = ue->AddComponent<ZelmSender>();
    zelm->ChangeOSCAddress("127.0.0.1", port);
    zelm->animator = rig;
    zelm->fcr = face;
    zelm->vm = visibility;

    GameObject* vrc = GameObject::Create("OSC");
    auto* trackers = vrc->AddComponent<OSCTrackerSender>();
    trackers->SetTarget("127.0.0.1", port);
    // Parented to the bone, so the anchor moves with the rig.
    trackers->hipsAnchor = GameObject::Create("hipsAnchor", rig->GetBoneTransform(HumanBodyBones::Hips))->transform();
    trackers->leftFootAnchor = GameObject::Create("leftFootAnchor", rig->GetBoneTransform(HumanBodyBones::LeftFoot))->transform();
    trackers->rightFootAnchor = GameObject::Create("rightFootAnchor", rig->GetBoneTransform(HumanBodyBones::RightFoot))->transform();
    GameObject* holder = GameObject::Create(std::string(OSCTrackerSender::AnchorHeadHolderName),
                                            rig->GetBoneTransform(HumanBodyBones::Head));
    // The head anchor sits one level deeper than the others, below a holder that carries the name
    // the sender class defines.
    trackers->headAnchor = GameObject::Create("headAnchor", holder->transform())->transform();
    (void)manager;

    // Calls the senders directly instead of stepping the world, which keeps other scene work out
    // of the time.
    auto frame = [&] {
        vmc->LateUpdate();
        zelm->LateUpdate();
        trackers->LateUpdate();
    };
    for (int i = 0; i < 3; ++i) frame();  // warm-up: sockets made, buffers grown, counters past their first call
    // Read after the warm-up, so those three frames cannot satisfy the check at the end.
    const auto sentBefore = vmc->datagramsSent();

    bench::AllocationScope heap(state);
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    // The count spans the whole timed loop, so a single allocation in any iteration fails the run.
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
    if (vmc->datagramsSent() == sentBefore) state.SkipWithError("the VMC sender sent nothing");
}
BENCHMARK(BM_OscOutputsFrame);

}  // namespace

// One frame of the Live Link Face, JSON skeleton and SteamVR outputs encoding and sending the default
// avatar with a full face to a loopback socket; no heap allocation once warmed up.
#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.hpp"
#include "app/tolvane_manager.hpp"
#include "face/face_cap_result.hpp"
#include "face/live_link_tracking_data.hpp"
#include "output/live_link_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::HumanBodyBones;

void BM_UdpJsonOutputsFrame(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar missing");
        return;
    }
    auto* manager = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    manager->applySettingsAtStart = false;  // a holder of shared state only
    manager->isHorizontallyFlipped = true;  // the mirrored path swaps slots and hand blocks
    GameObject* model = GameObject::Create("model");
    GameObject* robot = prefab->Instantiate("robot", model->transform());
    auto* rig = robot->GetComponent<engine::Animator>();
    rig->GetBoneTransform(HumanBodyBones::LeftUpperArm)->SetLocalRotation(engine::Quaternion::Euler(0, 0, 60));
    rig->GetBoneTransform(HumanBodyBones::LeftIndexIntermediate)->SetLocalRotation(engine::Quaternion::Euler(0, 0, 45));

    auto* face = robot->AddComponent<Tolvane::FaceCapResult>();
    float v = 0.0f;
    for (std::string_view name : Tolvane::LiveLinkTrackingData::Names) face->values[std::string(name)] = (v += 0.01f);

    // A loopback sink that is never read: the system drops what overflows it.
    net::UdpSocket sink;
    sink.Open(net::AddressFamily::IPv4);
    sink.Bind(*net::Endpoint::Parse("127.0.0.1", 0));
    const int port = sink.localEndpoint()->port;

    auto* llf = GameObject::Create("LLF")->AddComponent<LiveLinkSender>();
    auto* json = robot->AddComponent<TolvaneMoCapSender>();
    auto* steamvr = GameObject::Create("SteamVR")->AddComponent<SteamVRSender>();
    world.Step(1.0 / 60.0);  // starts: identifier, rig and socket checks

    llf->subjectname = "TolvaneMoCap_Face";
    llf->InitConnection("127.0.0.1", port);
    json->Configure("127.0.0.1", port, "TolvaneMoCap_Body");
    json->sendInterval = 0.0f;  // every call is due, although the benchmark does not advance the clock
    steamvr->model = robot;
    steamvr->SetTarget("127.0.0.1", port);

    auto frame = [&] {
        llf->LateUpdate();
        json->LateUpdate();
        steamvr->LateUpdate();
    };
    for (int i = 0; i < 3; ++i) frame();  // warm-up: anchors made, buffers grown, sockets open
    const std::uint32_t sequenceBefore = steamvr->sequence();

    bench::AllocationScope heap(state);
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
    if (steamvr->sequence() == sequenceBefore) state.SkipWithError("the SteamVR sender sent nothing");
    if (json->lastDatagram().empty() || llf->lastPacket().empty()) state.SkipWithError("an output wrote nothing");
}
BENCHMARK(BM_UdpJsonOutputsFrame);

}  // namespace

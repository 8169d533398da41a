// Every UDP output, aimed at a target the system refuses to send to (the IPv4 broadcast address, which
// needs SO_BROADCAST), says so once per streak of failures and recovers when given a usable target.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "face/face_cap_result.hpp"
#include "osc_test_support.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/osc_client.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "platform/engine/log.hpp"

namespace {

using engine::GameObject;

constexpr const char* kRefused = "255.255.255.255";

class SendFailureTest : public osctest::AvatarScene {};

TEST_F(SendFailureTest, ARefusedTargetIsLoggedOncePerStreakAndEveryOutputRecovers) {
    robot->AddComponent<Tolvane::FaceCapResult>();  // what the Live Link Face output reads
    GameObject* avatar = robot;
    using Aim = std::function<void(const char* address, int port)>;
    const struct {
        const char* name;
        std::function<Aim(GameObject& object)> add;  // adds the output to `object`; returns how to aim it
    } outputs[] = {
        {"VMC",
         [avatar](GameObject& o) -> Aim {
             o.AddComponent<osc::OscClient>();
             auto* vmc = o.AddComponent<ExternalSender>();
             vmc->CurrentModel = engine::Ref<GameObject>(avatar);
             return [vmc](const char* a, int p) { vmc->ChangeOSCAddress(a, p); };
         }},
        {"OSC client",  // the VRChat trackers' and the OSC bone output's sending
         [](GameObject& o) -> Aim {
             auto* client = o.AddComponent<osc::OscClient>();
             return [client](const char* a, int p) {
                 client->address = a;
                 client->port = p;
             };
         }},
        {"SteamVR",
         [avatar](GameObject& o) -> Aim {
             auto* steam = o.AddComponent<SteamVRSender>();
             steam->model = engine::Ref<GameObject>(avatar);
             return [steam](const char* a, int p) { steam->SetTarget(a, p); };
         }},
        {"JSON skeleton",
         [avatar](GameObject& o) -> Aim {
             auto* json = o.AddComponent<TolvaneMoCapSender>();
             json->sourceAnimator = engine::Ref<engine::Animator>(avatar->GetComponent<engine::Animator>());
             return [json](const char* a, int p) { json->Configure(a, p, "Test_Body"); };
         }},
        {"Live Link Face",
         [](GameObject& o) -> Aim {
             auto* face = o.AddComponent<LiveLinkSender>();
             return [face](const char* a, int p) {
                 face->InitConnection(a, p);
                 face->isSending = true;
             };
         }},
    };
    const osc::Message ping("/ping");
    for (const auto& output : outputs) {
        osctest::Receiver receiver;
        GameObject* object = GameObject::Create(output.name);
        const Aim aim = output.add(*object);
        // The plain OSC client sends when asked; the senders send every late frame.
        osc::OscClient* manual = std::string(output.name) == "OSC client" ? object->GetComponent<osc::OscClient>() : nullptr;
        auto frame = [&] {
            if (manual != nullptr) manual->Send(ping);
            Frame();
        };
        // The starts, aimed at the test's receiver (a default target is a user's own receiver's port).
        aim("127.0.0.1", receiver.port());
        frame();
        receiver.Drain();
        engine::LogCapture log;
        aim(kRefused, receiver.port());
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u) << output.name;
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, kRefused)) << output.name;

        aim("127.0.0.1", receiver.port());
        for (int i = 0; i < 2; ++i) frame();
        EXPECT_FALSE(receiver.Drain().empty()) << output.name;
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u) << output.name;

        aim(kRefused, receiver.port());  // a new streak
        for (int i = 0; i < 2; ++i) frame();
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 2u) << output.name;
        engine::Object::Destroy(object);
        Frame();
    }
}

}  // namespace

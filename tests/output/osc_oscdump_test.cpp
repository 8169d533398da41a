// Cross-decoding with liblo's oscdump (Debian liblo-tools): one frame of each OSC output is sent to an
// oscdump process on a loopback port, and the messages it prints are checked. Skipped when oscdump is
// not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "face/live_link_tracking_data.hpp"
#include "oscdump_process.hpp"
#include "osc_test_support.hpp"
#include "output/external_sender.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/zelm_sender.hpp"

namespace {

using engine::HumanBodyBones;

using osctest::Printed;

// Sends the output of three sender components to an external oscdump process and compares the text
// it prints, so the encoding is judged by an independent decoder. SetUp builds the avatar scene
// before it starts the listener and takes its port. The test sets up all three senders at once,
// then lets them run one after another: switch the others off, step the world, collect. That order
// matters because they share one port, and messages of a sender left on would mix into the next
// collection.
class OscDumpTest : public osctest::AvatarScene {
protected:
    void SetUp() override {
        AvatarScene::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // test would go on with a null robot or rig.
        if (HasFatalFailure()) return;
        if (!dump_.Start()) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
        // An oscdump that is installed but does not come up is a failure, not a reason to skip.
        ASSERT_TRUE(dump_.ready()) << "oscdump did not start";
        port_ = dump_.port();
    }

    std::vector<Printed> Collect() { return dump_.Collect(); }

    osctest::OscDumpListener dump_;
    int port_ = 0;
};

TEST_F(OscDumpTest, DecodesOneFrameOfEachOscOutput) {
    // A turn of -60 degrees about z gives the quaternion z = sin(-30°) = -0.5 and w = cos(30°) =
    // 0.866025, which is looked for in the VMC output below.
    Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(engine::Quaternion::Euler(0.0f, 0.0f, -60.0f));
    auto* face = robot->AddComponent<Tolvane::FaceCapResult>();
    for (std::string_view name : Tolvane::LiveLinkTrackingData::Names) face->values[std::string(name)] = 0.0f;
    face->values["JawOpen"] = 0.123456f;
    face->values["HeadYaw"] = 12.5f;
    auto* visibility = engine::GameObject::Create("robotKRB")->AddComponent<Tolvane::VisibilityManager>();
    visibility->VisibilityNose = 0.9f;
    auto* manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    manager->applySettingsAtStart = false;  // a holder of shared state only
    manager->isHorizontallyFlipped = true;
    manager->ipSettings->realHeight = 1.8f;

    engine::GameObject* vmcObject = engine::GameObject::Create("Unity");
    vmcObject->AddComponent<osc::OscClient>();
    auto* vmc = vmcObject->AddComponent<ExternalSender>();
    vmc->ChangeOSCAddress("127.0.0.1", port_);
    vmc->CurrentModel = robot;
    vmc->fcr = face;
    vmc->vm = visibility;

    engine::GameObject* ueObject = engine::GameObject::Create("UE");
    auto* ueClient = ueObject->AddComponent<osc::OscClient>();
    auto* ue = ueObject->AddComponent<ZelmSender>();
    ue->ChangeOSCAddress("127.0.0.1", port_);
    ue->animator = rig;
    ue->fcr = face;
    ue->vm = visibility;

    engine::GameObject* trackerObject = engine::GameObject::Create("OSC");
    auto* tracker = trackerObject->AddComponent<OSCTrackerSender>();
    tracker->SetTarget("127.0.0.1", port_);
    // The anchor is created under the foot bone and given no offset, so it stands where the foot
    // stands.
    tracker->leftFootAnchor = engine::GameObject::Create("leftFootAnchor", Bone(HumanBodyBones::LeftFoot))->transform();

    // VMC: two frames (the first call sends only the visibility message).
    ueClient->SetEnabled(false);
    ue->SetEnabled(false);
    tracker->SetSending(false);
    Frame();
    Frame();
    const std::vector<Printed> vmcOut = Collect();
    // The first 1 is the visibility message of the first frame. The second frame adds 51 bones, 2
    // eyes, visibility, 52 blend shapes and the closing apply, 108 in all. The indices below rest
    // on this count, hence the ASSERT.
    ASSERT_EQ(vmcOut.size(), 1u + 51u + 2u + 1u + 52u + 1u);
    EXPECT_EQ(vmcOut[0].address, "/VMC/Ext/visibility");
    for (std::size_t i = 1; i <= 53; ++i) EXPECT_EQ(vmcOut[i].address, "/VMC/Ext/Bone/Pos");
    // Arguments are compared as printed: strings come in quotes and floats with six decimals.
    EXPECT_EQ(vmcOut[1].args, (std::vector<std::string>{"\"Hips\"", "0.000000", "0.878800", "0.002500", "0.000000",
                                                         "0.000000", "0.000000", "1.000000"}));
    EXPECT_EQ(vmcOut[6].args, (std::vector<std::string>{"\"LeftUpperArm\"", "-0.145000", "0.000000", "0.000000",
                                                         "0.000000", "0.000000", "-0.500000", "0.866000"}));
    EXPECT_EQ(vmcOut[52].args.at(0), "\"LeftEye\"");
    EXPECT_EQ(vmcOut[53].args.at(0), "\"RightEye\"");
    EXPECT_EQ(vmcOut[54].tags, "sffffff");
    EXPECT_EQ(vmcOut[54].args.at(1), "0.900000");
    for (std::size_t i = 55; i < 55 + 52; ++i) {
        EXPECT_EQ(vmcOut[i].address, "/VMC/Ext/Blend/Val");
        std::string quoted = "\"";
        quoted.append(Tolvane::FaceBlendShapeSchema::Names[i - 55]).push_back('"');
        EXPECT_EQ(vmcOut[i].args.at(0), quoted);
    }
    // Blend shapes start at 55 and JawOpen is number 17 among them. Its 0.123456 goes out with
    // four decimals, as 0.1235.
    EXPECT_EQ(vmcOut[55 + 17].args.at(1), "0.123500");  // JawOpen, rounded
    EXPECT_EQ(vmcOut.back().address, "/VMC/Ext/Blend/Apply");
    EXPECT_EQ(vmcOut.back().tags, "");

    // OSC bone protocol: one frame.
    vmc->SetEnabled(false);
    // ueClient was switched off above and is not enabled by name here, so this call or the next
    // has to bring it back, or nothing would arrive.
    ue->ChangeOSCAddress("127.0.0.1", port_);
    ue->SetEnabled(true);
    Frame();
    const std::vector<Printed> ueOut = Collect();
    ASSERT_EQ(ueOut.size(), 1u + 51u + 2u);
    EXPECT_EQ(ueOut[0].address, "/Tolvane/Skeleton/pelvis");
    EXPECT_EQ(ueOut[0].args, (std::vector<std::string>{"0.000000", "0.247000", "87.878998"}));  // float32 nearest 87.879
    EXPECT_EQ(ueOut[1].address, "/Tolvane/BoneControl/pelvis");
    // The same position as in the Skeleton message, but unrounded: 0.247055 went out there as
    // 0.247. The text "-0.000000" is a negative zero, so the sign is compared too.
    EXPECT_EQ(ueOut[1].args, (std::vector<std::string>{"-0.000000", "0.247055", "87.879379", "-0.000000", "0.000000",
                                                        "0.000000", "1.000000"}));
    EXPECT_EQ(ueOut[51].address, "/Tolvane/BoneControl/little3_r");
    EXPECT_EQ(ueOut[52].address, "/Tolvane/Ext/Visibility");
    EXPECT_EQ(ueOut[52].args.at(0), "0.900000");
    EXPECT_EQ(ueOut[53].address, "/Tolvane/Ext/Blendshape");
    // All face values travel as arguments of one message, not one message each as in VMC, so only
    // the position tells which value is which.
    ASSERT_EQ(ueOut[53].args.size(), 61u);
    EXPECT_EQ(ueOut[53].args[17], "0.123456");  // JawOpen, unrounded
    EXPECT_EQ(ueOut[53].args[52], "12.500000");  // HeadYaw

    // VRChat trackers: one frame, mirrored, one anchor on the left foot (-0.09, 0.0788, 0.0025) m.
    ueClient->SetEnabled(false);
    ue->SetEnabled(false);
    tracker->SetSending(true);
    Frame();
    const std::vector<Printed> trackerOut = Collect();
    // Only the left foot has an anchor, so a single tracker sends, with one message for position
    // and one for rotation.
    ASSERT_EQ(trackerOut.size(), 2u);
    EXPECT_EQ(trackerOut[0].address, "/tracking/trackers/2/position");
    EXPECT_EQ(trackerOut[0].tags, "fff");
    // Mirroring turns the sign of x, from -0.09 to 0.09, and leaves y and z alone.
    EXPECT_EQ(trackerOut[0].args, (std::vector<std::string>{"0.090000", "0.078794", "0.002471"}));
    EXPECT_EQ(trackerOut[1].address, "/tracking/trackers/2/rotation");
    EXPECT_EQ(trackerOut[1].args, (std::vector<std::string>{"0.000000", "0.000000", "0.000000"}));
}

}  // namespace

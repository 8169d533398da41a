// Cross-decoding with liblo's oscdump (Debian liblo-tools): one frame of each OSC output is sent to an
// oscdump process on a loopback port, and the messages it prints are checked. Skipped when oscdump is
// not installed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "face/live_link_tracking_data.hpp"
#include "osc_test_support.hpp"
#include "output/external_sender.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/zelm_sender.hpp"

extern char** environ;

namespace {

using engine::HumanBodyBones;

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// One oscdump process with its output on a pipe; stopped (by its pid) when this goes away.
class OscDump {
public:
    ~OscDump() { Stop(); }

    bool Start(const std::string& program, int port) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string portText = std::to_string(port);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-L"), const_cast<char*>(portText.c_str()),
                        nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        fd_ = fds[0];
        return true;
    }

    // The next printed line, or empty at end of output or when nothing came within `waitMs`.
    std::optional<std::string> NextLine(int waitMs = 5000) {
        for (;;) {
            const std::size_t eol = pending_.find('\n');
            if (eol != std::string::npos) {
                std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

// A printed message: "<time tag> <address> <type tags> <arguments...>", split on blanks.
struct Printed {
    std::string address, tags;
    std::vector<std::string> args;
};

Printed Parse(const std::string& line) {
    std::istringstream in(line);
    Printed p;
    std::string timeTag;
    in >> timeTag >> p.address;
    // An argument-less message prints nothing after the address but a blank.
    if (!(in >> p.tags)) return p;
    std::string arg;
    while (in >> arg) p.args.push_back(arg);
    return p;
}

class OscDumpTest : public osctest::AvatarScene {
protected:
    void SetUp() override {
        const auto program = FindOnPath("oscdump");
        if (!program) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
        AvatarScene::SetUp();
        if (HasFatalFailure()) return;
        // A port free on loopback; oscdump listens on it (it cannot be told one address).
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            int port = 0;
            {
                osctest::Receiver probe;
                port = probe.port();
            }
            dump_ = std::make_unique<OscDump>();
            if (!dump_->Start(*program, port)) continue;
            port_ = port;
            ready_ = WaitUntilListening();
        }
        ASSERT_TRUE(ready_) << "oscdump did not start";
    }

    // Sends a marker message until oscdump prints it.
    bool WaitUntilListening() {
        net::UdpSocket socket;
        if (!socket.Open(net::AddressFamily::IPv4)) return false;
        const std::vector<std::uint8_t> probe = {'/', 'p', 'r', 'o', 'b', 'e', 0, 0, ',', 0, 0, 0};
        for (int i = 0; i < 50; ++i) {
            socket.SendTo(*net::Endpoint::Parse("127.0.0.1", port_), probe);
            pollfd none{};
            ::poll(&none, 0, 100);
            // The probe line, or end of output when the server could not start.
            for (;;) {
                const auto line = dump_->NextLine(0);
                if (!line) break;
                if (line->find("/probe") != std::string::npos) return true;
                if (line->find("Could not start") != std::string::npos) return false;
            }
        }
        return false;
    }

    // Every message printed until the end marker.
    std::vector<Printed> Collect() {
        net::UdpSocket socket;
        EXPECT_TRUE(socket.Open(net::AddressFamily::IPv4));
        const std::vector<std::uint8_t> end = {'/', 'e', 'n', 'd', 0, 0, 0, 0, ',', 0, 0, 0};
        socket.SendTo(*net::Endpoint::Parse("127.0.0.1", port_), end);
        std::vector<Printed> printed;
        for (;;) {
            const auto line = dump_->NextLine();
            if (!line) {
                ADD_FAILURE() << "oscdump stopped printing before the end marker";
                break;
            }
            Printed p = Parse(*line);
            if (p.address == "/probe") continue;
            if (p.address == "/end") break;
            printed.push_back(std::move(p));
        }
        return printed;
    }

    std::unique_ptr<OscDump> dump_;
    int port_ = 0;
    bool ready_ = false;
};

TEST_F(OscDumpTest, DecodesOneFrameOfEachOscOutput) {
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
    tracker->leftFootAnchor = engine::GameObject::Create("leftFootAnchor", Bone(HumanBodyBones::LeftFoot))->transform();

    // VMC: two frames (the first call sends only the visibility message).
    ueClient->SetEnabled(false);
    ue->SetEnabled(false);
    tracker->SetSending(false);
    Frame();
    Frame();
    const std::vector<Printed> vmcOut = Collect();
    ASSERT_EQ(vmcOut.size(), 1u + 51u + 2u + 1u + 52u + 1u);
    EXPECT_EQ(vmcOut[0].address, "/VMC/Ext/visibility");
    for (std::size_t i = 1; i <= 53; ++i) EXPECT_EQ(vmcOut[i].address, "/VMC/Ext/Bone/Pos");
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
    EXPECT_EQ(vmcOut[55 + 17].args.at(1), "0.123500");  // JawOpen, rounded
    EXPECT_EQ(vmcOut.back().address, "/VMC/Ext/Blend/Apply");
    EXPECT_EQ(vmcOut.back().tags, "");

    // OSC bone protocol: one frame.
    vmc->SetEnabled(false);
    ue->ChangeOSCAddress("127.0.0.1", port_);
    ue->SetEnabled(true);
    Frame();
    const std::vector<Printed> ueOut = Collect();
    ASSERT_EQ(ueOut.size(), 1u + 51u + 2u);
    EXPECT_EQ(ueOut[0].address, "/Tolvane/Skeleton/pelvis");
    EXPECT_EQ(ueOut[0].args, (std::vector<std::string>{"0.000000", "0.247000", "87.878998"}));  // float32 nearest 87.879
    EXPECT_EQ(ueOut[1].address, "/Tolvane/BoneControl/pelvis");
    EXPECT_EQ(ueOut[1].args, (std::vector<std::string>{"-0.000000", "0.247055", "87.879379", "-0.000000", "0.000000",
                                                        "0.000000", "1.000000"}));
    EXPECT_EQ(ueOut[51].address, "/Tolvane/BoneControl/little3_r");
    EXPECT_EQ(ueOut[52].address, "/Tolvane/Ext/Visibility");
    EXPECT_EQ(ueOut[52].args.at(0), "0.900000");
    EXPECT_EQ(ueOut[53].address, "/Tolvane/Ext/Blendshape");
    ASSERT_EQ(ueOut[53].args.size(), 61u);
    EXPECT_EQ(ueOut[53].args[17], "0.123456");  // JawOpen, unrounded
    EXPECT_EQ(ueOut[53].args[52], "12.500000");  // HeadYaw

    // VRChat trackers: one frame, mirrored, one anchor on the left foot (-0.09, 0.0788, 0.0025) m.
    ueClient->SetEnabled(false);
    ue->SetEnabled(false);
    tracker->SetSending(true);
    Frame();
    const std::vector<Printed> trackerOut = Collect();
    ASSERT_EQ(trackerOut.size(), 2u);
    EXPECT_EQ(trackerOut[0].address, "/tracking/trackers/2/position");
    EXPECT_EQ(trackerOut[0].tags, "fff");
    EXPECT_EQ(trackerOut[0].args, (std::vector<std::string>{"0.090000", "0.078794", "0.002471"}));
    EXPECT_EQ(trackerOut[1].address, "/tracking/trackers/2/rotation");
    EXPECT_EQ(trackerOut[1].args, (std::vector<std::string>{"0.000000", "0.000000", "0.000000"}));
}

}  // namespace

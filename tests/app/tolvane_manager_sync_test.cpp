// The manager's output switchboard: the saved switches and targets reach each sender 1.5 s after the
// start, the status text, the optional outputs and the older toggles.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/manager_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/ndi_video_output.hpp"
#include "output/osc_client.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/engine/log.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/net/udp_socket.hpp"

namespace {

using engine::GameObject;

// An NDI output that reports a stream as started and counts its calls.
class WorkingNdi : public NdiVideoOutput {
public:
    std::vector<std::string> started;
    int stops = 0;
    // Empty until SetPaused is called, which tells "never called" apart from "called with false".
    std::optional<bool> paused;
    // The comma expression records the name and then returns true, so the manager takes the stream
    // as running.
    bool StartStreaming(std::string_view name) override { return started.emplace_back(name), true; }
    void StopStreaming() override { ++stops; }
    void SetPaused(bool p) override { paused = p; }
};

// Records every switchboard step with its arguments, then runs it.
class TracingSyncManager : public TolvaneManager {
public:
    // One line per step in the order of the calls. A step is noted before the base method runs, so
    // a step called from inside another would appear after its caller.
    std::vector<std::string> calls;
    void SetSyncUnity(bool on, std::string_view a, int p) override {
        Note("Unity", on, a, p), TolvaneManager::SetSyncUnity(on, a, p);
    }
    void SetSyncUE(bool on, std::string_view a, int p) override { Note("UE", on, a, p), TolvaneManager::SetSyncUE(on, a, p); }
    void SetSyncLiveLink(bool on, std::string_view a, int p, std::string_view subject) override {
        Note("LiveLink", on, a, p, subject), TolvaneManager::SetSyncLiveLink(on, a, p, subject);
    }
    void SetSyncLLPlugin(bool on, std::string_view a, int p, std::string_view subject) override {
        Note("LLPlugin", on, a, p, subject), TolvaneManager::SetSyncLLPlugin(on, a, p, subject);
    }
    void RefreshModelVisibility() override { calls.push_back("Visibility"), TolvaneManager::RefreshModelVisibility(); }
    // Port 0 is passed because this step has none, and Note leaves a zero port out of the text.
    void SetNdi(bool on, std::string_view name) override { Note("Ndi", on, name, 0), TolvaneManager::SetNdi(on, name); }
    void SetSyncSteamVR(bool on, std::string_view a, int p) override {
        Note("SteamVR", on, a, p), TolvaneManager::SetSyncSteamVR(on, a, p);
    }
    void SetSyncOSCTracker(bool on, std::string_view a, int p) override {
        Note("OSCTracker", on, a, p), TolvaneManager::SetSyncOSCTracker(on, a, p);
    }

private:
    void Note(const char* step, bool on, std::string_view target, int port, std::string_view subject = {}) {
        std::string c = std::string(step) + (on ? " on " : " off ") + std::string(target);
        if (port) c += ":" + std::to_string(port);
        if (!subject.empty()) c += " " + std::string(subject);
        calls.push_back(c);
    }
};

// Every output of the main scene, each on its own object and switched off, wired into a manager.
class SwitchboardTest : public apptest::ManagerTest {
protected:
    // Creates the outputs disabled, so that an enabled one can only be the switchboard's doing.
    // Without the optional outputs json, vrc, vrcClient and steam keep their earlier values, null
    // in a fresh fixture, and the checks from Outputs() for them must not be run.
    void Wire(TolvaneManager* m, bool optionalOutputs = true) {
        manager = m;
        GameObject* vmcObject = GameObject::Create("VMC");
        vmcClient = vmcObject->AddComponent<osc::OscClient>();
        vmcClient->SetEnabled(false);
        // The sender shares its object with the OSC client, and only the sender is given to the
        // manager. The tests read the client to see where the sender's target ended up.
        vmc = Off(vmcObject->AddComponent<ExternalSender>());
        GameObject* ueObject = GameObject::Create("OscBone");
        ueClient = Off(ueObject->AddComponent<osc::OscClient>());
        zelm = Off(ueObject->AddComponent<ZelmSender>());
        llf = Off(GameObject::Create("LiveLinkFace")->AddComponent<LiveLinkSender>());
        m->externalMotionSender = vmc;
        // Here the client and the sender are both wired, as two separate fields, and the UE output
        // counts as on only when both are enabled.
        m->ueosc = ueClient;
        m->zelmsender = zelm;
        m->lls = llf;
        if (!optionalOutputs) return;
        json = Off(GameObject::Create("JsonSkeleton")->AddComponent<TolvaneMoCapSender>());
        GameObject* vrcObject = GameObject::Create("VRChatTrackers");
        vrcClient = Off(vrcObject->AddComponent<osc::OscClient>());
        vrc = Off(vrcObject->AddComponent<OSCTrackerSender>());
        steam = Off(GameObject::Create("SteamVR")->AddComponent<SteamVRSender>());
        m->llPluginSender = json;
        m->senderOSCTracker = vrc;
        m->senderSteamVR = steam;
    }
    // Returns the concrete type, so it can wrap AddComponent and still fill the typed fields.
    template <class T>
    static T* Off(T* c) {
        c->SetEnabled(false);
        return c;
    }

    // Every output on towards sockets of the test's own (port 0), so nothing reaches a receiver of the
    // user's or of another test.
    TolvaneManagerIPSettings AllOn() {
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            // A socket that already has a port is kept, so repeated calls within a test return the
            // same ports and Sink() stays valid.
            if (ports[i]) continue;
            // Non-fatal checks, because the fatal ones need a function that returns void. If a
            // socket fails, its port stays 0 and the next call tries it again.
            EXPECT_TRUE(sinks[i].Open(net::AddressFamily::IPv4));
            EXPECT_TRUE(sinks[i].Bind(*net::Endpoint::Parse("127.0.0.1", 0)));
            // Binding to port 0 lets the system choose a free port, so the number can only be read
            // back after the bind.
            ports[i] = sinks[i].localEndpoint() ? sinks[i].localEndpoint()->port : 0;
        }
        TolvaneManagerIPSettings s;
        s.ip = "127.0.0.1";
        // The index order set here is the one Sink() is called with: VMC, UE, LLF, LL, SteamVR,
        // OSC.
        s.port = ports[0];
        s.portUE = ports[1];
        s.portLiveLink = ports[2];
        s.portLLPlugin = ports[3];
        s.portSteamVR = ports[4];
        s.portOSCTracker = ports[5];
        s.llfsubject = "Subj";
        // NDI has a switch of its own in the record and is not turned on here.
        s.syncUnity = s.syncUE = s.syncLiveLink = s.syncLLPlugin = s.syncSteamVR = s.syncOSCTracker = 1;
        return s;
    }
    // "127.0.0.1:<port of output i>".
    std::string Sink(std::size_t i) const { return "127.0.0.1:" + std::to_string(ports[i]); }

    // Each output: whether it is on, and the address and port it now targets ("" when it has none).
    struct Output {
        const char* name;
        std::function<bool()> on;
        std::function<std::string()> target;
    };
    // The functions read the fixture's pointers when they are called, not when the list is built.
    // One list can therefore be checked before and after a switch, but only while the fixture
    // lives and its outputs are wired. The two text helpers are captured by copy because they are
    // locals.
    std::vector<Output> Outputs() const {
        auto text = [](const std::string& a, int p) { return a + ":" + std::to_string(p); };
        auto endpoint = [](const std::optional<net::Endpoint>& e) { return e ? e->ToString() : std::string(); };
        return {
            {"VMC", [this] { return vmc->enabled(); }, [this, text] { return text(vmcClient->address, vmcClient->port); }},
            {"UE", [this] { return ueClient->enabled() && zelm->enabled(); },
             [this, text] { return text(ueClient->address, ueClient->port); }},
            {"LLF", [this] { return llf->enabled() && llf->isSending; },
             [this, text] { return text(llf->currentIP, llf->currentPort) + " " + llf->subjectname; }},
            {"LL", [this] { return json->enabled(); },
             [this, endpoint] { return endpoint(json->endPoint()) + " " + json->subjectName; }},
            {"SteamVR", [this] { return steam->enabled(); }, [this, endpoint] { return endpoint(steam->endPoint()); }},
            {"OSC", [this] { return vrc->enabled() && vrcClient->enabled(); },
             [this, text] { return text(vrcClient->address, vrcClient->port); }},
        };
    }

    TolvaneManager* manager = nullptr;
    osc::OscClient *vmcClient = nullptr, *ueClient = nullptr, *vrcClient = nullptr;
    ExternalSender* vmc = nullptr;
    ZelmSender* zelm = nullptr;
    LiveLinkSender* llf = nullptr;
    TolvaneMoCapSender* json = nullptr;
    OSCTrackerSender* vrc = nullptr;
    SteamVRSender* steam = nullptr;
    // Kept open for the whole test, so the chosen ports stay taken and what the outputs send ends
    // at sockets nobody else reads.
    std::array<net::UdpSocket, 6> sinks;
    std::array<int, 6> ports{};
};

TEST_F(SwitchboardTest, TurnsEachOutputOnWithTheSavedTarget1_5sAfterTheStart) {
    // The file is written before the manager is added, so that its start finds the switches and
    // targets there.
    WriteSettings(AllOn());
    Wire(AddManager());
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"VMC", Sink(0)},
        {"UE", Sink(1)},
        {"LLF", Sink(2) + " Subj_Face"},
        {"LL", Sink(3) + " Subj_Body"},
        {"SteamVR", Sink(4)},
        {"OSC", Sink(5)},
    };
    const std::vector<Output> outputs = Outputs();
    // The two lists are compared by index below, so they need the same length and the same order.
    // The names in `expected` only serve the reader.
    ASSERT_EQ(outputs.size(), expected.size());

    constexpr double dt = 1.0 / 32.0;  // exact in binary: the frame that reaches 1.5 s is known
    world.Step(dt);                    // the start runs in this frame
    // 1.5 s is 48 of these frames. This runs 47 after the starting frame, and the StepFor below
    // adds the 48th, in which the outputs must come on.
    StepFor(1.5 - dt, dt);             // the last frame before 1.5 s since the start
    for (const Output& o : outputs) EXPECT_FALSE(o.on()) << o.name << " before 1.5 s";
    EXPECT_EQ(manager->syncstr, "");

    StepFor(dt, dt);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // The saved subject "Subj" arrives as "Subj_Face" at the face sender and as "Subj_Body" at
        // the skeleton sender, so the two streams carry different names.
        EXPECT_TRUE(outputs[i].on()) << outputs[i].name;
        EXPECT_EQ(outputs[i].target(), expected[i].second) << outputs[i].name;
    }
    EXPECT_EQ(manager->syncstr,
              "Unity: ON\r\nUE:    ON\r\nLLF:   ON\r\nLL:    ON\r\nSteamVR: ON\r\nOSC:   ON\r\n");
    EXPECT_EQ(manager->GetComponent<NdiVideoOutput>(), nullptr);  // ndi 0: no NDI output made
    EXPECT_FALSE(manager->syncNdi);
}

// Each case edits a record with every output on, then compares the outputs and the status text
// after the delayed switching has run. The last case shows that 2 does not turn an output on,
// although it is not zero.
TEST_F(SwitchboardTest, StatusTextAndOutputsFollowTheSwitches) {
    const struct {
        const char* name;
        void (*edit)(TolvaneManagerIPSettings&);
        std::vector<const char*> on;
        const char* syncstr;
    } cases[] = {
        {"all off", [](TolvaneManagerIPSettings& s) { s.syncUnity = s.syncUE = s.syncLiveLink = s.syncLLPlugin = s.syncSteamVR = s.syncOSCTracker = 0; },
         {}, ""},
        {"Unity and OSC",
         [](TolvaneManagerIPSettings& s) {
             s.syncUE = s.syncLiveLink = s.syncLLPlugin = s.syncSteamVR = 0;
         },
         {"VMC", "OSC"}, "Unity: ON\r\nOSC:   ON\r\n"},
        {"switch 2 counts as off",
         [](TolvaneManagerIPSettings& s) {
             s.syncUnity = 2;
             s.syncUE = s.syncLiveLink = s.syncLLPlugin = s.syncOSCTracker = 0;
         },
         {"SteamVR"}, "SteamVR: ON\r\n"},
    };
    for (const auto& c : cases) {
        // A fresh world restarts the clock at each case. Wire() then replaces the fixture's
        // pointers, so none from the previous case's world is used.
        engine::World local;
        engine::LogCapture quiet;  // senders switched on by hand complain about their missing avatar
        TolvaneManagerIPSettings s = AllOn();
        c.edit(s);
        WriteSettings(s);
        Wire(AddManager());
        // Start every output on so that "off" is seen to be applied.
        for (engine::Component* comp : std::vector<engine::Component*>{vmc, ueClient, zelm, llf, json, vrc, vrcClient, steam})
            comp->SetEnabled(true);
        while (local.clock().timeAsDouble() < 1.6) local.Step(1.0 / 30.0);
        for (const Output& o : Outputs()) {
            bool expectedOn = false;
            // One side is made a std::string so that the characters are compared; two const char
            // pointers would be compared by address.
            for (const char* n : c.on) expectedOn = expectedOn || std::string(n) == o.name;
            EXPECT_EQ(o.on(), expectedOn) << c.name << ": " << o.name;
        }
        EXPECT_EQ(manager->syncstr, c.syncstr) << c.name;
        EXPECT_FALSE(manager->syncNdi) << c.name;
    }
}

// The manager is called directly and no frame is run, so neither the delayed start nor a settings
// file plays a part.
TEST_F(SwitchboardTest, OptionalOutputsMayBeMissing) {
    Wire(GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>(), /*optionalOutputs=*/false);
    const TolvaneManagerIPSettings s = AllOn();
    engine::LogCapture log;
    manager->SetSyncUnity(true, "127.0.0.1", s.port);
    // Unity is on first, so the text is not empty and the check below can tell "left unchanged"
    // from "cleared".
    const std::string before = manager->syncstr;
    manager->SetSyncLLPlugin(true, "127.0.0.1", s.portLLPlugin, "Subj");
    // The missing outputs are treated differently: the LL switch stays off and adds no line, while
    // SteamVR and OSC below keep the requested state and appear in the text. None of the three
    // logs an error.
    EXPECT_FALSE(manager->syncLLPlugin);
    EXPECT_EQ(manager->syncstr, before);
    manager->SetSyncSteamVR(true, "127.0.0.1", s.portSteamVR);
    manager->SetSyncOSCTracker(true, "127.0.0.1", s.portOSCTracker);
    EXPECT_TRUE(manager->syncSteamVR);
    EXPECT_TRUE(manager->syncOSCTracker);
    EXPECT_EQ(manager->syncstr, "Unity: ON\r\nSteamVR: ON\r\nOSC:   ON\r\n");
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
}

TEST_F(SwitchboardTest, RequiredOutputsMissingAreReportedNotUsed) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    const struct {
        std::function<void()> call;
        std::vector<std::string> missing;
        // A pointer to member lets one loop check a different flag of the manager in each case.
        bool TolvaneManager::*flag;
    } cases[] = {
        {[m] { m->SetSyncUnity(true, "127.0.0.1", 1); }, {"externalMotionSender"}, &TolvaneManager::syncUnity},
        {[m] { m->SetSyncUE(true, "127.0.0.1", 1); }, {"ueosc", "zelmsender"}, &TolvaneManager::syncUE},
        {[m] { m->SetSyncLiveLink(true, "127.0.0.1", 1, "S"); }, {"lls"}, &TolvaneManager::syncLLF},
    };
    for (const auto& c : cases) {
        engine::LogCapture log;
        c.call();
        // Fatal because the entries are indexed below. The exact count also rules out further
        // messages, and for UE the client has to be reported before the sender.
        ASSERT_EQ(log.entries().size(), c.missing.size());
        for (std::size_t i = 0; i < c.missing.size(); ++i)
            EXPECT_EQ(log.entries()[i].message, "[TolvaneManager] " + c.missing[i] + " 未在场景中连线。");
        EXPECT_TRUE(m->*c.flag);  // the flag says what was asked for
    }
}

// The second call must find the output made by the first. A second component on the object would
// show up in the list, and ndiOutput has to point at the one that is there.
TEST_F(SwitchboardTest, NdiOutputIsMadeOnceOnTheManagersObject) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    engine::LogCapture log;
    m->SetNdi(true, "Pelm");
    m->SetNdi(true, "Pelm");
    std::vector<NdiVideoOutput*> outputs;
    m->gameObject()->GetComponents<NdiVideoOutput>(outputs);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(m->ndiOutput.get(), outputs[0]);
}

TEST_F(SwitchboardTest, NdiStartsAndStopsTheOutputItFinds) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    // Added before the first SetNdi, so the manager finds this component through its base type and
    // does not make an output of its own.
    auto* ndi = m->gameObject()->AddComponent<WorkingNdi>();
    m->SetNdi(true, "Studio");
    EXPECT_EQ(m->ndiOutput.get(), ndi);
    // The whole list is compared, so a second start would fail here too. The pause state must have
    // been set to false explicitly, not merely left untouched.
    EXPECT_EQ(ndi->started, std::vector<std::string>{"Studio"});
    EXPECT_EQ(ndi->paused, std::optional<bool>(false));
    EXPECT_TRUE(m->syncNdi);
    EXPECT_EQ(m->syncstr, "NDI:   ON\r\n");
    m->SetNdi(false, "Studio");
    EXPECT_EQ(ndi->stops, 1);
    EXPECT_FALSE(m->syncNdi);
    EXPECT_EQ(m->syncstr, "");
}

// The toggles take the target from the record in memory, flip the flag, switch the sender and
// write the file at once, all without a frame being run. Unlike the SetSync methods they leave
// syncstr as it was.
TEST_F(SwitchboardTest, OlderTogglesSwitchStoreAndSaveWithoutStatusText) {
    Wire(GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>());
    TolvaneManagerIPSettings s;
    // An address and ports that differ from those in the other tests, so the targets checked below
    // can only come from this record.
    s.ip = "127.0.0.3";
    s.port = 41000;
    s.portLLPlugin = 41004;
    manager->ipSettings = s;
    manager->ToggleSyncUnity();
    manager->ToggleSyncLLPlugin();
    EXPECT_TRUE(manager->syncUnity);
    EXPECT_TRUE(vmc->enabled());
    EXPECT_EQ(vmcClient->address + ":" + std::to_string(vmcClient->port), "127.0.0.3:41000");
    ASSERT_TRUE(json->endPoint().has_value());
    EXPECT_EQ(json->endPoint()->ToString(), "127.0.0.3:41004");
    EXPECT_EQ(manager->syncstr, "");
    const TolvaneManagerIPSettings saved = ReadSettings();
    EXPECT_EQ(saved.syncUnity, 1);
    EXPECT_EQ(saved.syncLLPlugin, 1);
    EXPECT_EQ(saved.ip, "127.0.0.3");

    manager->ToggleSyncUnity();
    // The second toggle goes back from on to off, and the saved switch follows it to 0.
    EXPECT_FALSE(vmc->enabled());
    EXPECT_EQ(ReadSettings().syncUnity, 0);
}

// Checks the sequence of the steps themselves, whereas the tests above look at the state they
// leave behind.
TEST_F(SwitchboardTest, StartSyncRunsItsStepsInOrderWithTheRecordsValues) {
    TolvaneManagerIPSettings s = AllOn();
    // Two outputs are off, to show that their steps are not skipped: they are called with off and
    // still get the saved address and port.
    s.syncUE = 0;
    s.syncSteamVR = 0;
    s.ndiName = "Cam";
    WriteSettings(s);
    auto* m = AddManager<TracingSyncManager>();
    Wire(m);
    // Long enough to cover the starting frame and the 1.5 s delay after it.
    StepFor(1.6);
    // The subject is passed on exactly as saved. The endings _Face and _Body seen at the senders
    // are added inside the steps, after the arguments have been noted.
    const std::vector<std::string> expected = {
        "Unity on " + Sink(0),
        "UE off " + Sink(1),
        "LiveLink on " + Sink(2) + " Subj",
        "LLPlugin on " + Sink(3) + " Subj",
        "Visibility",
        "Ndi off Cam",
        "SteamVR off " + Sink(4),
        "OSCTracker on " + Sink(5),
    };
    EXPECT_EQ(m->calls, expected);
}

}  // namespace

// The manager's calibration countdown (events, the person check, the calibration of every solver) and
// its mode switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/manager_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "face/avatar_face.hpp"
#include "face/face_cap_result.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_fingers.hpp"
#include "halfbody/avatar_muscle.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/native_face_pose_driver.hpp"
#include "halfbody/spine_combiner.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace {

using engine::GameObject;
using Phase = TolvaneManager::CalibrationPhase;
using Event = std::pair<int, int>;  // (phase, seconds)

// Stands in for the HUD and keeps the toast arguments without calling the base method, so a test
// can count the toasts and read their keys. The views are copied into strings because their text
// need not outlive the call.
class RecordingHud : public Pelm::UIToolkitUI::MainHudController {
public:
    std::vector<std::pair<std::string, std::string>> toasts;
    void ShowErrorToast(std::string_view key, std::string_view fallback) override {
        toasts.emplace_back(std::string(key), std::string(fallback));
    }
};

constexpr double kDt = 1.0 / 30.0;
// The phases are 0 for idle, 1 for counting down and 2 for done. The first entry comes from the
// press itself; the list stops at done, so the later return to idle is one event more.
const std::vector<Event> kFullCountdown = {{1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}, {2, 0}};
// The cancel falls between 4.45 and 4.9 s after the press, when 1.1 to 1.55 s are left. Count 1
// has then been announced, but count 0, which needs less than 1 s left, has not, so the list jumps
// from (1, 1) to (0, 0).
const std::vector<Event> kCancelledInLastSecondBand = {{1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {0, 0}};

// The solvers the countdown calibrates, each noting its calibration in one shared call list before it
// calibrates. The spine solver's calibration is a request flag: it is noted once it is seen set.
struct CalibrationCalls {
    std::vector<std::string> calls;
    const SpineCombiner* spine = nullptr;
    // The spine is looked at first: if its flag was raised since the previous note, "spine" enters
    // the list ahead of the solver now reporting. A flag raised between krb and krf therefore
    // gives krb, spine, krf.
    void Note(const char* name) {
        NoteSpine();
        calls.emplace_back(name);
    }
    // Can be called repeatedly: the search keeps "spine" from being listed twice while the flag
    // stays set, and a null spine is skipped. A flag raised after the last Note is only picked up
    // by an explicit call.
    void NoteSpine() {
        if (spine && spine->calibrateNextPose && std::find(calls.begin(), calls.end(), "spine") == calls.end())
            calls.emplace_back("spine");
    }
};
// Puts the log pointer between a solver and its tracing override. The overrides use the pointer
// unchecked, so Trace() has to set it before the solver can be calibrated.
template <class Base>
struct Traced : Base {
    CalibrationCalls* log = nullptr;
};
// The comma operator runs its left side first, so the note is in the list before the real
// calibration starts. The other traced solvers rely on the same order.
struct TracedLegacyBody : Traced<Tolvane::AvatarBody> {
    void Calibrate(int status) override { log->Note("krb"), AvatarBody::Calibrate(status); }
};
struct TracedLegacyFace : Traced<Tolvane::AvatarFace> {
    void Calibrate() override { log->Note("krf"), AvatarFace::Calibrate(); }
};
struct TracedStore : Traced<Tolvane::FaceCapResult> {
    void CalibrateExternalNeutral() override { log->Note("store"), FaceCapResult::CalibrateExternalNeutral(); }
};
struct TracedHeadDriver : Traced<Tolvane::NativeFacePoseDriver> {
    void Calibrate() override { log->Note("head"), NativeFacePoseDriver::Calibrate(); }
};
// The tracked rig is calibrated through two calls. They are noted under separate names so that a
// test can check that both ran, and that the head came before the body yaw.
struct TracedTrackedRig : Traced<AvatarBody2> {
    void CalibrateHead() override { log->Note("ar.head"), AvatarBody2::CalibrateHead(); }
    void CalibrateBodyYaw() override { log->Note("ar.bodyYaw"), AvatarBody2::CalibrateBodyYaw(); }
};

// The half-body solvers and the face as the main scene has them, a router whose presence the test sets
// frame by frame, and the HUD.
class CalibrationTest : public apptest::ManagerTest {
protected:
    // Builds the scene in dependency order and runs one frame at the end, so the components have
    // started before a test presses the button. A fatal assertion here keeps the test body from
    // running on null pointers.
    void SetUp() override {
        ManagerTest::SetUp();
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        GameObject* tracked = prefab->Instantiate("robotER");
        tracked->AddComponent<AvatarFingers>();
        tracked->AddComponent<Tolvane::AvatarMuscle>();
        ar = Trace(tracked->AddComponent<TracedTrackedRig>());
        spine = tracked->AddComponent<SpineCombiner>();
        calls.spine = spine;
        GameObject* legacy = prefab->Instantiate("robotKRB");
        krb = Trace(legacy->AddComponent<TracedLegacyBody>());
        krf = Trace(legacy->AddComponent<TracedLegacyFace>());
        store = Trace(GameObject::Create("robot")->AddComponent<TracedStore>());
        // The head driver turns the head of the blender's tracked rig; a rig of its own keeps other
        // writers off that bone.
        GameObject* headRig = prefab->Instantiate("headRig");
        head = headRig->GetComponent<engine::Animator>()->GetBoneTransform(engine::HumanBodyBones::Head);
        // Has to be read before the first frame, while the bone still has the prefab's pose.
        // Calibrated() later compares the head against this rotation.
        headRest = head->localRotation();
        auto* blender = GameObject::Create("blender")->AddComponent<MoCapAnimBlender4>();
        blender->srcAnimator = headRig->GetComponent<engine::Animator>();
        blender->SetEnabled(false);  // only its tracked rig is read
        driver = Trace(GameObject::Create("MediaPipeInput")->AddComponent<TracedHeadDriver>());
        // A face turned by 30 degrees moves the head away from its rest rotation. Without it the
        // head would already count as calibrated before the countdown.
        driver->SetFaceRotation(engine::Quaternion::Euler(0.0f, 30.0f, 0.0f));
        router = driver->gameObject()->AddComponent<Tolvane::MediaPipeInputSourceController>();
        router->SetEnabled(false);  // answers PersonPresent only
        hud = GameObject::Create("Hud")->AddComponent<RecordingHud>();
        manager = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        manager->applySettingsAtStart = false;  // only the countdown is under test
        // Just these three solvers are handed to the manager. The spine, the face store and the
        // head driver are not assigned here, yet the tests expect the countdown to calibrate them
        // as well.
        manager->ar = ar;
        manager->krb = krb;
        manager->krf = krf;
        // Reads the phase and the seconds back from the manager while the event is being raised,
        // so the tests also check that the state is already updated when listeners run.
        manager->CalibrationChanged.Add([this] {
            events.emplace_back(static_cast<int>(manager->CalibrationState()), manager->CalibrationSecondsLeft());
            eventTimes.push_back(world.clock().timeAsDouble() - pressTime);
        });

        // A recognisable value for the legacy face's calibration to copy. Calibrated() looks for
        // exactly this 0.4f in init_bs[0].
        krf->bsv[0] = 0.4f;
        // Placeholder offsets that differ from the rig's measurements. Calibration has to
        // overwrite all three before "ar" is reported.
        ar->headPitchOffset = ar->headYawOffset = ar->bodyYawOffset = 99.0f;
        pose.fill(0.5f);
        world.Step(kDt);
    }

    // Which solvers show their calibration: the legacy body's request, the spine's request, the legacy
    // face's neutral, the face store's neutral capture, the head back at rest under the calibrated
    // neutral, the tracked rig's offsets taken from its measurements.
    std::string Calibrated() const {
        // The names come out in the fixed order of the checks below, not in the order of the
        // calls; that order is kept in CalibrationCalls. An empty string means that no solver
        // shows a calibration.
        std::string s;
        auto add = [&s](bool on, const char* name) {
            if (on) s += std::string(s.empty() ? "" : " ") + name;
        };
        add(krb->calibrate, "krb");
        add(spine->calibrateNextPose, "spine");
        add(krf->init_bs[0] == 0.4f, "krf");
        add(store->IsCalibratingExternalNeutral(), "store");
        add(engine::Quaternion::Angle(head->localRotation(), headRest) < 0.01f, "head");
        // Exact comparison works because the offsets are expected to be plain copies of the
        // measurements. If only the head were calibrated, bodyYawOffset would still be 99 and "ar"
        // would be left out.
        add(ar->headPitchOffset == ar->currentHeadPitch() && ar->headYawOffset == ar->currentHeadYaw() &&
                ar->bodyYawOffset == ar->currentBodyYaw(),
            "ar");
        return s;
    }

    // Takes the traced type, since the fixture's own pointers have the solver base types, which
    // lack the log member. Returning the same pointer lets it wrap AddComponent in one expression.
    template <class T>
    T* Trace(T* solver) {
        solver->log = &calls;
        return solver;
    }

    // The time is stored before calibrate() because that call already raises (1, 6), and the
    // listener subtracts pressTime from the clock at that moment.
    void Press() {
        pressTime = world.clock().timeAsDouble();
        manager->calibrate();
    }
    // One frame; the router sees a pose just before it when `present`.
    void Frame(bool present, double dt = kDt) {
        // The pose is marked before the step so that the manager's update in this frame can see
        // it. When `present` is false nothing is reported as lost: the router keeps the person
        // until its own 0.25 s timeout has run out.
        if (present) {
            Tolvane::HolisticFrame frame;
            frame.pose = pose;
            router->MarkPoseReceived(frame);
        }
        world.Step(dt);
    }
    double SincePress() { return world.clock().timeAsDouble() - pressTime; }

    TolvaneManager* manager = nullptr;
    AvatarBody2* ar = nullptr;
    SpineCombiner* spine = nullptr;
    Tolvane::AvatarBody* krb = nullptr;
    Tolvane::AvatarFace* krf = nullptr;
    Tolvane::FaceCapResult* store = nullptr;
    Tolvane::NativeFacePoseDriver* driver = nullptr;
    Tolvane::MediaPipeInputSourceController* router = nullptr;
    RecordingHud* hud = nullptr;
    engine::Transform* head = nullptr;
    engine::Quaternion headRest;
    std::array<float, Tolvane::HolisticFrame::PoseLength> pose{};
    std::vector<Event> events;
    // Runs parallel to events: entry i is the time of events[i] in seconds since the latest press.
    // The two lists have to be cleared together.
    std::vector<double> eventTimes;
    CalibrationCalls calls;
    double pressTime = 0.0;
};

// Follows one undisturbed round from the press to done and back to idle, checking which solvers
// are calibrated, in what order, and in which frame each event arrives.
TEST_F(CalibrationTest, WithAPersonCountsDownAndCalibratesEverySolverInOneFrame) {
    Frame(true);
    ASSERT_EQ(Calibrated(), "");  // the head is turned by the tracked face, nothing calibrated yet
    Press();
    std::string before, atDone;
    // The limit of 7 s ends the loop if done never comes, so a stuck countdown shows up as failed
    // checks and not as a hanging test.
    while (manager->CalibrationState() != Phase::Done && SincePress() < 7.0) {
        // After the loop this holds the state one frame before done. Empty here and complete in
        // atDone together show that no solver was calibrated early and that one frame did them
        // all.
        before = Calibrated();
        Frame(true);
    }
    atDone = Calibrated();
    EXPECT_EQ(before, "");
    EXPECT_EQ(atDone, "krb spine krf store head ar");
    // Picks up a spine request raised after the last noted solver. It would then stand at the end
    // of the list and fail the order check, not go unnoticed.
    calls.NoteSpine();
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"krb", "spine", "krf", "store", "head", "ar.head", "ar.bodyYaw"}));
    EXPECT_EQ(events, kFullCountdown);
    ASSERT_EQ(eventTimes.size(), kFullCountdown.size());
    // A count s is announced in the first frame with less than s + 1 seconds left (5 in the first frame
    // after the press); Done in the first frame at or past 6 s.
    for (int k = 1; k <= 6; ++k) {
        // Entry k carries the count 6 - k. For k = 6 that is count 0, expected between 5 s and one
        // frame later. Entry 0 belongs to the press and is left out; the 1e-4 absorbs rounding in
        // the summed frame times.
        EXPECT_GT(eventTimes[k], k - 1 + 1e-4) << k;
        EXPECT_LT(eventTimes[k], k - 1 + kDt + 1e-4) << k;
    }
    EXPECT_GE(eventTimes.back(), 6.0 - 1e-4);
    EXPECT_LT(eventTimes.back(), 6.0 + kDt + 1e-4);

    // Taken before the next loop, because the return to idle appends another time and back() would
    // no longer be the time of done.
    const double doneAt = eventTimes.back();
    while (manager->CalibrationState() == Phase::Done && SincePress() < 10.0) Frame(true);
    ASSERT_EQ(events.size(), kFullCountdown.size() + 1);
    EXPECT_EQ(events.back(), Event(0, 0));
    EXPECT_GE(eventTimes.back() - doneAt, 2.0 - 1e-4);
    EXPECT_LT(eventTimes.back() - doneAt, 2.0 + kDt + 1e-4);
    EXPECT_TRUE(hud->toasts.empty());
    EXPECT_FALSE(manager->updateTime);
    EXPECT_EQ(manager->lastCalibrationSecond, -1);
}

// The person is only looked for once 2 s or less are left, that is from 4 s after the press. The
// cases share one fixture, so each clears the records and starts from idle.
TEST_F(CalibrationTest, PersonCheckCoversOnlyTheLastTwoSeconds) {
    const struct {
        const char* name;
        bool (*present)(double sincePress);
        std::vector<Event> events;
        double cancelFrom, cancelTo;  // seconds since the press; unused when the countdown completes
    } cases[] = {
        {"absent during the first 4 s", [](double t) { return t >= 4.0; }, kFullCountdown, 0, 0},
        // The router drops the person 0.25 s after the last pose; 0.5 s of absence then cancels.
        {"absent from 4.1 s", [](double t) { return t < 4.1; }, kCancelledInLastSecondBand, 4.75, 4.9},
        // The window opens at 2 s left: 0.5 s later it cancels.
        {"never present", [](double) { return false; }, kCancelledInLastSecondBand, 4.45, 4.55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        eventTimes.clear();
        hud->toasts.clear();
        while (SincePress() < 3.0) Frame(false);  // a finished earlier round must not matter
        Press();
        while (manager->updateTime && SincePress() < 7.0) Frame(c.present(SincePress()));
        EXPECT_EQ(events, c.events);
        // Decided from the expected list, not the recorded one. A completed round ends in (2, 0)
        // here because the loop above stops as soon as updateTime drops, before the return to
        // idle.
        const bool cancelled = c.events.back() == Event(0, 0);
        if (cancelled) {
            EXPECT_GE(eventTimes.back(), c.cancelFrom);
            EXPECT_LE(eventTimes.back(), c.cancelTo);
            ASSERT_EQ(hud->toasts.size(), 1u);
            EXPECT_EQ(hud->toasts[0].first, "Calib.NoPerson");
            // The fallback text says that no person was detected and the calibration was
            // cancelled.
            EXPECT_EQ(hud->toasts[0].second, "未检测到人，校准已取消");
            // A cancel also has to clear the counters. Absence time carried over would let the
            // next round cancel after less than 0.5 s without a person.
            EXPECT_EQ(manager->currentTime, 0.0f);
            EXPECT_EQ(manager->lastCalibrationSecond, -1);
            EXPECT_EQ(manager->_calibrationNoPersonSec, 0.0f);
        } else {
            EXPECT_TRUE(hud->toasts.empty());
        }
        while (manager->CalibrationState() != Phase::Idle) Frame(true);
    }
}

TEST_F(CalibrationTest, OneLongFrameWithoutAPersonDoesNotCancel) {
    Press();
    while (manager->currentTime > 2.0f) Frame(true);
    // Just under 2 s are left, so this frame ends with about 1 s to go and the countdown still
    // running. Counted in full, 1 s of absence would pass the 0.5 s limit and cancel.
    Frame(false, 1.0);  // counts as 0.1 s of absence
    EXPECT_TRUE(manager->updateTime);
    EXPECT_EQ(manager->CalibrationState(), Phase::CountingDown);
    EXPECT_NEAR(manager->_calibrationNoPersonSec, 0.1f, 1e-6f);
    while (manager->updateTime) Frame(false);
    // Starting from 0.1 s, another 0.4 s of short frames reaches the limit while time is still
    // left, so the round ends in a cancel and not in done.
    EXPECT_EQ(manager->CalibrationState(), Phase::Idle);
    EXPECT_EQ(hud->toasts.size(), 1u);
}

// The long frame adds at most 0.1 s of absence, too little for the 0.5 s limit. The cancel must
// therefore come from a check of the person at the moment the countdown reaches zero.
TEST_F(CalibrationTest, APersonLostInTheZeroFrameCancelsInsteadOfCalibrating) {
    Press();
    while (manager->currentTime > 0.3f) Frame(true);
    // Makes sure the countdown has not run out yet, so that the next frame is the one that crosses
    // zero.
    ASSERT_GT(manager->currentTime, 0.0f);
    Frame(false, 0.3);  // past the router's 0.25 s timeout, and past zero
    EXPECT_EQ(events.back(), Event(0, 0));
    EXPECT_EQ(hud->toasts.size(), 1u);
    EXPECT_EQ(Calibrated(), "");
}

TEST_F(CalibrationTest, PressingAgainCancelsAndPressingInDoneRestarts) {
    Press();
    for (int i = 0; i < 30; ++i) Frame(true);
    // Called directly, not through Press(), so pressTime stays that of the running countdown. A
    // cancel by the button shows no toast, unlike one for a missing person.
    manager->calibrate();
    EXPECT_EQ(events.back(), Event(0, 0));
    EXPECT_FALSE(manager->updateTime);
    EXPECT_EQ(manager->currentTime, 0.0f);
    EXPECT_TRUE(hud->toasts.empty());
    for (int i = 0; i < 30; ++i) Frame(true);
    EXPECT_EQ(events.back(), Event(0, 0));  // nothing more happened

    Press();
    while (manager->CalibrationState() != Phase::Done) Frame(true);
    Frame(true);
    Press();  // during Done: a new countdown; the pending return to idle is dropped
    EXPECT_EQ(events.back(), Event(1, 6));
    const std::size_t restart = events.size();
    // Longer than the 2 s that done lasts, so a return to idle left over from the previous round
    // would have struck by now.
    for (int i = 0; i < 75; ++i) Frame(true);  // 2.5 s
    EXPECT_EQ(manager->CalibrationState(), Phase::CountingDown);
    const std::vector<Event> after(events.begin() + static_cast<std::ptrdiff_t>(restart), events.end());
    // Count 5 comes in the first frame, 4 after 1 s and 3 after 2 s; 2 would need 3 s. The (1, 6)
    // of the press lies before `restart` and is not in the slice.
    EXPECT_EQ(after, (std::vector<Event>{{1, 5}, {1, 4}, {1, 3}}));
}

TEST_F(CalibrationTest, MissingRequiredSolversAreReportedAndTheOthersCalibrated) {
    // Only the manager's references are cleared. The solvers stay in the scene and in the fixture,
    // so Calibrated() can still show that these two were left alone.
    manager->krf = nullptr;
    manager->ar = nullptr;
    engine::LogCapture log;
    Press();
    while (manager->CalibrationState() != Phase::Done) Frame(true);
    // The messages say that the named field is not wired in the scene. The count below also fixes
    // that each is reported once per countdown, not once per frame.
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[TolvaneManager] krf 未在场景中连线。"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[TolvaneManager] ar 未在场景中连线。"));
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 2u);
    EXPECT_EQ(Calibrated(), "krb spine store head");
}

// The second call repeats both values and raises nothing; the third keeps the phase but changes
// the seconds, which is enough to raise.
TEST_F(CalibrationTest, SetCalibrationRaisesOnlyOnAChange) {
    manager->SetCalibration(Phase::Done, 0);
    manager->SetCalibration(Phase::Done, 0);
    manager->SetCalibration(Phase::Done, 3);
    EXPECT_EQ(events, (std::vector<Event>{{2, 0}, {2, 3}}));
}

class ModeSwitchTest : public apptest::ManagerTest {};

// The last case sets a mode that is already on and still expects an event, unlike SetCalibration.
// The switch changes the record in memory only, so no settings file may appear.
TEST_F(ModeSwitchTest, FullBodyRaisesTheModeAndLeavesTheFileAlone) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    std::vector<bool> raised;
    m->BodyModeChanged.Add([&raised](bool on) { raised.push_back(on); });
    const struct {
        int before;
        bool value;
        int after;
    } cases[] = {{0, true, 1}, {1, false, 0}, {1, true, 1}};
    for (const auto& c : cases) {
        m->ipSettings->fullbody = c.before;
        m->SetFullBody(c.value);
        EXPECT_EQ(m->ipSettings->fullbody, c.after);
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised.back(), c.value);
    }
    EXPECT_EQ(raised.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

// 0.125 and 0.375 are exact in binary, so they are true ties: 12.5 hundredths goes down to 12 and
// 37.5 goes up to 38. Rounding halves away from zero would store 0.13 for the first.
TEST_F(ModeSwitchTest, DebouncedSaveRoundsHalvesToEvenAfterHalfASecond) {
    const struct {
        float value;
        float stored;
    } cases[] = {{0.125f, 0.12f}, {0.375f, 0.38f}, {0.994f, 0.99f}, {1.0f, 1.0f}};
    for (const auto& c : cases) {
        // Each case gets a world and a clock of its own, so no coroutine of an earlier case can
        // write during this one.
        engine::World local;
        WriteSettings(TolvaneManagerIPSettings{});
        auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        m->StartCoroutine(m->DebouncedSave(c.value));
        const double start = local.clock().timeAsDouble();
        // Half a second is exactly 16 of these frames. The loop runs 15 of them, and the single
        // step after the first check is the one that must write.
        constexpr double dt = 1.0 / 32.0;
        while (local.clock().timeAsDouble() - start < 0.5 - dt) local.Step(dt);
        EXPECT_EQ(ReadSettings().strength, 1.0f) << c.value << ": written early";
        local.Step(dt);
        EXPECT_EQ(m->ipSettings->strength, c.stored) << c.value;
        EXPECT_EQ(ReadSettings().strength, c.stored) << c.value;
    }
}

TEST_F(ModeSwitchTest, FaceRigSwitchReachesTheTracker) {
    TolvaneManagerIPSettings saved;
    saved.qeshFaceCap = 1;
    WriteSettings(saved);
    TolvaneManager* m = AddManager();
    world.Step(1.0 / 30.0);
    ASSERT_NE(android::NativeHolisticTracker::Current(), nullptr);
    EXPECT_TRUE(android::NativeHolisticTracker::Current()->faceRigEnabled());

    m->SetQeshFaceCap(false);
    EXPECT_EQ(m->ipSettings->qeshFaceCap, 0);
    EXPECT_FALSE(android::NativeHolisticTracker::Current()->faceRigEnabled());
    // The record is changed behind the setter's back, so only the push can carry the value to the
    // tracker. With no record at all, as below, the push switches the face rig off.
    m->ipSettings->qeshFaceCap = 1;
    m->PushQeshFaceCapToNative();
    EXPECT_TRUE(android::NativeHolisticTracker::Current()->faceRigEnabled());
    m->ipSettings.reset();
    m->PushQeshFaceCapToNative();
    EXPECT_FALSE(android::NativeHolisticTracker::Current()->faceRigEnabled());
}

TEST_F(ModeSwitchTest, AFailingFaceRigSwitchIsLoggedAndTheStartGoesOn) {
    // The script is static and has to be set before the frame in which the manager starts. It
    // would outlive this test, hence the reset at the end, which the non-fatal checks in between
    // cannot skip.
    android::NativeHolisticTracker::DefaultScript().throws[android::TrackerMember::setFaceRigEnabled] = "boom";
    TolvaneManagerIPSettings saved;
    saved.flipped = 0;
    WriteSettings(saved);
    TolvaneManager* m = AddManager();
    engine::LogCapture log;
    world.Step(1.0 / 30.0);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "face-rig switch failed"));
    EXPECT_FALSE(m->isHorizontallyFlipped);  // a later step ran
    android::NativeHolisticTracker::ResetForTests();
}

TEST_F(ModeSwitchTest, BodySensitivityRetunesTheBankWithoutChangingTheRecord) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    engine::LogCapture log;
    m->SetSensitivity(2);  // no bank: nothing to do
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
    auto* bank = GameObject::Create("robotKRB")->AddComponent<Tolvane::FilterManager>();
    bank->init(5);
    Tolvane::FilterManager reference;  // the noise a bank built for sensitivity 1 has
    reference.init(1);
    // Guards the comparison below: if sensitivities 5 and 1 gave the same noise, equality
    // afterwards would prove nothing.
    ASSERT_NE(bank->upperbodyR, reference.upperbodyR);
    m->SetSensitivity(1);
    EXPECT_EQ(bank->upperbodyR, reference.upperbodyR);
    EXPECT_EQ(m->ipSettings->sensitivity, 5);
}

// The missing legacy face is reported, yet the call goes on to the face store, which the manager
// was not given and has to find in the scene.
TEST_F(ModeSwitchTest, FaceSensitivityNeedsTheLegacyFaceAndReachesTheStore) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    auto* store = GameObject::Create("robot")->AddComponent<Tolvane::FaceCapResult>();
    engine::LogCapture log;
    m->SetSensitivityFace(5);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[TolvaneManager] krf 未在场景中连线。"));
    EXPECT_EQ(store->sensitivity(), 5);
}

}  // namespace

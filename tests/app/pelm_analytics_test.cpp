// Per-run analytics event: exactly one "session" event at 60 s, pause or quit (whichever first), its body
// in key order with the device facts, the tracker samples (start result, error, average pose rate,
// configuration summary), the silent login with the remembered account, and the chip name.
// Time is the World's manual clock in steps of 1/64 s, so every time sum is exact.
#include "app/pelm_analytics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/android/build.hpp"
#include "platform/android/holistic_feed.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/backend/game_backend.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_stats.hpp"

namespace {

namespace fs = std::filesystem;
using backend::EventBody;
using backend::EventValue;
using engine::Application;
using engine::LogLevel;
using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeHolisticStats;

// A power of two adds up without rounding: 60 s is exactly 3840 steps and 2.515625 s is exactly
// 161, so tests can name the very frame in which something is due.
constexpr double kFrame = 1.0 / 64.0;

// The order is part of the check, since the lists are compared as vectors. "trigger" comes last,
// and the entries from the tracker's configuration summary come after it, so the list's size is
// also the index where those begin.
const std::vector<std::string> kFixedKeys = {
    "platform", "model",  "os",     "soc",        "cores",          "ram_mb",         "gpu",
    "gpu_api",  "screen", "refresh_hz", "app_version", "locale", "tracking_result", "tracking_error",
    "avg_fps",  "fps_samples", "uptime_s", "trigger",
};

std::vector<std::string> Keys(const EventBody& body) {
    std::vector<std::string> keys;
    for (const auto& f : body) keys.push_back(f.key);
    return keys;
}

// An absent key yields a readable placeholder, so the comparison fails with a message instead of
// dereferencing null. The result refers into `body`, which must outlive its use; a temporary body
// is fine within a single expression.
const EventValue& At(const EventBody& body, const char* key) {
    const EventValue* v = backend::Find(body, key);
    static const EventValue kMissing = std::string("<missing>");
    return v ? *v : kMissing;
}

// A feed that never has a frame, so the tracker publishes nothing and the test owns the rate figures.
class SilentFeed : public android::HolisticFeed {
public:
    bool FillFrame(const android::FeedRequest&, std::span<std::byte>, android::PreviewImage&) override { return false; }
};

// Runs before the tracking controller and plays the tracker's pose rate: the k-th second (k = 1..n)
// shows rates[k-1]; afterwards the rate is 0. The figures are touched (fresh) only while `fresh`.
class RateDriver : public engine::Component {
public:
    std::vector<float> rates;
    bool fresh = true;
    int executionOrder() const override { return -1000; }
    void Update() override {
        const double t = engine::Time::unscaledTimeAsDouble();
        // Rounding up makes second k cover the times above k-1 up to and including k: 1.0 shows
        // rates[0] and 1.015625 already shows rates[1]. A sample taken on the whole second
        // therefore reads that second's rate. At time 0 k is 0, and the `k >= 1` test keeps the
        // unsigned index from wrapping.
        const auto k = static_cast<std::size_t>(std::ceil(t));
        NativeHolisticStats::PoseFps = (k >= 1 && k <= rates.size()) ? rates[k - 1] : 0.0f;
        // The rate is written even when the figures are not touched, so a stale case still shows a
        // non-zero rate and can only be turned down for its age.
        if (fresh) NativeHolisticStats::Touch();
    }
};

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    // The world goes first, so its components are gone before the client that was registered as
    // the current backend; the statics are cleared last.
    void TearDown() override {
        world.reset();
        client.reset();
        ResetAll();
    }

    // These classes keep their state in statics, which would otherwise carry over from one test,
    // or one table row, to the next. The camera permission granted by StartTracker and the Build
    // fields set by the chip tests are examples.
    static void ResetAll() {
        Application::ResetForTests();
        backend::ResetForTests();
        PelmAnalytics::ResetForTests();
        NativeHolisticStats::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::Permission::ResetForTests();
        android::Build::ResetForTests();
    }

    // A new process, as far as the analytics can tell.
    void Fresh() {
        // The old world is destroyed before the services are reset, and the new one is made only
        // once the client is registered. `driver` points into the old world until StartTracker
        // sets it again, and the captured log is kept, so a test that needs an empty log clears it
        // itself.
        world.reset();
        ResetAll();
        client = std::make_unique<backend::InMemoryGameBackend>();
        client->AddAccount("ada", "ada@example.com", "secret-1");
        backend::GameBackend::SetCurrent(client.get());
        world = std::make_unique<engine::World>();
    }

    // The login stays queued until DeliverAll answers it. It counts as one Login request, which
    // tests that count requests must allow for. A failed ASSERT here leaves only this helper, not
    // the calling test.
    void LogIn() {
        client->LoginWithEmail("ada@example.com", "secret-1", {}, {});
        client->DeliverAll();
        ASSERT_TRUE(client->IsLoggedIn());
    }
    void RememberAccount(const std::string& user, const std::string& pass) {
        std::map<std::string, std::string> stored = {{"savedUsername", user}, {"savedPass", pass}};
        // The reader outlives this call, so it holds its own copy of the map. Unknown keys read as
        // empty text, the same as an account that was never stored.
        PelmAnalytics::SetCredentialReader([stored](std::string_view key) {
            auto it = stored.find(std::string(key));
            return it == stored.end() ? std::string() : it->second;
        });
    }
    // Stops on the first frame at or after `seconds`, and takes no step when that time has already
    // passed. It reads unscaled time, so a changed time scale does not alter the number of frames.
    void RunUntil(double seconds) {
        while (engine::Time::unscaledTimeAsDouble() < seconds) world->Step(kFrame);
    }
    // A started tracking controller (stand-in tracker) and the rate driver.
    NativeHolisticController* StartTracker(std::vector<float> rates, int startResult = 0,
                                           std::optional<std::string> lastError = std::nullopt,
                                           std::optional<std::string> summary = std::nullopt) {
        // The script and the camera permission must be in place before the controller is added,
        // because the tracker is started within AddComponent: IsStarted is checked straight
        // afterwards with no frame in between. That check also runs for negative start results, so
        // it tells that the start was carried out, not that the tracker succeeded.
        auto& script = android::NativeHolisticTracker::DefaultScript();
        script.feed = &feed;
        script.startResult = startResult;
        script.lastError = std::move(lastError);
        script.configSummary = std::move(summary);
        driver = engine::GameObject::Create("Rates")->AddComponent<RateDriver>();
        driver->rates = std::move(rates);
        android::Permission::SetGranted(android::Permission::Camera, true);
        auto* c = engine::GameObject::Create("NativeHolisticController")->AddComponent<NativeHolisticController>();
        EXPECT_TRUE(c->IsStarted());
        return c;
    }
    // Compares the stored events and the write requests separately, so a second write that failed
    // would show up too. With no event it returns an empty body, because ASSERT cannot be used in
    // a function that returns a value and front() needs an element. The reference points into
    // `client` and ends with the next Fresh.
    const EventBody& OnlyEvent() {
        EXPECT_EQ(client->events().size(), 1u);
        EXPECT_EQ(client->requestCount(backend::InMemoryGameBackend::Request::PlayerEvent), 1);
        static const EventBody kNone;
        return client->events().empty() ? kNone : client->events().front().body;
    }

    engine::LogCapture log;
    // Declared before `world`, so it is destroyed after it: the tracker script holds only a
    // pointer to this feed.
    SilentFeed feed;
    RateDriver* driver = nullptr;
    std::unique_ptr<backend::InMemoryGameBackend> client;
    std::unique_ptr<engine::World> world;
};

// ---- triggers: one event per process ----

TEST_F(AnalyticsTest, ExactlyOneSessionEventAtTheFirstTrigger) {
    struct Case {
        const char* name;
        double eventAt;           // seconds; 0: no pause or quit, only the timer
        bool quit;                // quit instead of pause
        const char* trigger;
        std::int32_t uptime;
    };
    // The two half-second rows belong together: 10.5 becomes 10 and 11.5 becomes 12. Rounding
    // halves up would give 11 for the first, and cutting off the fraction would give 11 for the
    // second, so only rounding to even passes both.
    const Case cases[] = {
        {"timer", 0.0, false, "timer", 60},
        {"pause at 10 s", 10.0, false, "pause", 10},
        {"pause at 10.5 s rounds to even", 10.5, false, "pause", 10},
        {"pause at 11.5 s rounds to even", 11.5, false, "pause", 12},
        {"quit at 20 s", 20.0, true, "quit", 20},
        {"pause after the timer sends nothing", 61.0, false, "timer", 60},
    };
    for (const Case& c : cases) {
        // The event goes out once per process, so without a fresh start every row after the first
        // would find it already sent.
        Fresh();
        LogIn();
        PelmAnalytics::Arm();
        PelmAnalytics::Arm();  // later calls do nothing
        std::vector<PelmAnalytics::Runner*> runners;
        // The second Arm must not have added another runner, which would bring a second timer.
        engine::Object::FindObjectsOfType(runners);
        EXPECT_EQ(runners.size(), 1u) << c.name;

        if (c.eventAt > 0.0) {
            RunUntil(c.eventAt);
            if (c.quit) {
                world->Quit();
            } else {
                world->Pause(true);
                world->Pause(false);
            }
        }
        // For the pause and quit rows the timer's moment comes after their event, which shows that
        // an earlier trigger also cancels the timer.
        RunUntil(70.0);  // the 60 s mark passes in every case
        world->Quit();   // and a quit at the end never adds a second event
        // One more frame, so that an event wrongly caused by the quit has a chance to appear
        // before the count.
        world->Step(kFrame);

        const EventBody& body = OnlyEvent();
        EXPECT_EQ(Keys(body), kFixedKeys) << c.name;
        EXPECT_EQ(At(body, "trigger"), EventValue(std::string(c.trigger))) << c.name;
        EXPECT_EQ(At(body, "uptime_s"), EventValue(c.uptime)) << c.name;
        EXPECT_TRUE(log.Contains(LogLevel::Info, "[Analytics] session event sent")) << c.name;
    }
}

TEST_F(AnalyticsTest, TimerAndUptimeUseUnscaledTime) {
    LogIn();
    // At a quarter of normal speed, 60 s of unscaled time is only 15 s of scaled time. A timer on
    // scaled time would still be waiting at the check, and a scaled uptime would read 15.
    world->clock().SetTimeScale(0.25f);
    PelmAnalytics::Arm();
    RunUntil(59.0);
    EXPECT_FALSE(PelmAnalytics::sent());
    // Stops on the frame that stands at exactly 60.0, so the timer has to fire when the limit is
    // reached, not in the frame after it.
    RunUntil(60.0);
    EXPECT_EQ(At(OnlyEvent(), "uptime_s"), EventValue(std::int32_t{60}));
}

TEST_F(AnalyticsTest, RunnerIsKeptAcrossSceneLoads) {
    LogIn();
    world->sceneManager().RegisterScene("Pelm_NEW", [] { engine::GameObject::Create("TolvaneManager"); });
    PelmAnalytics::Arm();
    RunUntil(5.0);
    // The load happens with the timer running. Had the runner been removed with the old scene,
    // nothing would be left to send the event at 60 s.
    world->sceneManager().LoadScene("Pelm_NEW");
    RunUntil(61.0);
    EXPECT_NE(engine::GameObject::Find("PelmAnalytics"), nullptr);
    EXPECT_EQ(At(OnlyEvent(), "trigger"), EventValue(std::string("timer")));
}

// ---- body ----

TEST_F(AnalyticsTest, BodyCarriesTheDeviceFactsInKeyOrder) {
    // The facts are given distinct values, so two swapped entries would show. Nobody logs in here:
    // Build only assembles the body and needs neither a session nor an event.
    engine::SystemInfo::Facts facts;
    facts.deviceModel = "Pixel 8";
    facts.operatingSystem = "Android OS 14 / API-34";
    facts.processorCount = 8;
    facts.systemMemorySize = 7680;
    facts.graphicsDeviceName = "Mali-G715";
    facts.graphicsDeviceType = "Vulkan";
    facts.refreshRateNumerator = 120;
    facts.refreshRateDenominator = 1;
    engine::SystemInfo::SetFacts(facts);
    engine::Screen::SetResolution(2400, 1080);
    Application::SetVersion("2.3.1");
    Application::SetSystemLanguage(engine::SystemLanguage::ChineseSimplified);
    android::Build::SetFields({34, "Google", "Tensor G3", "zuma"});

    PelmAnalytics::Arm();
    RunUntil(3.0);
    // Compared whole, so order, values and value types all count: avg_fps is a floating value even
    // when zero, while fps_samples is an integer. The chip name joins maker and model because the
    // Build level, 34, is high enough for those fields to be used.
    const EventBody expected = {
        {"platform", std::string("android")},
        {"model", std::string("Pixel 8")},
        {"os", std::string("Android OS 14 / API-34")},
        {"soc", std::string("Google Tensor G3")},
        {"cores", 8},
        {"ram_mb", 7680},
        {"gpu", std::string("Mali-G715")},
        {"gpu_api", std::string("Vulkan")},
        {"screen", std::string("2400x1080")},
        {"refresh_hz", 120},
        {"app_version", std::string("2.3.1")},
        {"locale", std::string("ChineseSimplified")},
        {"tracking_result", std::string("")},  // no tracker sampled: start values
        {"tracking_error", std::string("")},
        {"avg_fps", 0.0},
        {"fps_samples", 0},
        {"uptime_s", 3},
        {"trigger", std::string("quit")},
    };
    EXPECT_EQ(PelmAnalytics::Build("quit"), expected);
}

TEST_F(AnalyticsTest, RefreshRateRoundsHalfToEven) {
    struct Case {
        int numerator, denominator;
        std::int32_t hz;
    };
    // 60000/1001 is about 59.94 and gives 60. The halves go to the even neighbour: 119.5 and 120.5
    // both give 120, and 121.5 gives 122. A zero denominator gives 0 instead of a division.
    const Case cases[] = {{60, 1, 60}, {60000, 1001, 60}, {239, 2, 120}, {241, 2, 120}, {243, 2, 122}, {90, 0, 0}};
    for (const Case& c : cases) {
        engine::SystemInfo::Facts facts;
        facts.refreshRateNumerator = c.numerator;
        facts.refreshRateDenominator = c.denominator;
        engine::SystemInfo::SetFacts(facts);
        EXPECT_EQ(At(PelmAnalytics::Build("timer"), "refresh_hz"), EventValue(c.hz)) << c.numerator << "/" << c.denominator;
    }
}

// ---- tracker samples ----

TEST_F(AnalyticsTest, AveragePoseRateOverFreshSamples) {
    struct Case {
        const char* name;
        std::vector<float> rates;
        bool fresh;
        double avg;
        std::int32_t samples;
    };
    // The average is rounded to one decimal: 29.96 and 30.0 average 29.98, which becomes 30.0.
    // 30.25 and 30.75 are exact in binary, so they are true ties and go to the even digit, 30.2
    // and 30.8. A zero rate is left out of the sum and of the count: 0 and 24 give 24.0 over one
    // sample, not 12.0 over two.
    const Case cases[] = {
        {"29.96 and 30.0 give 30.0", {29.96f, 30.0f}, true, 30.0, 2},
        {"30.25 rounds to even", {30.25f}, true, 30.2, 1},
        {"30.75 rounds to even", {30.75f}, true, 30.8, 1},
        {"a zero rate is not a sample", {0.0f, 24.0f}, true, 24.0, 1},
        {"stale figures are not samples", {30.0f, 30.0f}, false, 0.0, 0},
        {"no rates at all", {}, true, 0.0, 0},
    };
    for (const Case& c : cases) {
        Fresh();
        LogIn();
        PelmAnalytics::Arm();
        StartTracker(c.rates);
        // Set before the first frame is stepped, so a stale case never has a touched figure.
        driver->fresh = c.fresh;
        // Runs well past the last listed rate. The driver then shows 0, so the remaining seconds
        // must leave the average and the count unchanged.
        RunUntil(10.0);
        world->Quit();
        const EventBody& body = OnlyEvent();
        EXPECT_EQ(At(body, "avg_fps"), EventValue(c.avg)) << c.name;
        EXPECT_EQ(At(body, "fps_samples"), EventValue(c.samples)) << c.name;
    }
}

TEST_F(AnalyticsTest, StartResultAndErrorText) {
    struct Case {
        int startResult;
        std::optional<std::string> trackerError;
        const char* result;
        const char* error;
    };
    // The tracker's code is reported by name. A failed start without an error text gives an empty
    // text, not a missing key.
    const Case cases[] = {
        {0, std::string("stale text"), "Ok", ""},  // the error is reported only for a failed start
        {-3, std::string("model file missing"), "ModelMissing", "model file missing"},
        {-4, std::nullopt, "HolisticInitializationFailed", ""},
    };
    for (const Case& c : cases) {
        Fresh();
        LogIn();
        PelmAnalytics::Arm();
        StartTracker({}, c.startResult, c.trackerError);
        // Two seconds leave room for the first sample at 1 s, which picks up the start result;
        // without a sample both texts would stay empty. The rate list is empty, so the result must
        // be taken even when there is no pose rate to count.
        RunUntil(2.0);
        world->Quit();
        const EventBody& body = OnlyEvent();
        EXPECT_EQ(At(body, "tracking_result"), EventValue(std::string(c.result))) << c.result;
        EXPECT_EQ(At(body, "tracking_error"), EventValue(std::string(c.error))) << c.result;
    }
}

TEST_F(AnalyticsTest, SamplesAtMostOncePerSecondAndOnlyWhileArmed) {
    // The tracker runs before Arm, with usable rates from the start, so the zero count that
    // follows can only come from not being armed. Four rates keep the driver above zero up to 4 s,
    // beyond the last moment at which a sample could fall due.
    StartTracker({30.0f, 30.0f, 30.0f, 30.0f});
    RunUntil(1.5);
    EXPECT_EQ(PelmAnalytics::fpsSamples(), 0) << "not armed yet";
    PelmAnalytics::Arm();
    world->Step(kFrame);  // 1.515625: a second since the last sample time (start value 0) has passed
    EXPECT_EQ(PelmAnalytics::fpsSamples(), 1);
    // Only 0.984375 s have passed since the sample at 1.515625. One frame later the gap is exactly
    // one second, and that is enough for the next sample.
    RunUntil(2.5);
    EXPECT_EQ(PelmAnalytics::fpsSamples(), 1);
    RunUntil(2.515625);
    EXPECT_EQ(PelmAnalytics::fpsSamples(), 2);
    world->Pause(true);  // sent: sampling stops
    // A third sample would fall due at 3.515625, where the driver still shows 30, so an unchanged
    // count means that sampling has ended.
    RunUntil(4.0);
    EXPECT_EQ(PelmAnalytics::fpsSamples(), 2);
}

TEST_F(AnalyticsTest, ConfigurationSummaryItemsFollowTheFixedKeys) {
    struct Case {
        const char* summary;
        EventBody tail;                                 // entries after "trigger"
        std::optional<backend::EventField> replaced;    // a fixed key that took a new value in place
    };
    // In the first row "model" is a fixed key and changes in place, "threads" becomes a new
    // integer entry, and "gpu" has no '=' and adds nothing. In the second, an empty key and an
    // empty item are skipped, "b" loses its blanks and becomes a number, and "c" splits at its
    // first '='. 2147483648 is one above the largest 32-bit integer, so it stays text. "a" keeps
    // the first place, taken by its empty value, and ends with the later "z".
    const Case cases[] = {
        {"model=full;threads=4;gpu", {{"threads", 4}}, backend::EventField{"model", std::string("full")}},
        {"=x;a=;b= 7 ;c=1=2;d=2147483648;e=-5;;a=z",
         {{"a", std::string("z")}, {"b", 7}, {"c", std::string("1=2")}, {"d", std::string("2147483648")}, {"e", -5}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        Fresh();
        LogIn();
        PelmAnalytics::Arm();
        StartTracker({30.0f}, 0, std::nullopt, std::string(c.summary));
        RunUntil(3.0);
        world->Quit();
        const EventBody& body = OnlyEvent();
        // An ASSERT, because the slices below step past the fixed keys and need a body at least
        // that long.
        ASSERT_EQ(body.size(), kFixedKeys.size() + c.tail.size()) << c.summary;
        EXPECT_EQ(EventBody(body.begin() + static_cast<long>(kFixedKeys.size()), body.end()), c.tail) << c.summary;
        const std::vector<std::string> keys = Keys(body);
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<long>(kFixedKeys.size())), kFixedKeys)
            << c.summary;
        if (c.replaced) {
            EXPECT_EQ(At(body, c.replaced->key.c_str()), c.replaced->value) << c.summary;
        }
    }
}

// ---- session and delivery ----

TEST_F(AnalyticsTest, SilentLoginWithTheRememberedAccount) {
    struct Case {
        const char* name;
        const char* user;
        const char* pass;
        bool failWrite;
        bool eventWritten;
        const char* log;  // a log line that must appear
        LogLevel level;
    };
    // The rows follow the event through each outcome: no usable account, a login that succeeds, a
    // login that is refused, and a login that succeeds but whose write fails. Only the second of
    // these leaves an event in the backend.
    const Case cases[] = {
        {"no remembered account: dropped", "", "", false, false, "session event dropped", LogLevel::Info},
        {"password missing: dropped", "ada@example.com", "", false, false, "session event dropped", LogLevel::Info},
        {"login in flight: parked, written on success", "ada@example.com", "secret-1", false, true,
         "[Analytics] session event sent", LogLevel::Info},
        {"login fails: parked body dropped", "ada@example.com", "wrong-pass", false, false,
         "[Analytics] silent login failed: Invalid email address or password", LogLevel::Info},
        {"write fails: warning", "ada@example.com", "secret-1", true, false, "[Analytics] session event failed: boom",
         LogLevel::Warning},
    };
    for (const Case& c : cases) {
        Fresh();
        // The capture belongs to the fixture and survives Fresh. Without clearing it, a line from
        // an earlier row, such as the one about a dropped event, could satisfy a later one.
        log.Clear();
        RememberAccount(c.user, c.pass);
        if (c.failWrite) client->FailNext(backend::InMemoryGameBackend::Request::PlayerEvent, {5000, "boom"});
        // Both parts are needed: an address without a password must not start a login.
        const bool remembered = std::string(c.user).size() > 0 && std::string(c.pass).size() > 0;
        PelmAnalytics::Arm();
        // Arm itself starts the login, so it is in flight before any frame has run.
        EXPECT_EQ(PelmAnalytics::loginInFlight(), remembered) << c.name;
        world->Quit();  // in the same frame: the login has not answered yet
        // With a login under way the body is kept until the answer comes; without one it is
        // dropped at once, so nothing is pending.
        EXPECT_EQ(PelmAnalytics::hasPendingBody(), remembered) << c.name;
        // Login and event write are two requests, the second made only after the first is
        // answered, so several frames are allowed for both.
        for (int i = 0; i < 4; ++i) world->Step(kFrame);

        EXPECT_FALSE(PelmAnalytics::loginInFlight()) << c.name;
        EXPECT_FALSE(PelmAnalytics::hasPendingBody()) << c.name;
        // A refused login still counts as one request, which also shows that it is not tried
        // again.
        EXPECT_EQ(client->requestCount(backend::InMemoryGameBackend::Request::Login), remembered ? 1 : 0) << c.name;
        EXPECT_EQ(client->events().size(), c.eventWritten ? 1u : 0u) << c.name;
        EXPECT_TRUE(log.Contains(c.level, c.log)) << c.name;
        if (c.eventWritten) {
            EXPECT_EQ(At(client->events()[0].body, "trigger"), EventValue(std::string("quit"))) << c.name;
        }
        // Looks through each captured line, whatever its level, for the stored password's text.
        for (const auto& e : log.entries()) EXPECT_EQ(e.message.find("secret-1"), std::string::npos) << c.name;
    }
}

TEST_F(AnalyticsTest, NoSilentLoginWhenAlreadyLoggedIn) {
    LogIn();
    RememberAccount("ada@example.com", "secret-1");
    PelmAnalytics::Arm();
    // The remembered account is valid here, so only the existing session can be what holds the
    // login back.
    EXPECT_FALSE(PelmAnalytics::loginInFlight());
    EXPECT_EQ(client->requestCount(backend::InMemoryGameBackend::Request::Login), 1);  // only LogIn's
}

// ---- chip name ----

TEST_F(AnalyticsTest, SocNameFromTheBuildFields) {
    struct Case {
        const char* name;
        engine::RuntimePlatform platform;
        android::Build::Fields fields;
        bool readFails;
        const char* soc;
    };
    // The name is taken from the first source that has one: maker and model, the model alone when
    // the maker is empty or "unknown", the hardware name, and last the processor type. Level 31 is
    // the lowest row that uses maker and model; at level 30 they are ignored although filled in,
    // giving "mt6789". A failed read and a platform other than Android both go straight to "CPU
    // X".
    const Case cases[] = {
        {"maker and model", engine::RuntimePlatform::Android, {31, "Qualcomm", "SM8550", "qcom"}, false, "Qualcomm SM8550"},
        {"unknown maker", engine::RuntimePlatform::Android, {33, "unknown", "SM8550", "qcom"}, false, "SM8550"},
        {"empty maker", engine::RuntimePlatform::Android, {33, "", "SM8550", "qcom"}, false, "SM8550"},
        {"unknown model: hardware", engine::RuntimePlatform::Android, {33, "Qualcomm", "unknown", "qcom"}, false, "qcom"},
        {"empty model: hardware", engine::RuntimePlatform::Android, {33, "Qualcomm", "", "qcom"}, false, "qcom"},
        {"level 30: hardware", engine::RuntimePlatform::Android, {30, "Qualcomm", "SM8550", "mt6789"}, false, "mt6789"},
        {"no hardware: processor", engine::RuntimePlatform::Android, {30, "", "", ""}, false, "CPU X"},
        {"read fails: processor", engine::RuntimePlatform::Android, {33, "Qualcomm", "SM8550", "qcom"}, true, "CPU X"},
        {"not Android: processor", engine::RuntimePlatform::LinuxPlayer, {33, "Qualcomm", "SM8550", "qcom"}, false, "CPU X"},
    };
    for (const Case& c : cases) {
        engine::SystemInfo::Facts facts;
        facts.processorType = "CPU X";
        engine::SystemInfo::SetFacts(facts);
        Application::SetPlatform(c.platform);
        android::Build::SetFields(c.fields);
        // Set in each round, with nullopt clearing it, because the rows share one process state
        // and a failure would otherwise carry into the next row.
        android::Build::SetReadFailure(c.readFails ? std::optional<std::string>("no build class") : std::nullopt);
        EXPECT_EQ(PelmAnalytics::SocName(), c.soc) << c.name;
    }
}

// ---- device facts from the host ----

TEST_F(AnalyticsTest, DeviceFactsReadFromTheHost) {
    struct Case {
        const char* name;
        const char* cpuinfo;  // null: no file
        const char* meminfo;
        const char* processor;
        int memoryMb;
    };
    // Memory is given in kB and reported in MB by dividing by 1024: 8388608 gives 8192 and 2048000
    // gives 2000. With several processors listed the first "model name" counts, and a file without
    // one falls back to "Hardware". With neither file present, the built-in processor name and
    // memory size remain.
    const Case cases[] = {
        {"x86", "processor\t: 0\nmodel name\t: Test CPU 9000\n\nprocessor\t: 1\nmodel name\t: Other\n",
         "MemTotal:        8388608 kB\nMemFree: 1 kB\n", "Test CPU 9000", 8192},
        {"arm board", "processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: Board X\n", "MemTotal: 2048000 kB\n", "Board X", 2000},
        {"nothing readable", nullptr, nullptr, "ARM64 FP ASIMD AES", 4096},
    };
    for (const Case& c : cases) {
        // Returns to the built-in facts, so the last row sees those defaults and not what the row
        // before it read.
        engine::SystemInfo::ResetForTests();
        const fs::path dir = fs::path(testing::TempDir()) / "analytics_proc";
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the refresh reads it.
        if (c.cpuinfo) std::ofstream(dir / "cpuinfo") << c.cpuinfo;
        if (c.meminfo) std::ofstream(dir / "meminfo") << c.meminfo;
        engine::SystemInfo::RefreshDeviceFromHost(dir.string());
        EXPECT_EQ(engine::SystemInfo::processorType(), c.processor) << c.name;
        EXPECT_EQ(engine::SystemInfo::systemMemorySize(), c.memoryMb) << c.name;
        EXPECT_GE(engine::SystemInfo::processorCount(), 1) << c.name;
        // Neither file names the operating system, so the test asks only that the built-in default
        // was replaced.
        EXPECT_NE(engine::SystemInfo::operatingSystem(), engine::SystemInfo::Facts{}.operatingSystem) << c.name;
        fs::remove_all(dir);
    }
}

}  // namespace

/*
 * Collects one session event (device facts, tracking outcome, average frame rate) and hands it to
 * the backend once. Arm starts the clock, creates the Runner object and tries a silent login;
 * SampleTracking then gathers figures until the Runner's timer, pause or quit callback calls Send.
 * Send builds the body and writes it, parks it while a login is in flight, or drops it. All of
 * this works on one shared state reached through S(), and samples count only between Arm and Send.
 */
#include "app/pelm_analytics.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "app/secure_player_prefs.hpp"
#include "platform/android/build.hpp"
#include "platform/android/java.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_stats.hpp"

using Pelm::NativeHolistic::NativeHolisticAndroid;
using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeHolisticStats;
using Pelm::NativeHolistic::NativeStartResult;

namespace {

// The flags armed and sent only go from false to true; ResetForTests alone takes them back, by
// replacing the whole state.
struct AnalyticsState {
    bool armed = false;
    bool sent = false;
    bool loginInFlight = false;
    float armedAt = 0.0f;
    float lastSampleAt = 0.0f;
    double fpsSum = 0.0;
    std::int32_t fpsSamples = 0;
    std::string trackingResult;
    std::string trackingError;
    std::string configSummary;
    // Holds a body built while the login was still in flight. The login reply empties it: success
    // writes the body, failure discards it.
    std::optional<backend::EventBody> pending;

    // The start result the name was last made for, so a steady result costs no allocation.
    std::optional<NativeStartResult> resultOfName;
    int sampleCalls = 0;
    const NativeHolisticController* lastController = nullptr;
    // Bumped by ResetForTests: replies to requests of an earlier generation are ignored.
    int generation = 0;
};

AnalyticsState& S() {
    static AnalyticsState state;
    return state;
}

PelmAnalytics::CredentialReader& Reader() {
    static PelmAnalytics::CredentialReader reader;
    return reader;
}

// An installed reader replaces the stored preferences entirely; an empty answer from it does not
// fall back to them.
std::string ReadCredential(std::string_view key) {
    if (Reader()) return Reader()(key);
    return SecurePlayerPrefs::GetString(key, "");
}

std::int32_t RoundToInt32(double v) {
    const double r = engine::Mathf::RoundHalfEven(v, 0);
    // The negated comparison also catches NaN, which compares false with everything and so becomes
    // the minimum. Both bounds must be checked before the cast, because casting an out-of-range
    // double to an integer is undefined.
    if (!(r >= static_cast<double>(std::numeric_limits<std::int32_t>::min()))) return std::numeric_limits<std::int32_t>::min();
    if (r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// Whole-text int32 parse: optional blanks around, optional sign, decimal digits, within range.
std::optional<std::int32_t> ParseInt32(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
    const std::string core = text.substr(begin, end - begin);
    std::size_t digits = (core[0] == '+' || core[0] == '-') ? 1 : 0;
    // A sign with no digits after it is not a number.
    if (digits >= core.size()) return std::nullopt;
    for (std::size_t i = digits; i < core.size(); ++i)
        if (core[i] < '0' || core[i] > '9') return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good value. The separate range check catches numbers such as 2147483648,
    // which fit a long long but not an int32.
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(core.c_str(), &stop, 10);
    if (errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Splits the summary at ';' and each item at its first '='. For example, "a=1;b=x=y;=3;c" adds a
// as the integer 1 and b as the text "x=y"; "=3" has no key and "c" has no '=', so both are
// skipped. An empty summary adds nothing.
void AddConfigSummary(backend::EventBody& body, const std::string& summary) {
    std::size_t start = 0;
    while (start <= summary.size()) {
        std::size_t stop = summary.find(';', start);
        if (stop == std::string::npos) stop = summary.size();
        const std::string item = summary.substr(start, stop - start);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos && eq >= 1) {
            const std::string value = item.substr(eq + 1);
            if (std::optional<std::int32_t> n = ParseInt32(value)) backend::Put(body, item.substr(0, eq), *n);
            else backend::Put(body, item.substr(0, eq), value);
        }
        start = stop + 1;
    }
}

}  // namespace

// ---- Runner ----

void PelmAnalytics::Runner::Update() {
    if (S().sent) return;
    if (engine::Time::unscaledTime() - S().armedAt >= SendAfterSeconds) Send("timer");
}

// Android may kill a paused app without a quit callback, so the pause is treated as a possible
// last chance to send. Resuming does nothing.
void PelmAnalytics::Runner::OnApplicationPause(bool paused) {
    if (paused && !S().sent) Send("pause");
}

void PelmAnalytics::Runner::OnApplicationQuit() {
    if (!S().sent) Send("quit");
}

// ---- PelmAnalytics ----

void PelmAnalytics::Arm() {
    AnalyticsState& s = S();
    if (s.armed) return;
    s.armed = true;
    // Set before the Runner exists, because its Update measures the send delay from this value.
    s.armedAt = engine::Time::unscaledTime();
    if (engine::GameObject* go = engine::GameObject::Create(ObjectName)) {
        engine::Object::DontDestroyOnLoad(go);
        go->AddComponent<Runner>();
    }
    EnsureSession();
}

// Calls are counted and the controller remembered even when unarmed or already sent; everything
// after that is limited to one pass per SampleIntervalSeconds.
void PelmAnalytics::SampleTracking(const NativeHolisticController& controller) {
    AnalyticsState& s = S();
    ++s.sampleCalls;
    s.lastController = &controller;
    if (!s.armed || s.sent) return;
    const float now = engine::Time::unscaledTime();
    if (now - s.lastSampleAt < SampleIntervalSeconds) return;
    s.lastSampleAt = now;

    const NativeStartResult result = controller.StartResult();
    if (s.resultOfName != result) {
        s.trackingResult = Pelm::NativeHolistic::ToString(result);
        s.resultOfName = result;
    }
    // The error text follows the latest sampled result, so a start that fails and later succeeds
    // is reported without an error.
    if (result != NativeStartResult::Ok) {
        if (s.trackingError != controller.LastError()) s.trackingError = controller.LastError();
    } else if (!s.trackingError.empty()) {
        s.trackingError.clear();
    }

    if (NativeHolisticStats::IsFresh() && NativeHolisticStats::PoseFps > 0.0f) {
        s.fpsSum += static_cast<double>(NativeHolisticStats::PoseFps);
        ++s.fpsSamples;
        // Fetched with the first counted frame-rate sample and retried on later ones while still
        // empty. A session with no such sample therefore reports no configuration items.
        if (s.configSummary.empty()) s.configSummary = NativeHolisticAndroid::GetConfigSummary();
    }
}

void PelmAnalytics::Send(std::string_view trigger) {
    AnalyticsState& s = S();
    // Set before the outcome is known: a dropped or failed event is not tried again. Send does not
    // test the flag itself, so callers must, as the Runner's callbacks do.
    s.sent = true;
    backend::EventBody body = Build(trigger);
    if (backend::GameBackend::Current().IsLoggedIn()) {
        Write(body);
    } else if (s.loginInFlight) {
        s.pending = std::move(body);
    } else {
        engine::Log::Info("[Analytics] backend client is not logged in; session event dropped");
    }
}

backend::EventBody PelmAnalytics::Build(std::string_view trigger) {
    const AnalyticsState& s = S();
    using engine::SystemInfo;
    backend::EventBody body;
    body.reserve(24);
    backend::Put(body, "platform", std::string("android"));
    backend::Put(body, "model", SystemInfo::deviceModel());
    backend::Put(body, "os", SystemInfo::operatingSystem());
    backend::Put(body, "soc", SocName());
    backend::Put(body, "cores", static_cast<std::int32_t>(SystemInfo::processorCount()));
    backend::Put(body, "ram_mb", static_cast<std::int32_t>(SystemInfo::systemMemorySize()));
    backend::Put(body, "gpu", SystemInfo::graphicsDeviceName());
    backend::Put(body, "gpu_api", SystemInfo::graphicsDeviceType());
    backend::Put(body, "screen", std::to_string(engine::Screen::width()) + "x" + std::to_string(engine::Screen::height()));
    backend::Put(body, "refresh_hz", RoundToInt32(SystemInfo::refreshRateHz()));
    backend::Put(body, "app_version", engine::Application::version());
    backend::Put(body, "locale", engine::SystemLanguageName(engine::Application::systemLanguage()));
    backend::Put(body, "tracking_result", s.trackingResult);
    backend::Put(body, "tracking_error", s.trackingError);
    // The sample check avoids dividing by zero. Samples of 59, 60 and 60 sum to 179 and give 59.7;
    // fps_samples tells a real average from the 0.0 used for no samples.
    const double avg = s.fpsSamples > 0 ? engine::Mathf::RoundHalfEven(s.fpsSum / s.fpsSamples, 1) : 0.0;
    backend::Put(body, "avg_fps", avg);
    backend::Put(body, "fps_samples", s.fpsSamples);
    // Counted from Arm, not from process start: armed at 5.0 and sent at 65.4 gives 60.
    backend::Put(body, "uptime_s", RoundToInt32(static_cast<double>(engine::Time::unscaledTime() - s.armedAt)));
    backend::Put(body, "trigger", std::string(trigger));
    AddConfigSummary(body, s.configSummary);
    return body;
}

void PelmAnalytics::Write(const backend::EventBody& body) {
    const int generation = S().generation;
    backend::GameBackend::Current().WritePlayerEvent(
        EventName, body,
        [generation] {
            if (generation == S().generation) engine::Log::Info("[Analytics] session event sent");
        },
        [generation](const backend::BackendError& error) {
            if (generation == S().generation) engine::Log::Warning("[Analytics] session event failed: " + error.message);
        });
}

// Does nothing when already logged in, when a login is running, or when either credential is
// missing. In the last case loginInFlight stays false, so Send will not park a body for a reply
// that never comes.
void PelmAnalytics::EnsureSession() {
    AnalyticsState& s = S();
    backend::GameBackend& client = backend::GameBackend::Current();
    if (client.IsLoggedIn() || s.loginInFlight) return;
    const std::string user = ReadCredential(SavedUsernameKey);
    const std::string pass = ReadCredential(SavedPasswordKey);
    if (user.empty() || pass.empty()) return;
    // Raised before the request, so that a reply arriving during the call would clear it rather
    // than be overwritten.
    s.loginInFlight = true;
    const int generation = s.generation;
    client.LoginWithEmail(
        user, pass,
        [generation] {
            AnalyticsState& st = S();
            if (generation != st.generation) return;
            st.loginInFlight = false;
            if (st.pending) {
                backend::EventBody body = std::move(*st.pending);
                // Moving from the body leaves the optional engaged, so it must be reset explicitly
                // or hasPendingBody would still report true.
                st.pending.reset();
                Write(body);
            }
        },
        [generation](const backend::BackendError& error) {
            AnalyticsState& st = S();
            if (generation != st.generation) return;
            st.loginInFlight = false;
            st.pending.reset();
            engine::Log::Info("[Analytics] silent login failed: " + error.message);
        });
}

// Tries the most specific name first: maker and model, model alone, the hardware name, then the
// engine's processor text.
std::string PelmAnalytics::SocName() {
    if (engine::Application::platform() == engine::RuntimePlatform::Android) {
        try {
            // The SOC fields exist only from API level 31, and Android fills them with "unknown"
            // when it has no value.
            if (android::Build::SDK_INT() >= 31) {
                const std::string model = android::Build::SOC_MODEL();
                if (!model.empty() && model != "unknown") {
                    const std::string maker = android::Build::SOC_MANUFACTURER();
                    if (maker.empty() || maker == "unknown") return model;
                    return maker + " " + model;
                }
            }
            std::string hardware = android::Build::HARDWARE();
            if (!hardware.empty()) return hardware;
        } catch (const android::JavaException&) {
            // Unreadable build information: fall through to the engine's processor text.
        }
    }
    return engine::SystemInfo::processorType();
}

bool PelmAnalytics::armed() { return S().armed; }
bool PelmAnalytics::sent() { return S().sent; }
bool PelmAnalytics::loginInFlight() { return S().loginInFlight; }
bool PelmAnalytics::hasPendingBody() { return S().pending.has_value(); }
int PelmAnalytics::fpsSamples() { return S().fpsSamples; }
int PelmAnalytics::sampleCount() { return S().sampleCalls; }
const NativeHolisticController* PelmAnalytics::lastController() { return S().lastController; }

void PelmAnalytics::SetCredentialReader(CredentialReader reader) { Reader() = std::move(reader); }

void PelmAnalytics::ResetForTests() {
    // Read before the state is replaced, since the fresh state starts again at generation 0 and
    // could then match a callback still outstanding.
    const int next = S().generation + 1;
    S() = AnalyticsState{};
    S().generation = next;
    Reader() = nullptr;
}

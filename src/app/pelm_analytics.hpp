#pragma once
// The per-run analytics event: exactly one player event "session" per process, sent to the game
// backend 60 s of unscaled time after arming, or earlier when the application pauses or quits.
//
// All state is static (one per process). Arm() (the manager's start) records the unscaled time, creates
// the object "PelmAnalytics" kept across scene loads with a PelmAnalytics::Runner, and makes sure of a
// backend session (EnsureSession). The tracking controller calls SampleTracking in every frame in which
// it is started; at most once per second of unscaled time that records the tracker's start result (and
// its last error text when the result is not Ok) and, when the tracker's figures are fresh and its pose
// rate is above 0, adds the rate to the average and reads the configuration summary once.
//
// Send marks the event sent before anything else, so there is one attempt per process: logged in, the
// body is written; a silent login running, the body waits for it (written on its success, dropped on its
// failure); otherwise the event is dropped with an information log. Nothing is retried or stored.
//
// Body keys, in this order: platform ("android" on every platform), model, os, soc, cores (int32),
// ram_mb (int32), gpu, gpu_api, screen ("<w>x<h>"), refresh_hz (int32, ratio rounded half to even),
// app_version, locale (the engine's language name), tracking_result, tracking_error, avg_fps (float64,
// one decimal, half to even; 0 without samples), fps_samples (int32), uptime_s (int32, half to even),
// trigger ("timer", "pause" or "quit"); then the configuration summary's items: split at ";", an item
// whose first "=" has at least one character before it gives key = the text before and value = the text
// after (int32 when it parses as one, else text), other items are skipped, and a key already in the body
// (a fixed key included) takes the new value in its place.
//
// Logs: "[Analytics] session event sent" (info), "[Analytics] session event failed: <message>"
// (warning), "[Analytics] silent login failed: <message>" (info) and the drop notice (info, prefix
// "[Analytics] "). Main thread only; backend callbacks arrive on the main thread.
#include <functional>
#include <string>
#include <string_view>

#include "platform/backend/game_backend.hpp"
#include "platform/engine/object.hpp"

namespace Pelm::NativeHolistic {
class NativeHolisticController;
}

class PelmAnalytics {
public:
    static constexpr const char* EventName = "session";
    static constexpr const char* ObjectName = "PelmAnalytics";
    static constexpr float SendAfterSeconds = 60.0f;
    static constexpr float SampleIntervalSeconds = 1.0f;
    static constexpr const char* SavedUsernameKey = "savedUsername";
    static constexpr const char* SavedPasswordKey = "savedPass";

    // Sends on the timer, the start of a pause and quit (whichever comes first).
    class Runner : public engine::Component {
    public:
        void Update() override;
        void OnApplicationPause(bool paused) override;
        void OnApplicationQuit() override;
    };

    // Once per process; later calls do nothing.
    static void Arm();
    // The tracking controller's per-frame hook (see the file comment).
    static void SampleTracking(const Pelm::NativeHolistic::NativeHolisticController& controller);
    static void Send(std::string_view trigger);
    static backend::EventBody Build(std::string_view trigger);
    static void Write(const backend::EventBody& body);
    static void EnsureSession();
    // Chip name: on Android at interface level 31 or later, SOC_MODEL when it is neither empty nor
    // "unknown", prefixed with SOC_MANUFACTURER and a blank unless that is empty or "unknown"; else the
    // build's HARDWARE when not empty; else (and when reading the build fails, and off Android) the
    // engine's processor type.
    static std::string SocName();

    // ---- inspection ----
    static bool armed();
    static bool sent();
    static bool loginInFlight();
    static bool hasPendingBody();
    static int fpsSamples();
    // SampleTracking calls so far (every call, sampled or not) and the controller of the last one.
    static int sampleCount();
    static const Pelm::NativeHolistic::NativeHolisticController* lastController();

    // Where the remembered account is read from: key -> stored text ("" when none). Default: the
    // encrypted preferences store. An empty function restores the default.
    using CredentialReader = std::function<std::string(std::string_view key)>;
    static void SetCredentialReader(CredentialReader reader);

    // Back to the start values; callbacks of requests made before are ignored when they arrive.
    static void ResetForTests();
};

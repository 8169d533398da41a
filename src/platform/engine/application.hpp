#pragma once
// Application-wide state: platform identity, folders, frame pacing, quit and URL requests, device facts.
//
// All of it is static, engine style, and main-thread only. The "requests" (Quit, OpenURL) are recorded,
// not acted on: the host's main loop polls quitRequested(), and tests read what was asked for.
// The desktop host runs the phone's Android code paths, so the default platform is Android.
// Application::ResetForTests() restores every services area to its defaults (see there).
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/event.hpp"

namespace engine {

enum class RuntimePlatform {
    Android,
    IPhonePlayer,   // iOS
    LinuxPlayer,
    WindowsPlayer,
    OSXPlayer,
    LinuxEditor,
    WindowsEditor,
    OSXEditor,
};

// The engine's language list; SystemLanguageName gives the enumerator's name ("ChineseSimplified").
enum class SystemLanguage {
    Afrikaans, Arabic, Basque, Belarusian, Bulgarian, Catalan, Chinese, Czech, Danish, Dutch, English,
    Estonian, Faroese, Finnish, French, German, Greek, Hebrew, Hungarian, Icelandic, Indonesian, Italian,
    Japanese, Korean, Latvian, Lithuanian, Norwegian, Polish, Portuguese, Romanian, Russian, SerboCroatian,
    Slovak, Slovenian, Spanish, Swedish, Thai, Turkish, Ukrainian, Vietnamese, ChineseSimplified,
    ChineseTraditional, Unknown,
};
// Enumerator name; a value outside the enum gives its number as text.
std::string SystemLanguageName(SystemLanguage language);
// Maps a POSIX locale ("ja_JP.UTF-8", "zh_TW", "pt-BR", "C") to a language; Unknown when not recognised.
// Chinese: zh_TW / zh_HK / zh_MO / zh_Hant give ChineseTraditional, any other zh ChineseSimplified.
SystemLanguage SystemLanguageFromLocale(std::string_view locale);

class Application {
public:
    static RuntimePlatform platform();            // default Android
    static void SetPlatform(RuntimePlatform platform);
    static bool isMobilePlatform();               // Android or IPhonePlayer
    static bool isEditor();                       // the *Editor platforms
    static SystemLanguage systemLanguage();       // default English
    static void SetSystemLanguage(SystemLanguage language);
    static std::string version();                 // default "0.1.0"
    static void SetVersion(std::string version);

    // Writable data folder. Default: $XDG_DATA_HOME/tolvane when XDG_DATA_HOME is set and absolute,
    // else $HOME/.local/share/tolvane, else ./tolvane-data. Read from the environment at first use
    // (and again after ResetForTests). Not created here; writers create what they need.
    static std::string persistentDataPath();
    static void SetPersistentDataPath(std::string path);  // empty restores the default
    // Read-only shipped assets. Default: $TOLVANE_ASSET_DIR when set and non-empty, else the source
    // tree's assets folder compiled into the library.
    static std::string streamingAssetsPath();
    static void SetStreamingAssetsPath(std::string path);  // empty restores the default

    // Frames per second the main loop aims for; -1 (the default) or any value <= 0 means unlimited.
    static int targetFrameRate();
    static void SetTargetFrameRate(int framesPerSecond);

    // Records the request (the latest exit code wins); the host's loop ends the run when it sees it.
    static void Quit(int exitCode = 0);
    static bool quitRequested();
    static int quitExitCode();

    // Raised once when the application quits, after OnApplicationQuit reached the components (the World
    // raises it). ResetForTests removes every handler.
    static Event<>& quitting();

    // Records the address, in call order; nothing is opened.
    static void OpenURL(std::string url);
    static const std::vector<std::string>& openedUrls();

    // Restores defaults in every services area: Application, QualitySettings, SystemInfo, Screen, Input,
    // Debug's development flag and PlayerPrefs (forgets what it loaded, so the next use reads the file
    // again; nothing is written or deleted). The Log and debug-line sinks are left alone, so a capture
    // that is alive keeps capturing.
    static void ResetForTests();
    // Only this area's own values.
    static void ResetApplicationForTests();
};

class QualitySettings {
public:
    // 0: no vertical sync (targetFrameRate paces); 1..4: present every nth vertical blank. Default 1.
    // Values are clamped to [0, 4].
    static int vSyncCount();
    static void SetVSyncCount(int count);
    static void ResetForTests();
};

enum class BatteryStatus { Unknown = 0, Charging = 1, Discharging = 2, NotCharging = 3, Full = 4 };

// Device facts, for analytics and platform branches. Plain settable values; defaults are fixed (not read
// from the host) so tests see the same values everywhere. RefreshFromHost fills what the machine tells.
class SystemInfo {
public:
    struct Facts {
        std::string deviceModel = "Tolvane Desktop";
        std::string deviceName = "tolvane";
        std::string deviceUniqueIdentifier = "00000000000000000000000000000000";
        std::string operatingSystem = "Android OS 13 / API-33";
        int processorCount = 4;
        std::string processorType = "ARM64 FP ASIMD AES";
        int systemMemorySize = 4096;     // MB
        std::string graphicsDeviceName = "Software Renderer";
        std::string graphicsDeviceType = "OpenGLES3";
        int graphicsMemorySize = 1024;   // MB
        float batteryLevel = -1.0f;      // 0..1; -1 when unknown
        BatteryStatus batteryStatus = BatteryStatus::Unknown;
        // The display's current refresh rate as a ratio (Hz = numerator / denominator, e.g. 60000 / 1001).
        // A denominator of 0 means unknown.
        int refreshRateNumerator = 60;
        int refreshRateDenominator = 1;
    };

    static const Facts& facts();
    static void SetFacts(Facts facts);

    static const std::string& deviceModel() { return facts().deviceModel; }
    static const std::string& deviceName() { return facts().deviceName; }
    static const std::string& deviceUniqueIdentifier() { return facts().deviceUniqueIdentifier; }
    static const std::string& operatingSystem() { return facts().operatingSystem; }
    static int processorCount() { return facts().processorCount; }
    static const std::string& processorType() { return facts().processorType; }
    static int systemMemorySize() { return facts().systemMemorySize; }
    static const std::string& graphicsDeviceName() { return facts().graphicsDeviceName; }
    static const std::string& graphicsDeviceType() { return facts().graphicsDeviceType; }
    static int graphicsMemorySize() { return facts().graphicsMemorySize; }
    static float batteryLevel() { return facts().batteryLevel; }
    static BatteryStatus batteryStatus() { return facts().batteryStatus; }
    static int refreshRateNumerator() { return facts().refreshRateNumerator; }
    static int refreshRateDenominator() { return facts().refreshRateDenominator; }
    // numerator / denominator in Hz; 0 when the denominator is 0.
    static double refreshRateHz();

    // Reads the battery from a power-supply folder laid out like Linux sysfs: the first entry (by name)
    // whose "type" is "Battery" gives "capacity" (percent, clamped to 0..100, stored as 0..1) and "status"
    // ("Charging", "Discharging", "Not charging", "Full"; anything else Unknown). No battery, or an
    // unreadable capacity: level -1 and status Unknown. Returns true when a battery level was read.
    static bool RefreshBatteryFromHost(const std::string& powerSupplyDir = "/sys/class/power_supply");
    // Host name, processor count, memory size (from /proc/meminfo) and battery of this machine.
    static void RefreshFromHost();
    // The processor and system facts of this machine, for the analytics event: processorType from the
    // first "model name" line of <procDir>/cpuinfo (else its "Hardware" line), processorCount from the
    // online processors, systemMemorySize from "MemTotal" of <procDir>/meminfo (kB / 1024), and
    // operatingSystem as uname's "<sysname> <release> <machine>". What cannot be read keeps its value.
    // The display facts (refresh ratio) stay fixed: a headless host has no display to ask.
    static void RefreshDeviceFromHost(const std::string& procDir = "/proc");

    static void ResetForTests();
};

}  // namespace engine

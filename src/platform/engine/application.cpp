/*
 * Holds the process-wide application, quality and device facts behind static accessors. Setters
 * overwrite the stored values, while the host refreshes read Linux system files and system calls
 * and replace what they manage to read. Data and asset paths are worked out at first read and then
 * kept. Quit and OpenURL just record the request for others to inspect. The state sits in
 * function-local statics without locking, so callers have to keep access to one thread at a time.
 */
#include "platform/engine/application.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/engine/debug.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/screen.hpp"

#ifndef TOLVANE_SOURCE_ASSET_DIR
// Used when the build defines no asset directory; being relative, it depends on the working
// directory.
#define TOLVANE_SOURCE_ASSET_DIR "assets"
#endif

namespace engine {
namespace {

// These members are reset together by assigning a fresh object, so a new field needs a default
// initialiser to take part in the reset.
struct ApplicationState {
    RuntimePlatform platform = RuntimePlatform::Android;
    SystemLanguage language = SystemLanguage::English;
    std::string version = "0.1.0";
    std::string dataPath;    // empty: default, resolved at the next read
    std::string assetPath;   // empty: default, resolved at the next read
    int targetFrameRate = -1;
    bool quitRequested = false;
    int quitExitCode = 0;
    std::vector<std::string> openedUrls;
};

// A function-local static is built at first use, so initialisers in other translation units can
// call the accessors without depending on link order.
ApplicationState& State() {
    static ApplicationState state;
    return state;
}

int& VSync() {
    static int count = 1;
    return count;
}

SystemInfo::Facts& DeviceFacts() {
    static SystemInfo::Facts facts;
    return facts;
}

// An unset variable and an empty one look the same to the callers, which then take their fallback.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string DefaultDataPath() {
    const std::string xdg = Env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the HOME rule applies; "/data" gives
    // "/data/tolvane".
    if (!xdg.empty() && xdg.front() == '/') return (std::filesystem::path(xdg) / "tolvane").string();
    const std::string home = Env("HOME");
    if (!home.empty()) return (std::filesystem::path(home) / ".local" / "share" / "tolvane").string();
    // Reached when neither variable is usable; the directory is then relative to the working
    // directory.
    return "tolvane-data";
}

std::string DefaultAssetPath() {
    const std::string env = Env("TOLVANE_ASSET_DIR");
    return env.empty() ? std::string(TOLVANE_SOURCE_ASSET_DIR) : env;
}

// Indexed by the numeric value of SystemLanguage, so the names must stay in the enum's order.
constexpr std::array<const char*, 43> kLanguageNames = {
    "Afrikaans", "Arabic", "Basque", "Belarusian", "Bulgarian", "Catalan", "Chinese", "Czech", "Danish",
    "Dutch", "English", "Estonian", "Faroese", "Finnish", "French", "German", "Greek", "Hebrew", "Hungarian",
    "Icelandic", "Indonesian", "Italian", "Japanese", "Korean", "Latvian", "Lithuanian", "Norwegian",
    "Polish", "Portuguese", "Romanian", "Russian", "SerboCroatian", "Slovak", "Slovenian", "Spanish",
    "Swedish", "Thai", "Turkish", "Ukrainian", "Vietnamese", "ChineseSimplified", "ChineseTraditional",
    "Unknown",
};
// Compares the count alone: it catches a missing or extra name but not two names swapped.
static_assert(kLanguageNames.size() == static_cast<std::size_t>(SystemLanguage::Unknown) + 1);

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // base() turns the reverse iterator into the position just after the last non-blank, where the
    // erase starts. Text made of blanks is already empty by now, and this erase does nothing.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// First line of a small text file, trimmed; empty when unreadable.
std::string ReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return Trim(line);
}

}  // namespace

std::string SystemLanguageName(SystemLanguage language) {
    const auto index = static_cast<std::size_t>(language);
    // A negative value becomes a huge index in the cast, so one bounds test covers both ends;
    // values outside the table come back as their number in text.
    if (index < kLanguageNames.size()) return kLanguageNames[index];
    return std::to_string(static_cast<int>(language));
}

SystemLanguage SystemLanguageFromLocale(std::string_view locale) {
    // Drop the codeset and modifier, then split "ll_Script_RR" / "ll-RR" into lower-case tokens.
    locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
    // "pt_BR.UTF-8" becomes "pt" and "br", the part from the dot having been cut off above.
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // The "<=" lets an empty locale through once, giving one empty token, so tokens.front() below
    // is valid for any input.
    while (start <= locale.size()) {
        const std::size_t end = std::min(locale.find_first_of("_-", start), locale.size());
        tokens.push_back(Lower(locale.substr(start, end - start)));
        start = end + 1;
    }
    const std::string& lang = tokens.front();
    // Chinese needs the script or region as well as the language. The script "hans" is tested
    // first, so "zh_Hans_HK" is simplified although "hk" alone means traditional; "zh" or "zh_CN"
    // falls through to simplified.
    if (lang == "zh") {
        const auto has = [&](const char* t) { return std::find(tokens.begin() + 1, tokens.end(), t) != tokens.end(); };
        if (has("hans")) return SystemLanguage::ChineseSimplified;
        if (has("hant") || has("tw") || has("hk") || has("mo")) return SystemLanguage::ChineseTraditional;
        return SystemLanguage::ChineseSimplified;
    }
    struct Code {
        const char* code;
        SystemLanguage language;
    };
    // Several codes may map to one language: "iw" and "in" are the older codes for Hebrew and
    // Indonesian, and "nb" and "nn" count as Norwegian.
    static constexpr Code kCodes[] = {
        {"af", SystemLanguage::Afrikaans},  {"ar", SystemLanguage::Arabic},     {"eu", SystemLanguage::Basque},
        {"be", SystemLanguage::Belarusian}, {"bg", SystemLanguage::Bulgarian},  {"ca", SystemLanguage::Catalan},
        {"cs", SystemLanguage::Czech},      {"da", SystemLanguage::Danish},     {"nl", SystemLanguage::Dutch},
        {"en", SystemLanguage::English},    {"et", SystemLanguage::Estonian},   {"fo", SystemLanguage::Faroese},
        {"fi", SystemLanguage::Finnish},    {"fr", SystemLanguage::French},     {"de", SystemLanguage::German},
        {"el", SystemLanguage::Greek},      {"he", SystemLanguage::Hebrew},     {"iw", SystemLanguage::Hebrew},
        {"hu", SystemLanguage::Hungarian},  {"is", SystemLanguage::Icelandic},  {"id", SystemLanguage::Indonesian},
        {"in", SystemLanguage::Indonesian}, {"it", SystemLanguage::Italian},    {"ja", SystemLanguage::Japanese},
        {"ko", SystemLanguage::Korean},     {"lv", SystemLanguage::Latvian},    {"lt", SystemLanguage::Lithuanian},
        {"no", SystemLanguage::Norwegian},  {"nb", SystemLanguage::Norwegian},  {"nn", SystemLanguage::Norwegian},
        {"pl", SystemLanguage::Polish},     {"pt", SystemLanguage::Portuguese}, {"ro", SystemLanguage::Romanian},
        {"ru", SystemLanguage::Russian},    {"sr", SystemLanguage::SerboCroatian}, {"hr", SystemLanguage::SerboCroatian},
        {"bs", SystemLanguage::SerboCroatian}, {"sh", SystemLanguage::SerboCroatian}, {"sk", SystemLanguage::Slovak},
        {"sl", SystemLanguage::Slovenian},  {"es", SystemLanguage::Spanish},    {"sv", SystemLanguage::Swedish},
        {"th", SystemLanguage::Thai},       {"tr", SystemLanguage::Turkish},    {"uk", SystemLanguage::Ukrainian},
        {"vi", SystemLanguage::Vietnamese},
    };
    for (const Code& c : kCodes) {
        if (lang == c.code) return c.language;
    }
    // Also the result for an empty locale and for "C" or "POSIX", which match no code.
    return SystemLanguage::Unknown;
}

// ---- Application

RuntimePlatform Application::platform() { return State().platform; }
// Changes what the platform queries report; nothing else in the state is adjusted to match.
void Application::SetPlatform(RuntimePlatform platform) { State().platform = platform; }

bool Application::isMobilePlatform() {
    const RuntimePlatform p = State().platform;
    return p == RuntimePlatform::Android || p == RuntimePlatform::IPhonePlayer;
}

bool Application::isEditor() {
    const RuntimePlatform p = State().platform;
    return p == RuntimePlatform::LinuxEditor || p == RuntimePlatform::WindowsEditor || p == RuntimePlatform::OSXEditor;
}

SystemLanguage Application::systemLanguage() { return State().language; }
void Application::SetSystemLanguage(SystemLanguage language) { State().language = language; }
std::string Application::version() { return State().version; }
void Application::SetVersion(std::string version) { State().version = std::move(version); }

std::string Application::persistentDataPath() {
    std::string& path = State().dataPath;
    // The default is stored once resolved, so later changes to the environment have no effect
    // until the path is set to empty again.
    if (path.empty()) path = DefaultDataPath();
    return path;
}
// An empty path brings back the default at the next read. The directory is neither created nor
// checked here.
void Application::SetPersistentDataPath(std::string path) { State().dataPath = std::move(path); }

std::string Application::streamingAssetsPath() {
    std::string& path = State().assetPath;
    if (path.empty()) path = DefaultAssetPath();
    return path;
}
void Application::SetStreamingAssetsPath(std::string path) { State().assetPath = std::move(path); }

int Application::targetFrameRate() { return State().targetFrameRate; }
// Stored as given, without a range check; the initial value is -1.
void Application::SetTargetFrameRate(int framesPerSecond) { State().targetFrameRate = framesPerSecond; }

// Returns to the caller and does not raise quitting(); the main loop has to poll quitRequested().
// If called again, the later exit code replaces the earlier one.
void Application::Quit(int exitCode) {
    State().quitRequested = true;
    State().quitExitCode = exitCode;
}
bool Application::quitRequested() { return State().quitRequested; }
int Application::quitExitCode() { return State().quitExitCode; }

// Kept outside ApplicationState, so replacing that state does not touch it and the reset has to
// clear it separately.
Event<>& Application::quitting() {
    static Event<> event;
    return event;
}

// Appends to a list and starts no browser; the list grows until the application state is reset.
void Application::OpenURL(std::string url) { State().openedUrls.push_back(std::move(url)); }
const std::vector<std::string>& Application::openedUrls() { return State().openedUrls; }

void Application::ResetApplicationForTests() {
    State() = ApplicationState{};
    quitting().Clear();
}

// Resets the application state first, then the other engine services, which hold their own state.
void Application::ResetForTests() {
    ResetApplicationForTests();
    QualitySettings::ResetForTests();
    SystemInfo::ResetForTests();
    Screen::ResetForTests();
    Input::ResetForTests();
    Debug::ResetForTests();
    PlayerPrefs::ResetForTests();
}

// ---- QualitySettings

int QualitySettings::vSyncCount() { return VSync(); }
// Values outside 0 to 4 are pulled to the nearer end: 7 becomes 4 and -2 becomes 0.
void QualitySettings::SetVSyncCount(int count) { VSync() = std::clamp(count, 0, 4); }
void QualitySettings::ResetForTests() { VSync() = 1; }

// ---- SystemInfo

const SystemInfo::Facts& SystemInfo::facts() { return DeviceFacts(); }
void SystemInfo::SetFacts(SystemInfo::Facts facts) { DeviceFacts() = std::move(facts); }
void SystemInfo::ResetForTests() { DeviceFacts() = SystemInfo::Facts{}; }

// Takes the charge and status from the first supply whose type is "Battery". Returns true when a
// charge level was read; otherwise the level stays -1 and the status Unknown.
bool SystemInfo::RefreshBatteryFromHost(const std::string& powerSupplyDir) {
    SystemInfo::Facts& f = DeviceFacts();
    // Cleared before the scan so that a battery that has gone away does not leave its last reading
    // behind.
    f.batteryLevel = -1.0f;
    f.batteryStatus = BatteryStatus::Unknown;

    std::error_code ec;
    std::vector<std::filesystem::path> supplies;
    // The error_code overloads keep a missing or unreadable directory from throwing; the loop ends
    // and the supplies found so far are used.
    for (std::filesystem::directory_iterator it(powerSupplyDir, ec), end; !ec && it != end; it.increment(ec)) {
        supplies.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the choice repeatable: BAT0 is tried before
    // BAT1.
    std::sort(supplies.begin(), supplies.end());
    for (const std::filesystem::path& supply : supplies) {
        if (ReadLine(supply / "type") != "Battery") continue;
        const std::string capacity = ReadLine(supply / "capacity");
        char* parsedEnd = nullptr;
        const long percent = std::strtol(capacity.c_str(), &parsedEnd, 10);
        // The whole text must be a number. The empty case needs its own test because strtol then
        // stops at the terminator, just as it does after a full parse.
        if (capacity.empty() || *parsedEnd != '\0') return false;
        // "87" is stored as 0.87; readings above 100 count as 1.
        f.batteryLevel = static_cast<float>(std::clamp(percent, 0L, 100L)) / 100.0f;
        const std::string status = ReadLine(supply / "status");
        // Text that matches none of these leaves the status Unknown, and the call still succeeds
        // because the level is known.
        if (status == "Charging") f.batteryStatus = BatteryStatus::Charging;
        else if (status == "Discharging") f.batteryStatus = BatteryStatus::Discharging;
        else if (status == "Not charging") f.batteryStatus = BatteryStatus::NotCharging;
        else if (status == "Full") f.batteryStatus = BatteryStatus::Full;
        return true;
    }
    return false;
}

// Overwrites a fact when the host gives a usable value and otherwise keeps the earlier one. The
// battery facts differ, as they are cleared before being read.
void SystemInfo::RefreshFromHost() {
    SystemInfo::Facts& f = DeviceFacts();
    std::array<char, 256> host{};
    // Passing one byte less than the zero-filled buffer keeps a terminator at the end even if the
    // name is cut short.
    if (gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') f.deviceName = host.data();
    // hardware_concurrency() may return 0 when the count is not known, which must not replace a
    // real value.
    if (const unsigned cores = std::thread::hardware_concurrency(); cores > 0) f.processorCount = static_cast<int>(cores);
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        // rfind with position 0 can match at the start of the line alone, so it acts as a prefix
        // test.
        if (line.rfind("MemTotal:", 0) != 0) continue;
        // 9 is the length of "MemTotal:"; strtoll skips the blanks after it and stops before the
        // "kB" unit. The later division by 1024 turns 16384000 into 16000 mebibytes.
        const long long kib = std::strtoll(line.c_str() + 9, nullptr, 10);
        if (kib > 0) f.systemMemorySize = static_cast<int>(kib / 1024);
        break;
    }
    RefreshBatteryFromHost();
}

double SystemInfo::refreshRateHz() {
    const SystemInfo::Facts& f = DeviceFacts();
    // A zero denominator means the rate is not known and gives 0; 60000 over 1001 gives about
    // 59.94.
    if (f.refreshRateDenominator == 0) return 0.0;
    return static_cast<double>(f.refreshRateNumerator) / static_cast<double>(f.refreshRateDenominator);
}

// Reads processor, memory and system name; procDir replaces "/proc" for the two files, while the
// core count and system name still come from system calls. A source that fails leaves its fact
// unchanged.
void SystemInfo::RefreshDeviceFromHost(const std::string& procDir) {
    SystemInfo::Facts& f = DeviceFacts();
    const std::filesystem::path proc(procDir);
    // "key<tabs>: value" lines; the first "model name" wins, "Hardware" (ARM boards) is the fallback.
    std::string modelName, hardware;
    std::ifstream cpuinfo(proc / "cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // Splitting at the first colon keeps later colons in the value; lines without one, such as
        // the blank lines between processors, are skipped.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (key == "model name" && modelName.empty()) modelName = value;
        if (key == "Hardware" && hardware.empty()) hardware = value;
    }
    // Chosen after the whole file is read, so "model name" wins even when "Hardware" comes
    // earlier.
    if (!modelName.empty()) f.processorType = modelName;
    else if (!hardware.empty()) f.processorType = hardware;

    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which would otherwise be stored as the count.
    if (online > 0) f.processorCount = static_cast<int>(online);

    std::ifstream meminfo(proc / "meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        const long long kib = std::strtoll(line.c_str() + 9, nullptr, 10);
        if (kib > 0) f.systemMemorySize = static_cast<int>(kib / 1024);
        break;
    }

    struct utsname names {};
    if (uname(&names) == 0) {
        // Joins system, release and machine with blanks, in the form "Linux <release> x86_64".
        f.operatingSystem = std::string(names.sysname) + " " + names.release + " " + names.machine;
    }
}

}  // namespace engine

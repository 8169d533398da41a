#pragma once
// Command line of the `tolvane` host.
#include <optional>
#include <string>
#include <vector>

namespace Tolvane::Host {

enum class InputSource { Native, Python };
enum class BodyMode { Saved, Full, Half };
enum class StartScene { Login, Main };

struct Options {
    std::string dataDir;           // empty: the application's default data folder
    std::optional<long> frames;    // stop after this many frames
    std::optional<double> seconds; // stop after this much real time
    InputSource input = InputSource::Native;
    std::string replayFile;        // feed the native tracker stand-in from a recording
    std::string recordFile;        // write what the native tracker stand-in publishes
    std::string vrmFile;           // press the VRM button once the avatar loader is idle and pick this file
    bool cpuReport = false;        // print the process CPU time per displayed frame when the run ends
    std::string ndiSink;           // NDI on for this run (not saved), its frames written as PNGs into this folder
    BodyMode bodyMode = BodyMode::Saved;  // full or half body for this run (not saved); Saved: the setting
    std::vector<double> switchBodyModeAt;  // run times (seconds, >= 0) at which to switch to the other body mode
    StartScene scene = StartScene::Login;  // the scene the host starts at
    int uiPort = 8420;             // the live UI view on 127.0.0.1:uiPort; 0: off
    // Developer diagnostics switched on for this run ("vis-trace", "keypoints", "filter-probe", "rest-dump",
    // "compare").
    std::vector<std::string> diagnostics;
    bool help = false;
};

struct ParseResult {
    Options options;
    std::string error;  // non-empty: the command line was rejected, with this reason
};

ParseResult ParseOptions(const std::vector<std::string>& args);

// The --help text, one line per option.
const char* HelpText();

}  // namespace Tolvane::Host

/*
 * Turns the command-line arguments into the options one run uses, or into one error message. A
 * single pass walks the arguments left to right, takes each option's value from the argument after
 * it and checks it on the spot, with strict number parsers that accept no trailing text. The first
 * bad argument ends the pass, so the options are only complete when the error is empty. The check
 * that needs two options together, replay against record, waits until the pass is over.
 */
#include "host/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

namespace Tolvane::Host {
namespace {

// Accepts the text only if the whole of it is a decimal number that fits a long. from_chars takes
// no leading space or plus sign, reports empty or overflowing text through ec, and stops at the
// first foreign character: "12x" leaves p on the x, so the result is false although out already
// holds 12.
bool ParseLong(const std::string& s, long& out) {
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
}

bool ParseDouble(const std::string& s, double& out) {
    // strtod converts nothing from empty text and leaves end at its start, which is also its end,
    // so without this test an empty value would pass as 0.
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // Requires the whole text to be used up and the value to be finite: strtod also reads "inf"
    // and "nan", and returns infinity for something like "1e999".
    return end == s.c_str() + s.size() && std::isfinite(out);
}

// Whether two paths name one file: the same file on disk (hard links and symbolic links included), or,
// for a file not made yet, the same place once "." and ".." and linked folders are resolved.
bool SameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // equivalent fails when a file does not exist, which is normal for a recording still to be
    // written, so an error here leads on to the path comparison instead of ending the check.
    if (fs::equivalent(a, b, ec) && !ec) return true;
    // Makes the path absolute first, because weakly_canonical can leave a relative path relative
    // when no part of it exists; "a.rec" and "/work/a.rec" would then differ even when run from
    // /work. The outcome is left in the shared ec.
    auto resolved = [&](const std::string& p) {
        fs::path out = fs::absolute(p, ec);
        if (!ec) out = fs::weakly_canonical(out, ec);
        return out;
    };
    const fs::path ca = resolved(a);
    // Must be tested before the second call, which overwrites ec. A path that cannot be resolved
    // counts as a different file.
    if (ec) return false;
    const fs::path cb = resolved(b);
    return !ec && ca == cb;
}

}  // namespace

// The text is a literal, so the caller has nothing to free. Its defaults, ranges and diagnostics
// names are written out by hand and do not follow the code: a change to an option in ParseOptions
// has to be made here too.
const char* HelpText() {
    return "Usage: tolvane [options]\n"
           "Runs the main scene headless at the application's frame rate until stopped (Ctrl-C).\n"
           "\n"
           "  --data-dir DIR       application data folder (settings, preferences, recordings);\n"
           "                       a shipped template is copied there when it holds no settings\n"
           "  --frames N           stop by itself after N frames\n"
           "  --seconds S          stop by itself after S seconds\n"
           "  --input native|python\n"
           "                       the tracking input: the native tracker stand-in (default) or the\n"
           "                       developer UDP input on 127.0.0.1:5052 (see tolvane-devsender)\n"
           "  --replay FILE        feed the native tracker stand-in from a recording instead of the\n"
           "                       synthetic performer\n"
           "  --record FILE        write what the native tracker stand-in publishes to a recording\n"
           "  --vrm FILE           once the avatar loader is idle after its start, press the VRM button\n"
           "                       and answer the file picker with FILE (shown instead of the default\n"
           "                       avatar and restored at the next start)\n"
           "  --body-mode full|half\n"
           "                       full or half body for this run, without saving it (default: the\n"
           "                       saved setting); full also plays the synthetic performer's full-body\n"
           "                       loop\n"
           "  --switch-body-mode-at S\n"
           "                       at S seconds of run time switch to the other body mode, as the\n"
           "                       settings dialog does (not saved); may be given more than once\n"
           "  --cpu-report         when the run ends, print the process CPU time per displayed frame\n"
           "                       and the frames run, both counted after the first 2 s (start-up)\n"
           "  --ndi-sink DIR       switch NDI video output on for this run (not saved) and, instead of an NDI\n"
           "                       runtime, keep the last 8 sent frames and write them into\n"
           "                       DIR/<start time>/frame_<n>.png at stop and at quit\n"
           "  --scene login|main   the scene to start at (default login: the login screen, where a person\n"
           "                       logs in; main: the main scene at once, for runs with nobody at the screen)\n"
           "  --ui-port PORT       serve the live UI to a browser on http://127.0.0.1:PORT/ (default\n"
           "                       8420; 0: off)\n"
           "  --diagnostics LIST   switch developer diagnostics on for this run, a comma-separated list\n"
           "                       of: vis-trace (the full-body visibility trace, written to\n"
           "                       <data folder>/Diagnostics/orvat_vis_<time>.csv), keypoints (the\n"
           "                       landmark frames, recording from the start, written to <data\n"
           "                       folder>/KeypointRecordings when recording stops or at quit; F11 toggles),\n"
           "                       filter-probe (the filter-tuning probe: records 10 s from 3 s on, full body\n"
           "                       only, table to <data folder>/Diagnostics; F10 starts and stops), rest-dump\n"
           "                       (the avatar's hand and finger rest rotations, appended to <data\n"
           "                       folder>/Diagnostics/RobotRestPose_dump.txt), compare (the synthetic\n"
           "                       performer sends comparison face weights: a second head beside the avatar)\n"
           "  --help               show this text\n";
}

// Expects the arguments without the program name. Given twice, an option keeps its last value,
// except that --switch-body-mode-at and --diagnostics add to their lists. --help only sets a flag
// and the pass goes on, so a bad argument after it still gives an error.
ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as it is, even if it looks like an option or is empty. Moving i
        // here makes the loop skip the value: with "--frames" at 0 and "10" at 1, i becomes 1 and
        // the loop goes on at 2. The reference a stays on the option's name, so later messages can
        // still use it.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                r.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--data-dir") {
            if (!value(o.dataDir)) return r;
            // Run reads an empty folder as "not given" and would quietly use the default data
            // path, so an empty value is refused here.
            if (o.dataDir.empty()) { r.error = "--data-dir needs a folder"; return r; }
        } else if (a == "--frames") {
            if (!value(v)) return r;
            long n = 0;
            if (!ParseLong(v, n) || n <= 0) { r.error = "--frames needs a positive whole number, got \"" + v + "\""; return r; }
            o.frames = n;
        } else if (a == "--seconds") {
            if (!value(v)) return r;
            double s = 0;
            if (!ParseDouble(v, s) || s <= 0) { r.error = "--seconds needs a positive number, got \"" + v + "\""; return r; }
            o.seconds = s;
        } else if (a == "--input") {
            if (!value(v)) return r;
            if (v == "native") o.input = InputSource::Native;
            else if (v == "python") o.input = InputSource::Python;
            else { r.error = "--input must be native or python, got \"" + v + "\""; return r; }
        } else if (a == "--replay") {
            if (!value(o.replayFile)) return r;
        } else if (a == "--record") {
            if (!value(o.recordFile)) return r;
        } else if (a == "--vrm") {
            if (!value(o.vrmFile)) return r;
            if (o.vrmFile.empty()) { r.error = "--vrm needs a file"; return r; }
        } else if (a == "--body-mode") {
            if (!value(v)) return r;
            if (v == "full") o.bodyMode = BodyMode::Full;
            else if (v == "half") o.bodyMode = BodyMode::Half;
            else { r.error = "--body-mode must be full or half, got \"" + v + "\""; return r; }
        } else if (a == "--switch-body-mode-at") {
            if (!value(v)) return r;
            double s = 0;
            // Zero is allowed here, unlike for --seconds: a time that has already passed comes due
            // once the manager is up. The times may be given in any order, since HostBody sorts
            // them.
            if (!ParseDouble(v, s) || s < 0) {
                r.error = "--switch-body-mode-at needs a number of seconds (0 or more), got \"" + v + "\"";
                return r;
            }
            o.switchBodyModeAt.push_back(s);
        } else if (a == "--scene") {
            if (!value(v)) return r;
            if (v == "login") o.scene = StartScene::Login;
            else if (v == "main") o.scene = StartScene::Main;
            else { r.error = "--scene must be login or main, got \"" + v + "\""; return r; }
        } else if (a == "--ui-port") {
            if (!value(v)) return r;
            long port = 0;
            // The range is checked while the port is still a long, so the cast to int below cannot
            // change it. Port 0 passes because Run takes it as no UI server.
            if (!ParseLong(v, port) || port < 0 || port > 65535) {
                r.error = "--ui-port needs a port number from 0 (off) to 65535, got \"" + v + "\"";
                return r;
            }
            o.uiPort = static_cast<int>(port);
        } else if (a == "--diagnostics") {
            if (!value(v)) return r;
            std::size_t start = 0;
            // The <= gives a trailing comma or an empty list one last empty name, which is then
            // refused. For "keypoints,compare" (17 characters) the comma is at 9, the next name
            // starts at 10 and ends at 17, and start becomes 18, which ends the loop.
            while (start <= v.size()) {
                const std::size_t comma = std::min(v.find(',', start), v.size());
                const std::string name = v.substr(start, comma - start);
                // Run matches these names by the same spelling, so a new one is needed both here
                // and there, and in the two texts that list them. Spaces are not trimmed:
                // "keypoints, compare" fails on " compare".
                static constexpr std::string_view kNames[] = {"vis-trace", "keypoints", "filter-probe", "rest-dump",
                                                              "compare"};
                if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) {
                    r.error = "--diagnostics takes a comma-separated list of: vis-trace, keypoints, filter-probe, "
                              "rest-dump, compare, got \"" + v + "\"";
                    return r;
                }
                // Keeps each name once, in the order first given, also across several
                // --diagnostics options.
                if (std::find(o.diagnostics.begin(), o.diagnostics.end(), name) == o.diagnostics.end())
                    o.diagnostics.push_back(name);
                start = comma + 1;
            }
        } else if (a == "--cpu-report") {
            o.cpuReport = true;
        } else if (a == "--ndi-sink") {
            if (!value(o.ndiSink)) return r;
            if (o.ndiSink.empty()) { r.error = "--ndi-sink needs a folder"; return r; }
        } else {
            r.error = "unknown option \"" + a + "\" (see --help)";
            return r;
        }
    }
    // Done after the loop because the two options may come in either order; the recording must not
    // be written over the file being replayed. The disk is only consulted when both are given.
    if (!o.replayFile.empty() && !o.recordFile.empty() && SameFile(o.replayFile, o.recordFile)) {
        r.error = "--replay and --record name the same file";
    }
    return r;
}

}  // namespace Tolvane::Host

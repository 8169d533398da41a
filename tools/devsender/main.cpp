// tolvane-devsender: sends developer tracking datagrams to the app on loopback, as a desktop tracker
// would. Modes:
//   pmp (default)  holistic frames and a chunked JPEG preview for the router's developer source (5052)
//   orv            full-body frames, face topology and a chunked preview for the full-body receiver (5054)
// Stops after --seconds / --frames, at the end of a replay, or on SIGINT / SIGTERM.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "orv_mode.hpp"
#include "pmp_mode.hpp"
#include "platform/net/ip_address.hpp"

namespace {

// Shared between the signal handler, which sets it, and the running mode, which receives it by
// reference from main and polls it.
std::atomic<bool> gStop{false};

// Does nothing but an atomic store, since little else is allowed in a signal handler. The mode
// loops test the flag once per frame before they sleep, so a signal during a sleep takes effect
// after that frame.
void OnSignal(int) { gStop = true; }

const char* kUsage =
    "usage: tolvane-devsender [options]\n"
    "  --mode pmp|orv          pmp: holistic frames to 5052 (default); orv: full-body frames to 5054\n"
    "  --target ADDRESS        loopback IP literal (default 127.0.0.1)\n"
    "  --port N                default 5052 (pmp) or 5054 (orv)\n"
    "  --fps F                 frames per second, 1 to 240 (default 30)\n"
    "  --seconds S             stop after S seconds (default: run until interrupted)\n"
    "  --frames N              pmp: stop after N frames\n"
    "  --preview-every N       one preview per N frames, 0 for none (default 2)\n"
    "  --chunk-bytes N         preview payload bytes per chunk, 256 to 60000 (default 8000)\n"
    "  --quality Q             JPEG quality 1 to 100 (default 70)\n"
    "  --replay FILE           pmp: send a recording instead of the synthetic performer\n"
    "  --loop                  pmp: start the recording again at its end\n"
    "  --protocol 1|2          pmp: frame datagram version (default 2)\n"
    "  --chunk-order forward|reverse|shuffle\n"
    "                          pmp: order of a preview's chunks (default forward)\n"
    "  --help\n";

// Parse looks an option up here before it reads a value. A new option with a value needs an entry
// here and a branch in Parse; without the entry it is reported as unknown.
const std::string kValueOptions[] = {"--mode",          "--target",      "--port",    "--fps",
                                     "--seconds",       "--frames",      "--replay",  "--protocol",
                                     "--preview-every", "--chunk-bytes", "--quality", "--chunk-order"};

// Options common to both modes are written to pmp and orv alike, because --mode may follow them on
// the command line. When error is not empty the other fields may be half filled.
struct Parsed {
    std::string mode = "pmp";
    std::string target = "127.0.0.1";
    // Stays empty until --port is given, as the default depends on the final mode.
    std::optional<long long> port;
    devsender::pmp::PmpModeOptions pmp;
    devsender::orv::OrvModeOptions orv;
    bool help = false;
    std::string error;
};

// Succeeds only if strtod consumed the whole text: "29.97" passes, "30fps" stops at the f and
// fails, and so does an empty string. "nan" passes here, so the caller must check the range.
bool ToNumber(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}
// Base 10 and whole text only, so "0x10" fails at the x. An overflowing number is pinned by
// strtoll to the limit of long long and still counts as a success.
bool ToInteger(const std::string& text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == '\0';
}

Parsed Parse(const std::vector<std::string>& args) {
    Parsed p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves i onto it, so the loop's own increment
        // then skips the value instead of reading it as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                p.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        double number = 0;
        long long integer = 0;
        if (a == "--help" || a == "-h") {
            // Parsing goes on after this, but main looks at help first, so an error in a later
            // argument does not replace the help text.
            p.help = true;
        } else if (a == "--loop") {
            p.pmp.loop = true;
        } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), a) == std::end(kValueOptions)) {
            p.error = "unknown option " + a;
        } else if (!value(v)) {
            return p;
        } else if (a == "--mode") {
            if (v != "pmp" && v != "orv") p.error = "--mode must be pmp or orv";
            p.mode = v;
        } else if (a == "--target") {
            p.target = v;
        } else if (a == "--replay") {
            p.pmp.replayFile = v;
        } else if (a == "--chunk-order") {
            if (v == "forward") p.pmp.chunkOrder = devsender::pmp::ChunkOrder::Forward;
            else if (v == "reverse") p.pmp.chunkOrder = devsender::pmp::ChunkOrder::Reverse;
            else if (v == "shuffle") p.pmp.chunkOrder = devsender::pmp::ChunkOrder::Shuffle;
            else p.error = "--chunk-order must be forward, reverse or shuffle";
        } else if (a == "--fps" || a == "--seconds") {
            // Written as !(number >= 0) rather than number < 0 so that NaN, which fails each
            // comparison, is rejected too.
            if (!ToNumber(v, number) || !(number >= 0)) {
                p.error = a + " needs a number >= 0, got \"" + v + "\"";
            } else if (a == "--fps") {
                p.pmp.fps = p.orv.fps = number;
            } else {
                p.pmp.seconds = p.orv.seconds = number;
            }
        } else if (a == "--port" || a == "--frames" || a == "--preview-every" || a == "--chunk-bytes" ||
                   a == "--quality" || a == "--protocol") {
            if (!ToInteger(v, integer) || integer < 0) {
                p.error = a + " needs a whole number >= 0, got \"" + v + "\"";
            } else if (a == "--port") {
                p.port = integer;
            } else if (a == "--frames") {
                p.pmp.frames = static_cast<long>(integer);
            } else if (a == "--preview-every") {
                p.pmp.previewEvery = p.orv.previewEvery = static_cast<int>(integer);
            } else if (a == "--chunk-bytes") {
                // Capped before the cast so that the value fits an int: 5000000000 becomes
                // 1073741824, which the modes then clamp to 60000.
                p.pmp.chunkBytes = p.orv.chunkBytes = static_cast<int>(std::min<long long>(integer, 1 << 30));
            } else if (a == "--quality") {
                p.pmp.jpegQuality = p.orv.jpegQuality = static_cast<int>(std::min<long long>(integer, 100));
            } else if (integer != 1 && integer != 2) {
                // The only option left in this branch is --protocol, as the conditions above have
                // taken the other five.
                p.error = "--protocol must be 1 or 2";
            } else {
                p.pmp.protocolVersion = static_cast<int>(integer);
            }
        }
        // The first error ends parsing, so a later one cannot overwrite its message.
        if (!p.error.empty()) return p;
    }
    // Chosen after the loop so that "--port" and "--mode" work in either order.
    const long long port = p.port.value_or(p.mode == "orv" ? 5054 : 5052);
    const std::optional<net::Endpoint> endpoint = net::Endpoint::Parse(p.target, port);
    if (!endpoint) {
        p.error = "--target must be an IP literal and --port 0 to 65535, got " + p.target + ":" + std::to_string(port);
    } else {
        p.pmp.target = p.orv.target = *endpoint;
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const Parsed p = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (p.help) {
        std::cout << kUsage;
        return 0;
    }
    if (!p.error.empty()) {
        // Exit code 2 marks a bad command line; the modes themselves return 1 when they fail to
        // run.
        std::cerr << "tolvane-devsender: " << p.error << "\n" << kUsage;
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (p.mode == "orv") return devsender::orv::RunOrvMode(p.orv, gStop, std::cout, std::cerr);
    return devsender::pmp::RunPmpMode(p.pmp, gStop, std::cout, std::cerr);
}

#pragma once
// The `tolvane` host: prepares the data folder, builds the main scene and runs it in real time until
// a limit, SIGINT or SIGTERM ends the run.
#include <string>

#include "host/options.hpp"

namespace Tolvane::Host {

// Copies the shipped template's files into dataDir when it holds no settings file yet; creates the folder.
// Each file goes through "<name>.tmp", flushed and renamed into place, and the settings file goes last,
// so an interrupted copy never leaves a partial settings file and the next start copies again. Files
// already there are kept. Returns false (with a log line) when the folder cannot be made or a file
// cannot be copied.
bool PrepareDataDir(const std::string& dataDir, const std::string& templateDir);

// What one run feeds; only the selected input is fed. The native tracker stand-in plays the recording
// named by --replay; without one, and only with the native input selected, the synthetic performer
// stands before its camera and the body model sees the same performer. With the developer UDP input
// neither the performer nor the body model runs.
struct InputFeeds {
    bool replay = false;
    bool syntheticPerformer = false;  // the tracker stand-in's feed and the body model's
};
InputFeeds SelectInputFeeds(const Options& options);

// Runs the host with parsed options; returns the process exit status.
int Run(const Options& options);

}  // namespace Tolvane::Host

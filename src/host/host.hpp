#pragma once
// The `tolvane` host: prepares the data folder, builds the main scene and runs it in real time until
// a limit, SIGINT or SIGTERM ends the run.
#include <string>

#include "host/options.hpp"

namespace Tolvane::Host {

// Copies the shipped template's files into dataDir when it holds no settings file yet; creates the folder.
// Returns false (with a log line) when the folder cannot be made.
bool PrepareDataDir(const std::string& dataDir, const std::string& templateDir);

// Runs the host with parsed options; returns the process exit status.
int Run(const Options& options);

}  // namespace Tolvane::Host

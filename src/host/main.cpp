/*
 * Hands the arguments after the program name to the parser and exits with 2 on a parse error, even
 * beside --help, with 0 after help, else with Run's status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/options.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Tolvane::Host::ParseResult parsed = Tolvane::Host::ParseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tolvane: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(Tolvane::Host::HelpText(), stdout);
        return 0;
    }
    return Tolvane::Host::Run(parsed.options);
}

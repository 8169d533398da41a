/*
 * Builds the status line from one process-wide list of providers: Register appends an entry, and
 * Compose walks the list, lets each provider fill its entry's text and joins the non-empty ones
 * into the kept line.
 */
#include "app/status_board.hpp"

#include <algorithm>
#include <cstdio>

namespace Tolvane {
namespace {
// Counts up and is not rewound by ResetForTests, so a token from before a reset cannot match a
// later entry.
int nextToken = 1;

std::string& Line() {
    static std::string line;
    return line;
}
}  // namespace

std::vector<StatusBoard::Entry>& StatusBoard::entries() {
    static std::vector<Entry> list;
    return list;
}

int StatusBoard::Register(std::string label, Provider provider) {
    int token = nextToken++;
    entries().push_back({token, std::move(label), std::move(provider), {}});
    return token;
}

void StatusBoard::Unregister(int token) {
    auto& list = entries();
    list.erase(std::remove_if(list.begin(), list.end(), [token](const Entry& e) { return e.token == token; }),
               list.end());
}

const std::string& StatusBoard::Compose(double framesPerSecond) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "fps %.1f", framesPerSecond);
    std::string& line = Line();
    line.assign(buf);
    for (Entry& e : entries()) {
        // Clearing first keeps last second's text from showing when the provider writes nothing.
        e.text.clear();
        if (e.provider) e.provider(e.text);
        if (e.text.empty()) continue;
        line += " | ";
        line += e.label;
        line += ": ";
        line += e.text;
    }
    return line;
}

void StatusBoard::ResetForTests() {
    entries().clear();
    Line().clear();
}

}  // namespace Tolvane

#pragma once
// One-line run status: subsystems register a provider that describes their state in a few words; the
// host prints all of them once a second after the frame rate. Main thread only.
//
// Storage is kept between lines: each provider writes into its own text, which keeps its capacity, and
// the line is composed into one kept string. Once every text has been as long as it gets, composing a
// line allocates nothing (providers must write without allocating too: snprintf into a stack buffer,
// then assign).
#include <functional>
#include <string>
#include <vector>

namespace Tolvane {

class StatusBoard {
public:
    // Writes the provider's text into `out`, which arrives empty; an empty text is left out of the line.
    using Provider = std::function<void(std::string& out)>;

    // Returns a token for Unregister. Providers are listed in registration order.
    static int Register(std::string label, Provider provider);
    static void Unregister(int token);
    // "fps 30.0" followed by " | label: text" for every provider whose text is not empty. The result
    // stays valid until the next Compose, Register or Unregister.
    static const std::string& Compose(double framesPerSecond);
    static void ResetForTests();

private:
    struct Entry {
        int token;
        std::string label;
        Provider provider;
        std::string text;  // the provider's last text, reused
    };
    static std::vector<Entry>& entries();
};

}  // namespace Tolvane

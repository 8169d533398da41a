#pragma once
// One-line run status: subsystems register a provider that describes their state in a few words; the
// host prints all of them once a second after the frame rate. Main thread only.
#include <functional>
#include <string>
#include <vector>

namespace Tolvane {

class StatusBoard {
public:
    using Provider = std::function<std::string()>;

    // Returns a token for Unregister. Providers are listed in registration order.
    static int Register(std::string label, Provider provider);
    static void Unregister(int token);
    // "fps 30.0" followed by " | label: text" for every provider whose text is not empty.
    static std::string Compose(double framesPerSecond);
    static void ResetForTests();

private:
    struct Entry {
        int token;
        std::string label;
        Provider provider;
    };
    static std::vector<Entry>& entries();
};

}  // namespace Tolvane

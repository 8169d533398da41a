// Fuzz target: arbitrary text through the settings file's reader and re-indenter (the file is outside
// input: users edit it by hand). Besides memory safety it checks what the text functions promise:
//  - a text the reader accepts is written back as text that reads to the same record;
//  - re-indenting a valid JSON text (not starting with a quote, where the indenter does not count it)
//    keeps it valid and equal as JSON, so brackets and commas inside strings never break a line.
// Reading fails only by std::runtime_error; anything else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/settings_file.hpp"
#include "platform/engine/application.hpp"

// The target compiles the settings file and the log alone; the data folder is not used by the text
// functions, so the application's folder lookup is given here.
std::string engine::Application::persistentDataPath() { return "."; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    try {
        const TolvaneManagerIPSettings record = Json::Serializer::Deserialize(text);
        const std::string written = Json::Serializer::Serialize(record);
        const std::string readable = Json::Serializer::ToReadable(written);
        if (!nlohmann::json::accept(readable)) std::abort();
        const TolvaneManagerIPSettings again = Json::Serializer::Deserialize(readable);
        if (Json::Serializer::Serialize(again) != written) std::abort();
    } catch (const std::runtime_error&) {
        // an unreadable text
    }

    if (!text.empty() && text.front() != '"' && nlohmann::json::accept(text)) {
        const std::string readable = Json::Serializer::ToReadable(text);
        if (!nlohmann::json::accept(readable)) std::abort();
        if (nlohmann::json::parse(readable) != nlohmann::json::parse(text)) std::abort();
    }
    return 0;
}

/*
 * Serves settable device properties from one shared state. The SDK_INT to MODEL getters go through
 * Read, which throws while a failure message is set; the setters and fields() bypass it, so a test
 * can still change values then.
 */
#include "platform/android/build.hpp"

#include <utility>

#include "platform/android/java.hpp"

namespace android {
namespace {

struct BuildState {
    Build::Fields fields;
    std::string model;
    std::optional<std::string> failure;
};

BuildState& S() {
    static BuildState state;
    return state;
}

const Build::Fields& Read() {
    if (S().failure) throw JavaException(*S().failure);
    return S().fields;
}

}  // namespace

int Build::SDK_INT() { return Read().sdkInt; }
std::string Build::SOC_MANUFACTURER() { return Read().socManufacturer; }
std::string Build::SOC_MODEL() { return Read().socModel; }
std::string Build::HARDWARE() { return Read().hardware; }
std::string Build::MODEL() {
    // Called only for its exception, since the model is stored outside Fields.
    Read();
    return S().model;
}

// Returns a reference to the live state, so a later SetFields shows through it.
const Build::Fields& Build::fields() { return S().fields; }
void Build::SetFields(Fields fields) { S().fields = std::move(fields); }
void Build::SetModel(std::string model) { S().model = std::move(model); }
void Build::SetReadFailure(std::optional<std::string> message) { S().failure = std::move(message); }
void Build::ResetForTests() { S() = BuildState{}; }

}  // namespace android

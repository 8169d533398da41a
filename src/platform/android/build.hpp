#pragma once
// android.os.Build as the application reads it: the interface level, the chip and board names and the model.
//
// Stand-in: plain settable values with fixed defaults (no machine is asked): SDK_INT 33,
// SOC_MANUFACTURER "unknown", SOC_MODEL "unknown", HARDWARE "tolvane", MODEL "". A test can make every read fail
// the way a failing Java call does: each getter then throws android::JavaException with the given
// message. Main thread only.
#include <optional>
#include <string>

namespace android {

class Build {
public:
    struct Fields {
        int sdkInt = 33;                         // Build.VERSION.SDK_INT
        std::string socManufacturer = "unknown";  // Build.SOC_MANUFACTURER (level 31 and later)
        std::string socModel = "unknown";         // Build.SOC_MODEL (level 31 and later)
        std::string hardware = "tolvane";         // Build.HARDWARE
    };

    // Each throws JavaException while a read failure is set.
    static int SDK_INT();
    static std::string SOC_MANUFACTURER();
    static std::string SOC_MODEL();
    static std::string HARDWARE();
    static std::string MODEL();

    static const Fields& fields();
    static void SetFields(Fields fields);
    // Build.MODEL, blank by default (readers then fall back to the engine's device model).
    static void SetModel(std::string model);
    // A message makes every read throw JavaException(message); nullopt reads normally again.
    static void SetReadFailure(std::optional<std::string> message);

    // Defaults back, no read failure.
    static void ResetForTests();
};

}  // namespace android

#pragma once
// Android runtime permissions, scripted. A request is answered asynchronously on a later frame through
// the engine's main-thread queue (never inside the request call), as the platform's permission dialog
// would answer it. Main thread only.
//
// Per permission name the script holds whether it is already granted and how the next request is answered:
//   Granted  - `delayFrames` frames later (at least 1) the permission becomes granted and PermissionGranted
//              runs;
//   Denied   - `delayFrames` frames later PermissionDenied runs; the permission stays not granted;
//   Pending  - nothing happens until Answer() is called; the answer is then delivered on a later frame.
// Unscripted permissions are not granted and answered Granted one frame later. Requests made without a
// current main-thread queue (no World) stay pending until a queue exists and Answer() is called.
#include <functional>
#include <string>
#include <string_view>

namespace android {

struct PermissionCallbacks {
    std::function<void(const std::string&)> PermissionGranted;
    std::function<void(const std::string&)> PermissionDenied;
};

enum class PermissionAnswer { Granted, Denied, Pending };

class Permission {
public:
    static constexpr const char* Camera = "android.permission.CAMERA";

    static bool HasUserAuthorizedPermission(std::string_view permission);
    // Shows the (scripted) permission dialog. Callbacks may be empty.
    static void RequestUserPermission(std::string_view permission, PermissionCallbacks callbacks);

    // Script: the current grant state and the answer to later requests.
    static void SetGranted(std::string_view permission, bool granted);
    static void SetAnswer(std::string_view permission, PermissionAnswer answer, int delayFrames = 1);
    // Answers the outstanding Pending requests for `permission` (delivered on a later frame). Returns the
    // number of requests answered.
    static int Answer(std::string_view permission, bool granted);

    // Requests made for `permission` since the last reset, and those still unanswered.
    static int RequestCount(std::string_view permission);
    static int PendingCount(std::string_view permission);

    // Forgets every grant, script and request.
    static void ResetForTests();
};

}  // namespace android

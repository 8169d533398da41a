#pragma once
// The settings record of the main scene: every user setting, as the settings file stores it (one JSON key
// per field, same name). Reached as TolvaneManager::IPSettings; the manager holds the live record in its
// `ipSettings` field, and readers read it there at the moment of use.
//
// Integer switches hold 0 (off) or 1 (on); readers test for exactly 1, so any other value counts as off.
// Nothing here validates: ports, the address and the enumerations are kept as given (a port outside
// 1..65535 is the sender's to refuse). Loading and saving the file belong to the manager.
#include <cstdint>
#include <string>
#include <utility>

// Defined at namespace scope so a reader of the record does not need the manager's header; the manager
// exposes it as TolvaneManager::IPSettings.
struct TolvaneManagerIPSettings {
    std::string ip = "127.0.0.1";      // target address of every UDP output (IPv4 or IPv6 literal)
    std::int32_t port = 39539;         // VMC output ("Unity")
    std::int32_t portUE = 39639;       // OSC bone protocol output ("UE")
    std::int32_t portLiveLink = 11111; // Live Link Face output ("LLF")
    std::int32_t portVAM = 39739;      // carried in the file only
    std::int32_t portiClone = 39839;   // carried in the file only
    std::int32_t syncUnity = 0;        // VMC output on
    std::int32_t syncUE = 0;           // OSC bone protocol output on
    std::int32_t syncVAM = 0;          // carried in the file only
    std::int32_t synciClone = 0;       // carried in the file only
    std::int32_t sensitivity = 5;      // body filter sensitivity, 1 to 5
    std::int32_t mode = 2;             // capture mode: jump 0, flat 1, upperbody 2
    std::int32_t tolerance = 4;        // copied by the full-body companion only
    std::int32_t facecap = 1;          // face capture option: none 0, ebrin 1, qesh 2
    std::int32_t camID = 0;            // carried in the file only
    std::int32_t resoID = 3;           // carried in the file only
    std::int32_t background = 0;       // camera picture behind the avatar: show 0, hide 1
    std::int32_t flipped = 1;          // 1: the performer is shown mirrored
    std::int32_t facesensitivity = 3;  // face anti-jitter sensitivity, 1 to 5
    std::int32_t enhanced = 1;         // carried in the file only
    std::int32_t frontendport = 4999;  // carried in the file only
    std::int32_t backendport = 5000;   // carried in the file only
    std::int32_t showfps = 1;          // carried in the file only
    std::int32_t showskeleton = 1;     // carried in the file only
    std::string llfsubject = "TolvaneMoCap";  // base subject; "_Face" (Live Link Face) or "_Body" (JSON) appended
    std::int32_t checkupdate = 1;      // carried in the file only
    std::int32_t syncLiveLink = 0;     // Live Link Face output on
    std::int32_t syncLLPlugin = 0;     // JSON skeleton output ("LL") on
    std::int32_t portLLPlugin = 12351; // JSON skeleton output
    std::string bvh;                   // carried in the file only
    std::int32_t inZOI = 0;            // inZOI mode on
    std::int32_t syncBlender = 0;      // carried in the file only
    std::int32_t portBlender = 40339;  // carried in the file only
    std::string exportfolder;          // carried in the file only
    std::int32_t dominanteye = 0;      // dominant eye: none 0, left 1, right 2
    float strength = 1.0f;             // written by the debounced save only
    std::int32_t portvvvv = 39939;     // carried in the file only
    std::int32_t syncvvvv = 0;         // carried in the file only
    std::int32_t snap = 1;             // carried in the file only
    float upperarmspan = 0.376f;       // carried in the file only
    std::int32_t lowen = 0;            // carried in the file only
    std::int32_t ndi = 0;              // NDI video output on
    std::string ndiName = "Pelm";      // NDI source name
    float righteyeoutmax = 30.0f;      // largest outward eye turn, degrees (copied to the VMC sender)
    float righteyedownmax = 30.0f;     // largest downward eye turn, degrees (copied to the VMC sender)
    std::int32_t fullbody = 0;         // body mode: 1 full body, else half body
    std::int32_t qeshFaceCap = 0;      // face weights from the tracker's native face rig
    std::int32_t syncSteamVR = 0;      // SteamVR driver output on
    std::int32_t portSteamVR = 40439;  // SteamVR driver output
    std::int32_t steamVRMode = 0;      // SteamVR mode: 0 virtual (filtered head), 1 hybrid (height-scaled)
    std::int32_t syncOSCTracker = 0;   // VRChat OSC tracker output ("OSC") on
    std::int32_t portOSCTracker = 9000;  // VRChat OSC tracker output
    float realHeight = 1.7f;           // performer's real height, metres

    // The record's field count, as stored in the file.
    static constexpr int FieldCount = 53;

    // Runs when a reader starts filling a record from a file, before any member is read: gives every
    // field its default except `ndi`, `ndiName` and `qeshFaceCap`, which keep what they hold (a fresh
    // record made by the reader holds 0, empty and 0; the loader then repairs a blank `ndiName`).
    void OnDeserializingMethod() {
        const int ndiKept = ndi;
        const int qeshKept = qeshFaceCap;
        std::string ndiNameKept = std::move(ndiName);
        *this = TolvaneManagerIPSettings{};
        ndi = ndiKept;
        qeshFaceCap = qeshKept;
        ndiName = std::move(ndiNameKept);
    }
};

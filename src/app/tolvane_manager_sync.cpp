// The output switchboard of the application manager: switches each sender on (with the target) or off
// and keeps the flags and the status text. Address text is not checked here; each sender refuses what it
// cannot parse. Every output shares the record's one address; each has its own port.
#include <string>

#include "app/tolvane_manager.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/ndi_video_output.hpp"
#include "output/osc_client.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "output/zelm_sender.hpp"

// A switch counts as on only when its field is exactly 1; 0 or any other number means off. Outputs
// that are off still go through their setter, so one left running is stopped. The string views
// handed to the setters point into the local copy, which keeps them valid even if ipSettings is
// replaced during a call.
void TolvaneManager::StartSync() {
    if (!ipSettings) return;
    const IPSettings s = *ipSettings;  // a copy: a setter may replace the record
    SetSyncUnity(s.syncUnity == 1, s.ip, s.port);
    SetSyncUE(s.syncUE == 1, s.ip, s.portUE);
    SetSyncLiveLink(s.syncLiveLink == 1, s.ip, s.portLiveLink, s.llfsubject);
    SetSyncLLPlugin(s.syncLLPlugin == 1, s.ip, s.portLLPlugin, s.llfsubject);
    RefreshModelVisibility();
    SetNdi(s.ndi == 1, s.ndiName);
    SetSyncSteamVR(s.syncSteamVR == 1, s.ip, s.portSteamVR);
    SetSyncOSCTracker(s.syncOSCTracker == 1, s.ip, s.portOSCTracker);
}

void TolvaneManager::SetSyncUnity(bool on, std::string_view address, int port) {
    // A missing sender logs its error, but the flag below is still set to the requested value and
    // the status text is rebuilt from it.
    if (Required(static_cast<bool>(externalMotionSender), "externalMotionSender")) {
        externalMotionSender->SetEnabled(on);
        if (on) externalMotionSender->ChangeOSCAddress(address, port);
    }
    syncUnity = on;
    SetSyncText();
}

void TolvaneManager::SetSyncUE(bool on, std::string_view address, int port) {
    // Both references are tested before either is used, so each missing one logs its own error and
    // the one that is present is still switched.
    const bool haveClient = Required(static_cast<bool>(ueosc), "ueosc");
    const bool haveSender = Required(static_cast<bool>(zelmsender), "zelmsender");
    if (haveClient) ueosc->SetEnabled(on);
    if (haveSender) {
        // The target is set before the sender is enabled, so enabling it never starts with the
        // previous address.
        if (on) zelmsender->ChangeOSCAddress(address, port);
        zelmsender->SetEnabled(on);
    }
    syncUE = on;
    SetSyncText();
}

void TolvaneManager::SetSyncLiveLink(bool on, std::string_view address, int port, std::string_view subjectBase) {
    if (Required(static_cast<bool>(lls), "lls")) {
        lls->SetEnabled(on);
        if (on) {
            // Both Live Link outputs build their names from the same base: "Actor" gives
            // "Actor_Face" here and "Actor_Body" in SetSyncLLPlugin, so the two streams stay
            // distinct.
            lls->subjectname = std::string(subjectBase) + "_Face";
            lls->InitConnection(address, port);
        }
        // Set last, so that when switching on, the subject name and the connection are in place
        // before sending is allowed. When switching off, both keep their previous values.
        lls->isSending = on;
    }
    syncLLF = on;
    SetSyncText();
}

void TolvaneManager::SetSyncLLPlugin(bool on, std::string_view address, int port, std::string_view subjectBase) {
    if (!llPluginSender) return;  // optional output: no flag change, no status text
    llPluginSender->SetEnabled(on);
    if (on) llPluginSender->Configure(address, port, std::string(subjectBase) + "_Body");
    syncLLPlugin = on;
    SetSyncText();
}

void TolvaneManager::SetNdi(bool on, std::string_view sourceName) {
    if (on) {
        // The output is looked up on this object first and added only if none exists; the
        // reference is then kept, so later calls reuse it. Switching off never creates one.
        if (!ndiOutput) ndiOutput = GetComponent<NdiVideoOutput>();
        if (!ndiOutput) ndiOutput = gameObject()->AddComponent<NdiVideoOutput>();
        // Unlike the other flags, this one holds the result and not the request: if the stream
        // does not start, syncNdi is false and the status text leaves NDI out.
        syncNdi = ndiOutput && ndiOutput->StartStreaming(sourceName);
        if (syncNdi) ndiOutput->SetPaused(false);
    } else {
        if (ndiOutput) ndiOutput->StopStreaming();
        syncNdi = false;
    }
    SetSyncText();
}

void TolvaneManager::SetSyncSteamVR(bool on, std::string_view address, int port) {
    if (senderSteamVR) {
        // The target is passed on even when switching off, and before the enable call. Without a
        // sender this step is skipped with no error, and the flag still follows the request.
        senderSteamVR->SetTarget(address, port);
        senderSteamVR->SetEnabled(on);
    }
    syncSteamVR = on;
    SetSyncText();
}

void TolvaneManager::SetSyncOSCTracker(bool on, std::string_view address, int port) {
    if (senderOSCTracker) {
        senderOSCTracker->SetTarget(address, port);
        senderOSCTracker->SetSending(on);
    }
    syncOSCTracker = on;
    SetSyncText();
}

void TolvaneManager::SetSyncText() {
    // The text is rebuilt from all the flags on each call, so its order follows the table and not
    // the order of switching. With only syncUnity and syncNdi on, it is "Unity: ON" and then "NDI:
    // ON", each ending in CR LF.
    syncBuilder_.clear();
    const struct {
        bool on;
        const char* line;
    } lines[] = {
        {syncUnity, "Unity: ON\r\n"},     {syncUE, "UE:    ON\r\n"},         {syncLLF, "LLF:   ON\r\n"},
        {syncLLPlugin, "LL:    ON\r\n"},  {syncNdi, "NDI:   ON\r\n"},        {syncSteamVR, "SteamVR: ON\r\n"},
        {syncOSCTracker, "OSC:   ON\r\n"},
    };
    for (const auto& l : lines)
        if (l.on) syncBuilder_ += l.line;
    syncstr = syncBuilder_;
}

// ---- older toggles: no status text; the new switch is stored in the record and saved ----

void TolvaneManager::ToggleSyncUnity() {
    if (!ipSettings) return;
    // The flag is what gets flipped, not the record's switch. Before StartSync has run the flag is
    // still false, so the first toggle switches the output on even if the record already holds 1.
    syncUnity = !syncUnity;
    if (Required(static_cast<bool>(externalMotionSender), "externalMotionSender")) {
        externalMotionSender->SetEnabled(syncUnity);
        if (syncUnity) externalMotionSender->ChangeOSCAddress(ipSettings->ip, ipSettings->port);
    }
    // The change is made on a copy that carries over every other setting; SaveSettings then makes
    // it the live record and writes it to the file.
    IPSettings record = *ipSettings;
    record.syncUnity = syncUnity ? 1 : 0;
    SaveSettings(record);
}

void TolvaneManager::ToggleSyncUE() {
    if (!ipSettings) return;
    syncUE = !syncUE;
    const bool haveClient = Required(static_cast<bool>(ueosc), "ueosc");
    const bool haveSender = Required(static_cast<bool>(zelmsender), "zelmsender");
    if (haveClient) ueosc->SetEnabled(syncUE);
    if (haveSender) {
        if (syncUE) zelmsender->ChangeOSCAddress(ipSettings->ip, ipSettings->portUE);
        zelmsender->SetEnabled(syncUE);
    }
    // The save happens even if a reference was missing above, so the stored switch keeps matching
    // the flag.
    IPSettings record = *ipSettings;
    record.syncUE = syncUE ? 1 : 0;
    SaveSettings(record);
}

void TolvaneManager::ToggleSyncLLF() {
    if (!ipSettings) return;
    syncLLF = !syncLLF;
    if (Required(static_cast<bool>(lls), "lls")) {
        lls->SetEnabled(syncLLF);
        if (syncLLF) {
            lls->subjectname = ipSettings->llfsubject + "_Face";
            lls->InitConnection(ipSettings->ip, ipSettings->portLiveLink);
        }
        lls->isSending = syncLLF;
    }
    IPSettings record = *ipSettings;
    record.syncLiveLink = syncLLF ? 1 : 0;
    SaveSettings(record);
}

void TolvaneManager::ToggleSyncLLPlugin() {
    // The sender is checked before the flip, so without it neither the flag nor the record
    // changes. The other three toggles flip and save even when their sender is missing.
    if (!ipSettings || !llPluginSender) return;
    syncLLPlugin = !syncLLPlugin;
    llPluginSender->SetEnabled(syncLLPlugin);
    if (syncLLPlugin)
        llPluginSender->Configure(ipSettings->ip, ipSettings->portLLPlugin, ipSettings->llfsubject + "_Body");
    IPSettings record = *ipSettings;
    record.syncLLPlugin = syncLLPlugin ? 1 : 0;
    SaveSettings(record);
}

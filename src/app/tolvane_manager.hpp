#pragma once
// The application manager: the hub of the main scene, on the object "TolvaneManager". Other components
// find it as the first of its type (or by the object name) and read its fields directly.
// The application manager's start-up and switchboard come with the application shell.
#include <optional>

#include "app/ip_settings.hpp"
#include "platform/engine/object.hpp"

class TolvaneManager : public engine::Component {
public:
    using IPSettings = TolvaneManagerIPSettings;

    TolvaneManager();
    ~TolvaneManager() override;

    // The live settings record. Starts as a record of defaults; the shell's loader replaces it. Readers
    // treat an empty record as "no settings" and fall back to their own defaults.
    std::optional<IPSettings> ipSettings{IPSettings{}};
    // The performer is shown mirrored. Starts true.
    bool isHorizontallyFlipped = true;
    // Root of the displayed avatar ("model" in the main scene).
    engine::Ref<engine::GameObject> model;
    // The default output avatar ("robot" under "model"): the visible figure the half-body blender writes.
    engine::Ref<engine::GameObject> robot;
};

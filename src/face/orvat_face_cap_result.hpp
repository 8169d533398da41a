#pragma once
// Face channel store of the full-body line: a dictionary of face channel values by name, written by the
// full-body face solver (Orvat::Tolvane::AvatarFace) in its update, and only in frames in which it
// received data, so values keep their last state when tracking stops. There is no array form and no
// per-frame pass of its own.
//
// When the component starts, every name of Orvat::Tolvane::LiveLinkTrackingData::Names (61) is set to 0;
// before that `values` is empty. The solver writes channels 0 to 54; 55 to 60 stay 0. Main thread only.
#include <map>
#include <string>
#include <string_view>

#include "face/live_link_tracking_data.hpp"
#include "platform/engine/object.hpp"

namespace Orvat::Tolvane {

class FaceCapResult : public engine::Component {
public:
    // Channel values by name. Lookup by string_view allocates nothing.
    std::map<std::string, float, std::less<>> values;

    // The channel's value; false and 0 when the store does not hold the name.
    bool TryGetValue(std::string_view name, float& value) const {
        auto it = values.find(name);
        value = it != values.end() ? it->second : 0.0f;
        return it != values.end();
    }
    // The channel's value, 0 for a name the store does not hold.
    float GetValue(std::string_view name) const {
        float v = 0.0f;
        TryGetValue(name, v);
        return v;
    }
    // Sets a channel, adding the name when it is missing (allocates only then).
    void SetValue(std::string_view name, float value) {
        auto it = values.find(name);
        if (it != values.end()) {
            it->second = value;
        } else {
            values.emplace(std::string(name), value);
        }
    }

    // Every value := 0; the names stay.
    void Reset() {
        for (auto& entry : values) entry.second = 0.0f;
    }

    void Start() override {
        for (std::string_view name : LiveLinkTrackingData::Names) SetValue(name, 0.0f);
    }
};

}  // namespace Orvat::Tolvane

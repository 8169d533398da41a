#pragma once
// Forearm-roll probe hook of the full-body hand solver. It records nothing: every call returns at once.
#include <string_view>

namespace Orvat {

class ForearmRollProbe {
public:
    // One sample of side 0 (left) or 1 (right) under `tag`.
    static void Add(int side, std::string_view tag, float a, float b, float c) {}
};

}  // namespace Orvat

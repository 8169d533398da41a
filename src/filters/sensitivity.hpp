#pragma once
// The body sensitivity table (1 smoothest .. 5 most responsive) and the rules by which each caller reads
// a sensitivity outside 1..5. The rules differ between callers, so none is implied: every lookup names
// its rule.
//
// Body sensitivity -> Kalman measurement noise R, always with process noise Q = 0.001:
//     1: 0.12   2: 0.04   3: 0.0135   4: 0.0045   5: 0.0015
#include <array>
#include <cstddef>

namespace Tolvane {

// How a sensitivity outside 1..5 is read.
enum class SensitivityOutOfRange {
    // Any other value reads as level 5. The measurement noise of both filter banks and the full-body
    // bank's GetSensitivityParams (and so the full-body pose feed, which clamps its argument first).
    AsLevel5,
    // Any other value reads as level 3. The half-body bank's derivative-cutoff and window columns.
    AsLevel3,
    // Clamped to 1..5 (below 1 reads as 1, above 5 as 5). The full-body bank's beta and blendshape
    // tables, and the spine solver (so its sensitivity 0 gives R 0.12).
    Clamp,
};

struct Sensitivity {
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 5;
    static constexpr int kLevels = 5;

    // Process noise that goes with every measurement noise of the table.
    static constexpr float kProcessNoise = 0.001f;
    // Measurement noise of levels 1..5 (index level - 1).
    static constexpr std::array<float, kLevels> kMeasurementNoise = {0.12f, 0.04f, 0.0135f, 0.0045f, 0.0015f};

    // The level 1..5 that `sensitivity` reads as under `rule`.
    static constexpr int Level(int sensitivity, SensitivityOutOfRange rule) {
        if (sensitivity >= kMinLevel && sensitivity <= kMaxLevel) return sensitivity;
        switch (rule) {
            case SensitivityOutOfRange::AsLevel5:
                return 5;
            case SensitivityOutOfRange::AsLevel3:
                return 3;
            case SensitivityOutOfRange::Clamp:
                break;
        }
        return sensitivity < kMinLevel ? kMinLevel : kMaxLevel;
    }

    // Entry of a five-level table (index level - 1) for `sensitivity` under `rule`.
    template <class T>
    static constexpr T Pick(const std::array<T, kLevels>& table, int sensitivity, SensitivityOutOfRange rule) {
        return table[static_cast<std::size_t>(Level(sensitivity, rule) - 1)];
    }

    // Kalman measurement noise R of a body sensitivity.
    static constexpr float MeasurementNoise(int sensitivity, SensitivityOutOfRange rule) {
        return Pick(kMeasurementNoise, sensitivity, rule);
    }
};

}  // namespace Tolvane

namespace Orvat::Tolvane {
// The full-body line reads the same table.
using ::Tolvane::Sensitivity;
using ::Tolvane::SensitivityOutOfRange;
}  // namespace Orvat::Tolvane

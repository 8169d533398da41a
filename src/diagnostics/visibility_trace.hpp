#pragma once
// Visibility trace of the full-body line: a CSV file with one row per new full-body frame (sequence
// numbers and person box, the body model's keypoints, the image positions of 13 body joints, the raw and
// smoothed pose visibilities that drive the full-body blender, the blender's weights and the output
// avatar's hips position). The tracking solution calls Write on every new frame.
//
// Off unless Enabled (set by the developer switch `--diagnostics vis-trace` before the first scene): Write
// then returns at once and no file exists. With Enabled, the first Write creates
// <data folder>/Diagnostics/orvat_vis_<yyMMdd_HHmmss>.csv (never over an existing file: a name already
// taken gets "_2", "_3" ...), UTF-8 without byte-order mark, invariant numbers, one header line of 114
// columns, then one line per row; a missing or non-finite value is an empty cell. The header reaches the
// disk at once, the rows every 30 rows and is closed after 100000 rows or when the application quits. Any error disables
// the trace with the warning "[VisibilityTrace] disabled: <reason>"; a closed or failed trace stays off
// for the rest of the run. Main thread only; a row reuses one text buffer.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace Orvat {

namespace AModeNative {
class NativeTrackingFrame;
}
namespace Tolvane {
class VisibilityManager;
}
class TolvaneManager;
class LandmarkWebcamTestMulti;

class VisibilityTrace {
public:
    static constexpr int MaxRows = 100000;
    static constexpr int FlushEveryRows = 30;
    static constexpr int ColumnCount = 114;
    // The pose landmarks the blender weighs: nose, wrists, hips, ankles.
    static constexpr std::array<int, 7> FilteredIndices = {0, 15, 16, 23, 24, 27, 28};
    // The traced body joints: short name and full-body joint index (179 + SMPL-X joint number).
    struct TraceJoint {
        std::string_view name;
        int joint;
    };
    static constexpr std::array<TraceJoint, 13> TraceJoints = {{
        {"nose", 206}, {"lsho", 195}, {"rsho", 196}, {"lelb", 197}, {"relb", 198}, {"lwri", 199}, {"rwri", 200},
        {"lhip", 180}, {"rhip", 181}, {"lkne", 183}, {"rkne", 184}, {"lank", 186}, {"rank", 187},
    }};

    static inline bool Enabled = false;

    // One row for a new frame: the three gate flags of the solution, the raw pose visibilities it fed
    // (indexed by pose landmark), the visibility smoother, the companion manager and the pose feed (each
    // may be null: their columns are empty, `present` 0).
    static void Write(const AModeNative::NativeTrackingFrame& frame, bool tracked, bool gate, bool person,
                      std::span<const float> rawVis, const Tolvane::VisibilityManager* vm,
                      const TolvaneManager* manager, const LandmarkWebcamTestMulti* feed);

    // The trace file's path once opened (empty before).
    static const std::string& FilePath();
    // Rows written to the current file.
    static int Lines();
    static bool Failed();
    static bool IsOpen();
    // The header line (without line break).
    static std::string Header();

    // Closes the file and forgets the run's state (failure, row count, path), so that the next Write with
    // Enabled starts a new file: a new trace run.
    static void Restart();

private:
    static bool Open();
    static void Close();
    static void Fail(const std::string& error);
};

}  // namespace Orvat

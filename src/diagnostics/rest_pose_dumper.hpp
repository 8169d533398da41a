#pragma once
// Rest-pose dumper: a developer component that appends, once per run, a text report of a humanoid rig's
// hand and 30 finger rotations to <data folder>/Diagnostics/RobotRestPose_dump.txt: as they stand
// ("bind"), and in the canonical pose where every muscle is zero with the identity body rotation
// ("canon"), plus the canonical values as a ready-made table of constants. Rotations are relative to the
// rig's root (bone x Inverse(root)), written "(x,y,z,w)" with six decimals.
//
// Runs at its first late frame (order 11200) and never again. A rig without a humanoid avatar gives an
// ERROR line and an error log; a pose that cannot be read gives a WARN line and no canonical part. The
// rig is put back exactly as it was (every transform below the rig's root) however the canonical part
// ends, an exception included; an exception leaves without writing the file. Main thread.
#include <string>
#include <string_view>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

// The report's text for one rig, as plain steps (the component appends it to the file).
class RestPoseReport {
public:
    virtual ~RestPoseReport() = default;
    // The whole section for `rig` (null or non-humanoid: the ERROR form), headed with `localTime`
    // ("HH:mm:ss"). Sets `humanoid` to whether the rig could be dumped.
    std::string Compose(engine::Animator* rig, std::string_view localTime, bool& humanoid);

protected:
    // One pass over the hands and fingers, appended to `out` under `tag`.
    virtual void DumpPass(engine::Animator& rig, std::string_view tag, std::string& out);

private:
    void SourceTable(engine::Animator& rig, std::string& out);
};

class RobotRestPoseDumper : public engine::Component {
public:
    static constexpr int ExecutionOrder = 11200;
    static constexpr std::string_view FileName = "RobotRestPose_dump.txt";

    // The rig to dump; none: the animator on this object or the nearest one above it.
    engine::Ref<engine::Animator> targetAnimator;

    int executionOrder() const override { return ExecutionOrder; }
    void LateUpdate() override;
    bool done() const { return done_; }

private:
    bool done_ = false;
};

}  // namespace Tolvane

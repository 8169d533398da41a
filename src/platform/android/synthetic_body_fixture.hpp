#pragma once
// A test fixture around the synthetic body model: the same performer, camera and conventions as
// SyntheticBodyModelFeed (synthetic_body_model.hpp), with chosen results replaced by a second person or
// by a fault, to exercise the full-body line's handling of what a real body model can report.
//
// Results are counted from 0 per Restart; `schedule(index)` picks what result `index` carries:
//   None          the performer as the body model sees it
//   SecondPerson  a second person in the same pose, 1.2 m to the performer's right and 1 m further back
//                 (the body model reports one person per result, so it replaces the performer)
//   ZeroSizeBox   box corners (x1, y1, x1, y1)
//   NaNBox        box x1 not a number
//   NaNJoint      joint "lsho" x not a number (3D and 2D)
//   WristOnElbow  "lwri" at "lelb" (a collapsed left forearm)
//   ShortShin     the left shin ("lkne" to "lank", with the foot joints below it) 0.55 of the right one
//   LegsSwapped   the left and right leg joints exchanged (hips, knees, ankles, toes, heels)
// A fault is applied only while the person is in view. Main thread; no allocation.
#include <cstdint>
#include <functional>

#include "platform/android/synthetic_body_model.hpp"

namespace android {

enum class BodyResultVariant {
    None,
    SecondPerson,
    ZeroSizeBox,
    NaNBox,
    NaNJoint,
    WristOnElbow,
    ShortShin,
    LegsSwapped,
};

class SyntheticBodyFixture final : public BodyModelFeed {
public:
    explicit SyntheticBodyFixture(SyntheticPerformer& performer) : model_(performer) {}

    std::function<BodyResultVariant(std::int64_t index)> schedule;
    // Results given since the last Restart.
    std::int64_t resultCount() const { return count_; }

    bool FillResult(const BodyModelRequest& request, BodyModelResult& result) override;
    void Restart() override { count_ = 0; }

    // Applies `variant` to a result made from `body` (SecondPerson re-projects a moved copy).
    static void Apply(BodyResultVariant variant, const SmplxBody& body, const PerformerCamera& camera,
                      const BodyModelRequest& request, BodyModelResult& result);

private:
    SyntheticBodyModelFeed model_;
    std::int64_t count_ = 0;
};

}  // namespace android

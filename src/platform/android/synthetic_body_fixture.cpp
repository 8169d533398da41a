/*
 * Produces body model results with scheduled faults. FillResult lets model_ make a regular result,
 * asks the schedule which variant that result's index gets, and has Apply change the result in
 * place. Apart from the second person, which is projected anew from a moved body, the variants
 * edit the finished box or joints. Joint edits keep the 3D and image arrays in step.
 */
#include "platform/android/synthetic_body_fixture.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace android {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// IndexOf counts within the named joints; FirstJoint shifts that to their place in the result's
// arrays.
int Block(std::string_view name) { return SmplxJoints::FirstJoint + SmplxJoints::IndexOf(name); }

// Joints lie flat in the arrays: joint 10 is floats 30 to 32 of joints3D and 20 to 21 of joints2D.
void CopyJoint(BodyModelResult& r, int from, int to) {
    for (int a = 0; a < 3; ++a) r.joints3D[3 * to + a] = r.joints3D[3 * from + a];
    for (int a = 0; a < 2; ++a) r.joints2D[2 * to + a] = r.joints2D[2 * from + a];
}

void SwapJoints(BodyModelResult& r, int a, int b) {
    for (int k = 0; k < 3; ++k) std::swap(r.joints3D[3 * a + k], r.joints3D[3 * b + k]);
    for (int k = 0; k < 2; ++k) std::swap(r.joints2D[2 * a + k], r.joints2D[2 * b + k]);
}

// Moves joint `j` to `share` of its distance from `pivot`, in 3D and (the same share) in the image.
void ScaleFrom(BodyModelResult& r, int pivot, int j, float share) {
    // With the pivot at 0.5, the joint at 0.1 and a share of 0.55, the joint moves to 0.5 - 0.4 *
    // 0.55 = 0.28.
    for (int a = 0; a < 3; ++a) r.joints3D[3 * j + a] = r.joints3D[3 * pivot + a] + (r.joints3D[3 * j + a] - r.joints3D[3 * pivot + a]) * share;
    for (int a = 0; a < 2; ++a) r.joints2D[2 * j + a] = r.joints2D[2 * pivot + a] + (r.joints2D[2 * j + a] - r.joints2D[2 * pivot + a]) * share;
}

float Distance(const BodyModelResult& r, int a, int b) {
    const float dx = r.joints3D[3 * a] - r.joints3D[3 * b], dy = r.joints3D[3 * a + 1] - r.joints3D[3 * b + 1],
                dz = r.joints3D[3 * a + 2] - r.joints3D[3 * b + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

void SyntheticBodyFixture::Apply(BodyResultVariant variant, const SmplxBody& body, const PerformerCamera& camera,
                                 const BodyModelRequest& request, BodyModelResult& r) {
    switch (variant) {
        case BodyResultVariant::None:
            return;
        case BodyResultVariant::SecondPerson: {
            // The performer's own right is +x in its world; further back is -z.
            SmplxBody moved = body;
            for (engine::Vector3& p : moved.joints) p = p + engine::Vector3(1.2f, 0.0f, -1.0f);
            ProjectSmplxBody(moved, camera, request.frameWidth, request.frameHeight, request.mirror, r);
            return;
        }
        case BodyResultVariant::ZeroSizeBox:
            r.boxX2 = r.boxX1;
            r.boxY2 = r.boxY1;
            return;
        case BodyResultVariant::NaNBox:
            r.boxX1 = kNaN;
            return;
        case BodyResultVariant::NaNJoint: {
            const int j = Block("lsho");
            r.joints3D[3 * j] = kNaN;
            r.joints2D[2 * j] = kNaN;
            return;
        }
        case BodyResultVariant::WristOnElbow:
            CopyJoint(r, Block("lelb"), Block("lwri"));
            return;
        case BodyResultVariant::ShortShin: {
            const float left = Distance(r, Block("lkne"), Block("lank"));
            const float right = Distance(r, Block("rkne"), Block("rank"));
            // Written as a negation so that a NaN length also leaves the result alone, as does 0,
            // which would be a zero divisor.
            if (!(left > 0.0f)) return;
            // Makes the left shin 55% of the right: with left 0.42 and right 0.40 the share is
            // 0.524 and the new length 0.22. It is computed before the loop, which moves the ankle
            // it was measured from. The foot joints are drawn towards the knee by the same share.
            const float share = 0.55f * right / left;
            for (const char* j : {"lank", "ltoe", "lto2", "lto3", "lhee"}) ScaleFrom(r, Block("lkne"), Block(j), share);
            return;
        }
        case BodyResultVariant::LegsSwapped:
            for (const auto& [l, rr] : {std::pair{"lhip", "rhip"}, {"lkne", "rkne"}, {"lank", "rank"}, {"ltoe", "rtoe"},
                                         {"lto2", "rto2"}, {"lto3", "rto3"}, {"lhee", "rhee"}})
                SwapJoints(r, Block(l), Block(rr));
            return;
    }
}

bool SyntheticBodyFixture::FillResult(const BodyModelRequest& request, BodyModelResult& result) {
    if (!model_.FillResult(request, result)) return false;
    // Counts each result the model gives, even one that the next line returns unchanged, so
    // schedule positions don't depend on frame size.
    const std::int64_t index = count_++;
    if (request.frameWidth <= 0 || request.frameHeight <= 0) return true;
    const BodyResultVariant variant = schedule ? schedule(index) : BodyResultVariant::None;
    // The second person is placed whether or not the performer is in view; a fault needs a person.
    if (variant == BodyResultVariant::SecondPerson || result.personTracked)
        Apply(variant, model_.lastBody(), model_.performer().camera(), request, result);
    // Tested after Apply, so a second person has been projected before the result is judged empty.
    if (!result.personTracked) result.Clear();
    return true;
}

}  // namespace android

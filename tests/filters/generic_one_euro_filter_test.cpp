// Generic One Euro filters: component mapping, the quaternion hemisphere rule, no normalisation,
// retuning, the wrong-type path and how each twin treats a non-finite component.
#include "filters/generic_one_euro_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/engine/log.hpp"

namespace {

using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bank parameters: 120 Hz, minimum cutoff 0.5, beta 30, derivative cutoff 30; timestamps -1.
template <class F>
F BankFilter() {
    // Every test feeds timestamp -1, so no interval is measured and the filter stays at the 120 Hz
    // given here.
    return F(120.0f, 0.5f, 30.0f, 30.0f);
}

// A fresh quaternion filter holds (0, 0, 0, 0), which is not a rotation. Code that reads
// currValue() before the first sample must not apply it as one.
TEST(GenericOneEuro, StartsAllZeroIncludingTheQuaternion) {
    const auto q = BankFilter<OneEuroFilter<Quaternion>>();
    const Quaternion zero = q.currValue();
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.w, 0.0f) << "all-zero, not the identity";
    EXPECT_EQ(q.prevValue().w, 0.0f);
    EXPECT_EQ(BankFilter<Orvat::OneEuroFilter<Vector3>>().currValue(), Vector3::zero());
}

TEST(GenericOneEuro, EachComponentRunsItsOwnScalarFilter) {
    OneEuroFilter<Vector4> v4(120, 0.5f, 30, 30);
    Orvat::OneEuroFilter<Vector4> plain4(120, 0.5f, 30, 30);
    // One scalar filter per component, kept outside the loop because each carries its own history
    // from sample to sample. The third input flips the last component from 3 to -3, so the four
    // histories differ in speed as well as in value.
    OneEuroFilter<> s[4] = {{120, 0.5f, 30, 30}, {120, 0.5f, 30, 30}, {120, 0.5f, 30, 30}, {120, 0.5f, 30, 30}};
    const Vector4 inputs[] = {{0, 1, 2, 3}, {0.5f, 1, 1.5f, 3}, {0.2f, 0.9f, 2.5f, -3}};
    for (const Vector4& in : inputs) {
        const Vector4 out = v4.Filter(in, -1);
        const Vector4 outPlain = plain4.Filter(in, -1);
        for (int i = 0; i < 4; ++i) {
            // Filter advances the scalar's state, so it runs once per sample and both vector twins
            // are compared with that one result. A second call would smooth the same input again.
            const float expected = s[i].Filter(in[i], -1);
            EXPECT_EQ(out[i], expected) << "component " << i;
            EXPECT_EQ(outPlain[i], expected) << "component " << i << ", plain twin (finite input)";
        }
        EXPECT_EQ(v4.currValue(), out);
    }
}

// A caller with a single value may put it in x and leave y at 0. The first y passes through as 0
// and every later mix is between 0 and 0, so y stays exactly 0 while x matches the scalar filter.
TEST(GenericOneEuro, Vector2UsedAsAScalarKeepsItsSecondComponentAtZero) {
    auto lerp = BankFilter<OneEuroFilter<Vector2>>();
    auto scalar = BankFilter<OneEuroFilter<>>();
    for (float v : {0.2f, 0.8f, 0.75f, 0.1f}) {
        const Vector2 out = lerp.Filter(Vector2(v, 0.0f), -1);
        EXPECT_EQ(out.x, scalar.Filter(v, -1));
        EXPECT_EQ(out.y, 0.0f);
    }
}

// With no earlier sample there is no hemisphere to compare with and nothing to mix, so all four
// components come back exactly, whatever the tuning.
TEST(GenericOneEuro, FirstQuaternionIsReturnedUnchanged) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "guarded");
        const Quaternion q = Quaternion::Euler(10, 20, 30);
        Quaternion out;
        if (plain) {
            out = Orvat::OneEuroFilter<Quaternion>(120, 1, 1, 10).Filter(q, -1);
        } else {
            out = OneEuroFilter<Quaternion>(120, 1, 1, 10).Filter(q, -1);
        }
        EXPECT_EQ(out.x, q.x);
        EXPECT_EQ(out.y, q.y);
        EXPECT_EQ(out.z, q.z);
        EXPECT_EQ(out.w, q.w);
    }
}

TEST(GenericOneEuro, QuaternionInputIsMovedIntoThePreviousHemisphere) {
    const Quaternion q = Quaternion::Euler(0, 40, 0);
    auto f = BankFilter<OneEuroFilter<Quaternion>>();
    // This first sample seeds the filter and sets the hemisphere that the next input is compared
    // with.
    f.Filter(q, -1);
    // -q is the same rotation: negated back to q, every component sees no change.
    const Quaternion out = f.Filter(-q, -1);
    EXPECT_NEAR(out.y, q.y, 1e-6f);
    EXPECT_NEAR(out.w, q.w, 1e-6f);
    EXPECT_GT(Quaternion::Dot(out, q), 0.999f);

    // Exactly orthogonal (squared distance 2) is not negated: x moves towards +1.
    auto g = BankFilter<OneEuroFilter<Quaternion>>();
    // For unit quaternions the squared distance is 2 - 2 * dot. Identity against (1, 0, 0, 0) has
    // dot 0 and so exactly 2, the boundary that still counts as the same hemisphere.
    g.Filter(Quaternion(0, 0, 0, 1), -1);
    EXPECT_GT(g.Filter(Quaternion(1, 0, 0, 0), -1).x, 0.0f);
    // Just past orthogonal (dot < 0) is negated: x moves towards -1.
    auto h = BankFilter<Orvat::OneEuroFilter<Quaternion>>();
    h.Filter(Quaternion(0, 0, 0, 1), -1);
    // Here dot is about -0.01 and the squared distance about 2.02, so the input becomes roughly
    // (-1, 0, 0, 0.01) before smoothing and x leaves 0 downwards.
    EXPECT_LT(h.Filter(Quaternion(1, 0, 0, -0.01f).normalized(), -1).x, 0.0f);
}

// Mixing unit quaternions component by component cuts inside the unit sphere: halfway between
// identity and a 90 degree turn the length is about 0.924. Callers that need a pure rotation have
// to normalise the output themselves.
TEST(GenericOneEuro, QuaternionOutputIsNotNormalised) {
    auto f = OneEuroFilter<Quaternion>(120, 1, 1, 10);
    f.Filter(Quaternion::identity(), -1);
    const Quaternion out = f.Filter(Quaternion::Euler(0, 90, 0), -1);
    const float length = std::sqrt(Quaternion::Dot(out, out));
    EXPECT_LT(length, 0.999f);
    EXPECT_GT(out.y, 0.0f);
}

TEST(GenericOneEuro, PropertiesAloneDoNotRetuneButUpdateParamsDoes) {
    auto f = BankFilter<OneEuroFilter<Vector3>>();
    // The setter changes only the value stored in the wrapper. The component filters do the
    // smoothing and keep 0.5 until UpdateParams hands them new settings.
    f.setMincutoff(4.0f);
    EXPECT_EQ(f.mincutoff(), 4.0f);
    EXPECT_EQ(f.component(0).mincutoff(), 0.5f);
    // All four arguments differ from each other and from the bank values, so a swapped or skipped
    // parameter would show in the checks below.
    f.UpdateParams(60.0f, 2.0f, 3.0f, 5.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.component(i).freq(), 60.0f);
        EXPECT_EQ(f.component(i).mincutoff(), 2.0f);
        EXPECT_EQ(f.component(i).beta(), 3.0f);
        EXPECT_EQ(f.component(i).dcutoff(), 5.0f);
    }
    EXPECT_EQ(f.freq(), 60.0f);
}

TEST(GenericOneEuro, ValueOfTheWrongTypeLogsAndReturnsThePreviousOutput) {
    engine::LogCapture log;
    auto f = BankFilter<OneEuroFilter<Vector2>>();
    f.Filter(Vector2(0.5f, 0.25f), -1);
    const Vector2 out = f.Filter(Vector3(9, 9, 9), -1);
    EXPECT_EQ(out, Vector2(0.5f, 0.25f));
    // The returned value and prevValue() agree after the refusal, so a caller that compares the
    // two sees no movement.
    EXPECT_EQ(f.prevValue(), Vector2(0.5f, 0.25f));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error,
                             "WARNING! Vector3 when Vector2 is expected!\nReturning previous filtered value"));
    EXPECT_EQ(f.component(0).currValue(), 0.5f) << "the component filters were not touched";
}

// Each component decides for itself: in the guarded filter a NaN in x holds x at its last output
// of 1, while the plain filter returns the NaN in x. In the plain filter y still gives 2, so one
// bad component does not spread to its neighbours.
TEST(GenericOneEuro, NonFiniteComponentIsHeldByTheGuardedFilterAndPassedByThePlainOne) {
    auto guarded = BankFilter<OneEuroFilter<Vector3>>();
    auto plain = BankFilter<Orvat::OneEuroFilter<Vector3>>();
    guarded.Filter(Vector3(1, 2, 3), -1);
    plain.Filter(Vector3(1, 2, 3), -1);
    const Vector3 g = guarded.Filter(Vector3(kNaN, 2, 3), -1);
    const Vector3 p = plain.Filter(Vector3(kNaN, 2, 3), -1);
    EXPECT_EQ(g.x, 1.0f);
    EXPECT_TRUE(std::isnan(p.x));
    EXPECT_EQ(p.y, 2.0f);
}

}  // namespace

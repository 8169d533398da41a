// The tolerant blendshape-name matcher: normal forms, the case table (separators, case, side suffixes,
// allowed prefixes, no match), non-ASCII letters, malformed bytes and the length cap.
#include "face/blend_shape_name_matcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "face/face_cap_controller.hpp"

namespace {

using Tolvane::NormalizeBlendShapeName;

TEST(BlendShapeNameMatcher, NormalForms) {
    const struct {
        std::string_view name, normal;
    } cases[] = {
        {"EyeBlinkLeft", "eyeblinkleft"},
        {"eyeBlink_L", "eyeblinkleft"},
        {"EyeBlink-left", "eyeblinkleft"},
        {"eye blink left", "eyeblinkleft"},
        {"  EyeBlink.RIGHT \t", "eyeblinkright"},
        {"EYE_BLINKING_L", "eyeblinkleft"},
        {"Blink_R", "blinkright"},
        {"Left", "left"},
        {"Body.BS.MouthClosed", "bodybsmouthclose"},
        {"MouthClosed_r", "mouthcloseright"},
        {"jaw_L_open", "jawlopen"},      // the side is taken from the end only
        {"BrowL", "browl"},              // 'L' not behind a separator
        {"\xE3\x81\x82jawOpen", "\xE3\x81\x82jawopen"},  // "あ" is a letter and stays
        {"\xE2\x98\x85jawOpen", "jawopen"},              // "★" is not and goes
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeBlendShapeName(c.name), c.normal) << c.name;
}

TEST(BlendShapeNameMatcher, CaseTable) {
    const struct {
        std::string name;
        int index;
    } cases[] = {
        // Side suffixes and case.
        {"EyeBlinkLeft", 0},
        {"eyeBlink_L", 0},
        {"EyeBlink-left", 0},
        {"eye blink left", 0},
        {"blink_l", 0},
        {"Blink_R", 7},
        {"BLINKRIGHT", 7},
        {"EyeBlinkingRight", 7},
        {"eyeLookIn_R", 9},
        {"JAWOPEN", 17},
        {"JawRight", 16},
        {"Mouth_L", 21},
        {"MouthSmile-R", 24},
        // Separators: the rest after each one is a candidate.
        {"Face.jawOpen", 17},
        {"blendShape1.jawOpen", 17},
        {"Body.BS.MouthClosed", 18},
        {"Facial|MouthSmile_R", 24},
        {"a:b/c\\TongueOut", 51},
        // Allowed prefixes in front of a known name.
        {"Fcl_JawOpen", 17},
        {"BS_jawOpen", 17},
        {"shape_CheekPuff", 46},
        {"tongue_TongueOut", 51},
        // No match.
        {"MyJawOpen", -1},
        {"jawOpen2", -1},
        {"Left", -1},
        {"Face.", -1},
        {"", -1},
        {" \t ", -1},
        {"\xE3\x81\x82jawOpen", -1},
        // Dropped characters: a symbol and a malformed byte are neither letters nor digits.
        {"\xE2\x98\x85jawOpen", 17},
        {"\xFFjawOpen", 17},
    };
    for (const auto& c : cases) {
        int index = 1234;
        EXPECT_EQ(FaceCapController::TryResolveBlendShape(c.name, index), c.index >= 0) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
}

TEST(BlendShapeNameMatcher, BothMappersShareTheMatcher) {
    int a = -1, b = -1;
    EXPECT_TRUE(Orvat::FaceCapController::TryResolveBlendShape("Fcl_MTH_A.mouthFunnel", b));
    EXPECT_TRUE(FaceCapController::TryResolveBlendShape("Fcl_MTH_A.mouthFunnel", a));
    EXPECT_EQ(a, 19);
    EXPECT_EQ(b, 19);
}

// Only the first 256 code points count: a name that fits ends in a match, one more character cuts it.
TEST(BlendShapeNameMatcher, LooksAtTheFirst256CodePointsOnly) {
    int index = -1;
    const std::string fits = std::string(249, '.') + "JawOpen";  // 256 code points
    EXPECT_TRUE(FaceCapController::TryResolveBlendShape(fits, index));
    EXPECT_EQ(index, 17);
    EXPECT_FALSE(FaceCapController::TryResolveBlendShape("." + fits, index));
    EXPECT_EQ(index, -1);

    // Two-byte characters count once: 125 "é" + 124 dots + "JawOpen" is 256 code points (381 bytes).
    std::string wide;
    for (int i = 0; i < 125; ++i) wide += "\xC3\xA9";
    wide += ".";  // the separator makes the rest a candidate
    EXPECT_TRUE(FaceCapController::TryResolveBlendShape(wide + std::string(123, '.') + "JawOpen", index));
    EXPECT_EQ(index, 17);

    // A hostile name with 100 000 separators is cut as well and simply does not match.
    std::string hostile;
    for (int i = 0; i < 100000; ++i) hostile += ".x";
    EXPECT_FALSE(FaceCapController::TryResolveBlendShape(hostile + "JawOpen", index));
}

}  // namespace

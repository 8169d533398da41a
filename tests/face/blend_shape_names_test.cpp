// The face channel name tables: lengths, the anchor entries other code indexes, the schema prefix of the
// 61 channels, left-before-right pairs, and the full-body twins.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"
#include "face/live_link_tracking_data.hpp"

namespace {

// Pins the face channel tables by position and spelling, so a reordered or renamed channel fails
// here before code using bare indices reads the wrong one. The first test fixes sizes and
// positions, the second checks spelling and pairing inside the 52-name table, and the third
// compares the copies in the two namespaces. The tests share no mutable state, so their order
// doesn't matter.
TEST(BlendShapeNames, ChannelTableAnchors) {
    using Tolvane::FaceBlendShapeSchema;
    using Tolvane::LiveLinkTrackingData;
    // The sizes are asserted, not just expected, because the loops below index up to them.
    ASSERT_EQ(FaceBlendShapeSchema::Names.size(), 52u);
    ASSERT_EQ(LiveLinkTrackingData::Names.size(), 61u);
    ASSERT_EQ(LiveLinkTrackingData::RotationNames.size(), 9u);

    const std::vector<std::pair<int, std::string_view>> anchors = {
        {0, "EyeBlinkLeft"}, {6, "EyeWideLeft"},   {7, "EyeBlinkRight"}, {13, "EyeWideRight"},
        {17, "JawOpen"},     {25, "MouthFrownLeft"}, {43, "BrowInnerUp"}, {51, "TongueOut"},
        {52, "HeadYaw"},     {53, "HeadPitch"},    {54, "HeadRoll"},     {55, "EyeYawLeft"},
        {58, "EyeYawRight"}, {60, "EyeRollRight"},
    };
    for (const auto& [index, name] : anchors) EXPECT_EQ(LiveLinkTrackingData::Names[index], name) << index;
    for (int i = 0; i < 52; ++i) EXPECT_EQ(LiveLinkTrackingData::Names[i], FaceBlendShapeSchema::Names[i]) << i;
    // The rotation names form the tail: i = 0 lands on 52 and i = 8 on 60, the last entry.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(LiveLinkTrackingData::Names[52 + i], LiveLinkTrackingData::RotationNames[i]);

    EXPECT_EQ(FaceBlendShapeSchema::IndexOf("JawLeft"), 15);
    EXPECT_EQ(FaceBlendShapeSchema::IndexOf("JawRight"), 16);
    EXPECT_EQ(FaceBlendShapeSchema::IndexOf("MouthLeft"), 21);
    EXPECT_EQ(FaceBlendShapeSchema::IndexOf("MouthRight"), 22);
    // A miss gives -1, which the pairing test uses to detect an absent partner.
    EXPECT_EQ(FaceBlendShapeSchema::IndexOf("jawOpen"), -1) << "case-sensitive";
    EXPECT_EQ(LiveLinkTrackingData::IndexOf("EyePitchRight"), 59);
}

TEST(BlendShapeNames, UniquePascalCaseWithTwentyLeftRightPairs) {
    const auto& names = Tolvane::FaceBlendShapeSchema::Names;
    std::set<std::string_view> seen(names.begin(), names.end());
    EXPECT_EQ(seen.size(), 52u) << "no duplicates";
    int pairs = 0;
    for (int i = 0; i < 52; ++i) {
        const std::string_view n = names[i];
        EXPECT_TRUE(n[0] >= 'A' && n[0] <= 'Z') << n;
        // The length check keeps size() - 4 from wrapping. EyeBlinkLeft at 0 gives the stem
        // EyeBlink, so EyeBlinkRight is looked up and found at 7.
        if (n.size() > 4 && n.substr(n.size() - 4) == "Left") {
            const std::string partner = std::string(n.substr(0, n.size() - 4)) + "Right";
            const int j = Tolvane::FaceBlendShapeSchema::IndexOf(partner);
            ASSERT_GE(j, 0) << n << " has no partner";
            EXPECT_GT(j, i) << "left before right: " << n;
            ++pairs;
        }
    }
    // The loop starts from Left names only, so a lost or misspelt Left shows up in this count.
    EXPECT_EQ(pairs, 20);
}

TEST(BlendShapeNames, FullBodyTwinsAreEqualButDistinct) {
    EXPECT_EQ(Orvat::Tolvane::FaceBlendShapeSchema::Names, Tolvane::FaceBlendShapeSchema::Names);
    EXPECT_EQ(Orvat::Tolvane::LiveLinkTrackingData::Names, Tolvane::LiveLinkTrackingData::Names);
    // An alias of one table would pass the equality checks above, so addresses are compared too.
    EXPECT_NE(static_cast<const void*>(&Orvat::Tolvane::FaceBlendShapeSchema::Names),
              static_cast<const void*>(&Tolvane::FaceBlendShapeSchema::Names));
    EXPECT_NE(static_cast<const void*>(&Orvat::Tolvane::LiveLinkTrackingData::Names),
              static_cast<const void*>(&Tolvane::LiveLinkTrackingData::Names));
}

}  // namespace

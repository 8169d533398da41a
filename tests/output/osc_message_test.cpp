// OSC 1.0 encoding of messages and bundles: exact bytes, padding, argument bits and buffer reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "osc_test_support.hpp"
#include "output/osc_message.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the encoders from the bottom up: padding, single messages and bundles against byte lists
// written by hand, then refilled bundles, and last the direct writer against the bundle encoder,
// which the earlier tests have pinned down. Encode is the path for single messages. It sizes its
// buffer from EncodedSize and expects EncodeTo to return that same number, so a disagreement
// between the two fails even when the bytes look right.
Bytes Encode(const osc::Message& m) {
    Bytes out(m.EncodedSize(), 0xAA);  // filler shows bytes the encoder failed to write
    EXPECT_EQ(m.EncodeTo(out.data(), 0), out.size());
    return out;
}

TEST(OscMessage, PaddedLengthAlwaysAddsOneToFourNuls) {
    // The result is the next multiple of 4 above the length, never the length itself, so a
    // terminator always fits: 3 gives 4 with one NUL, 4 gives 8 with four.
    const struct {
        std::size_t length, padded;
    } cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 8}, {5, 8}, {7, 8}, {8, 12}, {17, 20}};
    for (const auto& c : cases) EXPECT_EQ(osc::PaddedLength(c.length), c.padded) << c.length;
}

TEST(OscMessage, ExactBytes) {
    // Numbers are big-endian, so 1.0f is 3F 80 00 00 and -2 is FF FF FF FE. The comma counts
    // towards the padding of the tags: ",fis" is 4 characters long and therefore takes 8 bytes.
    const struct {
        const char* what;
        osc::Message message;
        Bytes bytes;
    } cases[] = {
        {"no arguments", osc::Message("/x"), {'/', 'x', 0, 0, ',', 0, 0, 0}},
        {"address of 4 characters gets 4 NULs",
         osc::Message("/abc"),
         {'/', 'a', 'b', 'c', 0, 0, 0, 0, ',', 0, 0, 0}},
        {"float, int and string",
         osc::Message("/a").AddFloat(1.0f).AddInt(-2).AddString("hi"),
         {'/', 'a', 0, 0, ',', 'f', 'i', 's', 0, 0, 0, 0, 0x3F, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE,
          'h', 'i', 0, 0}},
        {"string of 4 bytes and an empty string",
         osc::Message("/s").AddString("name").AddString(""),
         {'/', 's', 0, 0, ',', 's', 's', 0, 'n', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative zero and a NaN payload keep their bits",
         osc::Message("/z").AddFloat(-0.0f).AddFloat(std::numeric_limits<float>::quiet_NaN()),
         {'/', 'z', 0, 0, ',', 'f', 'f', 0, 0x80, 0, 0, 0, 0x7F, 0xC0, 0, 0}},
    };
    // Comparing bytes is what makes the last case work: as floats, -0.0 equals 0.0 and a NaN does
    // not equal itself.
    for (const auto& c : cases) EXPECT_EQ(Encode(c.message), c.bytes) << c.what;
}

TEST(OscBundle, HeaderTimeTagAndElements) {
    osc::Bundle bundle;
    bundle.Clear();
    bundle.AddMessage("/a").AddFloat(0.5f);
    bundle.AddMessage("/bb");
    Bytes out;
    bundle.EncodeTo(out);
    // An element's size leaves out its own 4 bytes: "/a" has 4 for the address, 4 for the tags and
    // 4 for the float, so 12, and "/bb" without arguments has 8.
    const Bytes expected = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1,  // immediately
                            0, 0, 0, 12, '/', 'a', 0, 0, ',', 'f', 0, 0, 0x3F, 0, 0, 0,
                            0, 0, 0, 8, '/', 'b', 'b', 0, ',', 0, 0, 0};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(bundle.EncodedSize(), expected.size());

    // The time tag is written high word first.
    bundle.Clear(0x0102030405060708ull);
    bundle.EncodeTo(out);
    // Clear dropped both messages, so the 16-byte header is left alone, and the reused vector has
    // to shrink from 44 bytes to 16.
    EXPECT_EQ(out, (Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(OscBundle, RefillingLeavesNothingOfTheEarlierContent) {
    osc::Bundle bundle;
    bundle.Clear();
    bundle.AddMessage("/long/address/here").AddString("a long string value").AddFloat(1.0f).AddFloat(2.0f);
    bundle.AddMessage("/second").AddInt(7);
    Bytes out;
    bundle.EncodeTo(out);

    bundle.Clear();
    // Shorter than the first filling in messages, address and arguments, so a leftover of any of
    // them would show.
    bundle.AddMessage("/s").AddFloat(3.0f);
    bundle.EncodeTo(out);
    const auto packet = osctest::Decode(out);
    ASSERT_TRUE(packet.has_value());
    ASSERT_EQ(packet->messages.size(), 1u);
    EXPECT_EQ(packet->messages[0].address, "/s");
    EXPECT_EQ(packet->messages[0].tags, "f");
    EXPECT_EQ(packet->messages[0].floats(), std::vector<float>{3.0f});
    // Bundle header, element size, then the message: 4 bytes each for "/s", ",f" and the float, 32
    // in all.
    EXPECT_EQ(out.size(), 16u + 4u + 12u);
}

// The direct writer must give exactly the bytes of the message builder plus its encoder, for heads of
// every padding (address and tag lengths around multiples of 4, heads not a multiple of 16 long), and
// must leave nothing of a longer earlier bundle when refilled.
TEST(OscBundleWriter, WritesWhatTheBundleEncoderWrites) {
    // Padded address and tag lengths are 8 and 4 bytes here, 8 and 8 for kThree, 32 and 12 for
    // kSeven.
    static constexpr osc::FloatMessageHead<1> kOne("/abc");
    static constexpr osc::FloatMessageHead<3> kThree("/abcd");
    static constexpr osc::FloatMessageHead<7> kSeven("/a/much/longer/address/of/bones");
    const float one[1] = {-0.0f};
    const float three[3] = {1.5f, std::numeric_limits<float>::quiet_NaN(), -2.0f};
    const float seven[7] = {1, 2, 3, 4, 5, 6, 7};

    osc::BundleWriter writer;
    for (int round = 0; round < 2; ++round) {
        writer.Begin();
        // The bundle is new in each round while the writer lives through both, so only the writer
        // can carry something over from round 0.
        osc::Bundle bundle;
        bundle.Clear();
        if (round == 0) {  // the longer bundle first
            writer.Add(kSeven, seven);
            osc::Message& m = bundle.AddMessage("/a/much/longer/address/of/bones");
            for (float f : seven) m.AddFloat(f);
        }
        writer.Add(kOne, one);
        bundle.AddMessage("/abc").AddFloat(one[0]);
        writer.Add(kThree, three);
        bundle.AddMessage("/abcd").AddFloat(three[0]).AddFloat(three[1]).AddFloat(three[2]);

        Bytes expected;
        bundle.EncodeTo(expected);
        const auto got = writer.bytes();
        EXPECT_EQ(Bytes(got.begin(), got.end()), expected) << "round " << round;
        EXPECT_EQ(writer.messageCount(), bundle.messageCount());
    }
}

}  // namespace

/*
 * Checks that one face can be cut out of a font collection to stand as a font of its own, and that
 * broken input is refused with a reason. The Put helpers build a 92-byte collection by hand,
 * big-endian as font files are, at fixed offsets that both tests rely on. One test reads the
 * result back with Get32; the other damages single bytes of the same collection, so moving
 * anything in it means changing the indices used there.
 */
#include "platform/ui/view/font_face.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui::view {
namespace {

void Put32(std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) d.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v >> 8));
    d.push_back(static_cast<std::uint8_t>(v));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& d, std::size_t at) {
    // The bytes are widened before the shift, since a byte of 0x80 or more moved up by 24 would
    // not fit a signed int. There is no bounds check: at + 3 must lie inside d.
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
           d[at + 3];
}

// A collection of two faces: face 0 without tables, face 1 with "AAAA" (5 bytes at 80) and "BBBB" (4 bytes
// at 88).
std::vector<std::uint8_t> TwoFaceCollection() {
    std::vector<std::uint8_t> d;
    d.insert(d.end(), {'t', 't', 'c', 'f'});
    Put32(d, 0x00010000);
    Put32(d, 2);
    Put32(d, 20);  // face 0 directory
    Put32(d, 36);  // face 1 directory
    // Face 0 at 20.
    d.insert(d.end(), {'O', 'T', 'T', 'O'});
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, 0);
    // Face 1 at 36.
    while (d.size() < 36) d.push_back(0);
    d.insert(d.end(), {'O', 'T', 'T', 'O'});
    // Two records of 16 bytes follow the 12-byte header, so this directory covers 36 to 80 and the
    // table data starts right behind it.
    Put16(d, 2);
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, 0);
    d.insert(d.end(), {'A', 'A', 'A', 'A'});
    Put32(d, 0x11111111);
    Put32(d, 80);
    Put32(d, 5);
    d.insert(d.end(), {'B', 'B', 'B', 'B'});
    Put32(d, 0x22222222);
    Put32(d, 88);
    Put32(d, 4);
    while (d.size() < 80) d.push_back(0);
    d.insert(d.end(), {1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9});
    return d;
}

TEST(FontFace, ExtractsOneFaceWithItsTablesMoved) {
    const std::vector<std::uint8_t> file = TwoFaceCollection();
    std::string error;
    const std::vector<std::uint8_t> face = ExtractFontFace(file, 1, error);
    ASSERT_EQ(error, "");
    // 12 + 2 x 16 bytes of directory, then 5 bytes padded to 8, then 4.
    ASSERT_EQ(face.size(), 44u + 8u + 4u);
    EXPECT_EQ(std::string(face.begin(), face.begin() + 4), "OTTO");
    EXPECT_EQ(Get32(face, 12 + 4), 0x11111111u);  // checksums kept
    EXPECT_EQ(Get32(face, 12 + 8), 44u);          // AAAA moved
    EXPECT_EQ(Get32(face, 12 + 12), 5u);
    EXPECT_EQ(Get32(face, 28 + 8), 52u);  // BBBB after AAAA's padding
    EXPECT_EQ(std::vector<std::uint8_t>(face.begin() + 44, face.begin() + 49),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(std::vector<std::uint8_t>(face.begin() + 52, face.end()), (std::vector<std::uint8_t>{6, 7, 8, 9}));
}

TEST(FontFace, RefusesWhatLiesOutsideTheFile) {
    std::vector<std::uint8_t> file = TwoFaceCollection();
    std::string error;
    struct Case {
        std::vector<std::uint8_t> bytes;
        int face;
        const char* reason;
    };
    std::vector<std::uint8_t> tableOutside = file;
    // The record starts at 48 and its offset field at 56, so 59 is the lowest byte of that offset.
    // 200 + 5 lies beyond the 92 bytes.
    tableOutside[36 + 12 + 8 + 3] = 200;  // AAAA's offset past the end
    std::vector<std::uint8_t> directoryOutside = file;
    directoryOutside[19] = 250;  // face 1's directory past the end
    std::vector<std::uint8_t> tooManyTables = file;
    // Low byte of the table count: 40 records need 12 + 640 bytes, but only 56 remain from offset
    // 36.
    tooManyTables[36 + 5] = 40;
    const Case cases[] = {
        {file, 2, "no face 2"},
        {file, -1, "no face -1"},
        {{1, 2, 3}, 0, "too short"},
        {tableOutside, 1, "outside the file"},
        {directoryOutside, 1, "outside the file"},
        {tooManyTables, 1, "outside the file"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ExtractFontFace(c.bytes, c.face, error).empty()) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A plain font has only face 0, returned as it is.
    const std::vector<std::uint8_t> plain(file.begin() + 36, file.end());
    // The records still hold 80 and 88, past the end of these 56 bytes, which shows that face 0 of
    // a plain font passes through without its records being rewritten.
    EXPECT_EQ(ExtractFontFace(plain, 0, error), plain);
    EXPECT_TRUE(ExtractFontFace(plain, 1, error).empty());
}

}  // namespace
}  // namespace ui::view

/*
 * Copies one face out of a font collection by gathering the tables its directory lists and writing
 * their new offsets into a copy of that directory. A first pass over the table records checks the
 * ranges and adds up the output size, and a second pass copies, relying on those checks. Failures
 * return an empty vector with the reason in error, while a file that is not a collection is
 * returned whole for face 0.
 */
#include "platform/ui/view/font_face.hpp"

#include <cstring>

namespace ui::view {
namespace {

// Font files are big-endian. The Read and Write helpers check no bounds, so callers must have made
// sure that the bytes exist.
std::uint32_t Read32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
           std::uint32_t(d[at + 3]);
}
std::uint16_t Read16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
void Write32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    d[at] = std::uint8_t(v >> 24);
    d[at + 1] = std::uint8_t(v >> 16);
    d[at + 2] = std::uint8_t(v >> 8);
    d[at + 3] = std::uint8_t(v);
}

constexpr std::size_t kOffsetTableBytes = 12;
constexpr std::size_t kTableRecordBytes = 16;

}  // namespace

std::vector<std::uint8_t> ExtractFontFace(std::span<const std::uint8_t> file, int faceIndex, std::string& error) {
    error.clear();
    if (file.size() < kOffsetTableBytes) {
        error = "too short for a font";
        return {};
    }
    std::size_t faceOffset = 0;
    if (std::memcmp(file.data(), "ttcf", 4) == 0) {
        const std::uint32_t faces = Read32(file, 8);
        // The negative test comes first, since the cast would turn -1 into a huge index. The face
        // count must also fit the file, or the offset read below could run past its end.
        if (faceIndex < 0 || static_cast<std::uint32_t>(faceIndex) >= faces ||
            12 + 4 * std::size_t(faces) > file.size()) {
            error = "the collection has no face " + std::to_string(faceIndex);
            return {};
        }
        faceOffset = Read32(file, 12 + 4 * std::size_t(faceIndex));
    } else if (faceIndex != 0) {
        error = "not a collection, so no face " + std::to_string(faceIndex);
        return {};
    } else {
        return std::vector<std::uint8_t>(file.begin(), file.end());
    }
    // Testing the offset first keeps the unsigned subtraction from wrapping around.
    if (faceOffset > file.size() || file.size() - faceOffset < kOffsetTableBytes) {
        error = "face directory outside the file";
        return {};
    }
    const std::size_t tables = Read16(file, faceOffset + 4);
    // 3 tables give 12 + 3 * 16 = 60 bytes.
    const std::size_t directoryBytes = kOffsetTableBytes + kTableRecordBytes * tables;
    if (file.size() - faceOffset < directoryBytes) {
        error = "table records outside the file";
        return {};
    }
    std::size_t total = directoryBytes;
    for (std::size_t t = 0; t < tables; ++t) {
        const std::size_t record = faceOffset + kOffsetTableBytes + kTableRecordBytes * t;
        // Table offsets count from the start of the file, not of the face, which lets faces of a
        // collection share tables.
        const std::uint32_t offset = Read32(file, record + 8);
        const std::uint32_t length = Read32(file, record + 12);
        if (offset > file.size() || length > file.size() - offset) {
            error = "a table lies outside the file";
            return {};
        }
        // Each table takes a multiple of 4 bytes: a length of 10 takes 12. The copy loop must
        // round the same way, or it would outrun the buffer.
        total += (std::size_t(length) + 3) & ~std::size_t(3);
    }
    // Zero filling also supplies the padding bytes between tables.
    std::vector<std::uint8_t> out(total, 0);
    std::memcpy(out.data(), file.data() + faceOffset, directoryBytes);
    std::size_t at = directoryBytes;
    for (std::size_t t = 0; t < tables; ++t) {
        const std::size_t record = kOffsetTableBytes + kTableRecordBytes * t;
        const std::uint32_t offset = Read32(file, faceOffset + record + 8);
        const std::uint32_t length = Read32(file, faceOffset + record + 12);
        std::memcpy(out.data() + at, file.data() + offset, length);
        // Only the offset changes; tag, checksum and length stay as copied with the directory.
        Write32(out, record + 8, static_cast<std::uint32_t>(at));
        at += (std::size_t(length) + 3) & ~std::size_t(3);
    }
    return out;
}

}  // namespace ui::view

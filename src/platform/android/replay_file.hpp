#pragma once
// Recordings of what the holistic tracker stand-in published: a small versioned binary file.
//
// Layout, all little endian:
//   file header, 24 bytes:
//     0  char[8] magic "TOLVREPL"
//     8  u32     format version (1)
//     12 u32     frame image size (3724)
//     16 u32     header size (24)
//     20 u32     reserved, 0
//   then records until the end of the file, each:
//     0  char[4] tag "FRAM"
//     4  u32     record flags: bit 0 = a preview follows the frame image; other bits must be 0
//     8  i64     capture time in microseconds since the tracker's first start in the recording;
//                never decreasing
//     16 byte[3724] the frame image (the tracker's frame buffer layout)
//     with a preview: i32 width, i32 height, i32 orientation (1 to 4), i32 byte count (= width*height*4,
//     at most MaxPreviewBytes), then the RGBA bytes.
// A file with no records is valid (an empty recording).
//
// A recording cut off mid-write (the process killed while recording) ends in a damaged tail; the reader
// plays the whole records before it and names where they end. The writer writes each record in one piece
// and flushes it at once, so a kill loses at most the record being written.
//
// Values are checked when a record is read (see CheckFrameImage): a recording is outside input.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/android/holistic_feed.hpp"

namespace android {

struct ReplayFormat {
    static constexpr char Magic[8] = {'T', 'O', 'L', 'V', 'R', 'E', 'P', 'L'};
    static constexpr char RecordTag[4] = {'F', 'R', 'A', 'M'};
    static constexpr std::uint32_t Version = 1;
    static constexpr std::uint32_t HeaderSize = 24;
    static constexpr std::uint32_t RecordHeaderSize = 16;
    static constexpr std::uint32_t PreviewHeaderSize = 16;
    static constexpr std::uint32_t FlagPreview = 1;
    static constexpr std::int32_t MaxPreviewBytes = 64 * 1024 * 1024;
};

// Blocks of a frame image that CheckFrameImage may drop, as bits.
struct FrameImageBlock {
    static constexpr std::uint32_t Pose = 1;          // image and world landmarks
    static constexpr std::uint32_t LeftHand = 2;      // image and world landmarks
    static constexpr std::uint32_t RightHand = 4;
    static constexpr std::uint32_t FacePoints = 8;
    static constexpr std::uint32_t BlendShapes = 16;
    static constexpr std::uint32_t FaceTransform = 32;
    static constexpr std::uint32_t ComparisonWeights = 64;
    static constexpr std::uint32_t HeaderScores = 128;  // handedness scores and uprightness
};
// "pose, left hand, ..." for the bits set.
std::string DescribeFrameImageBlocks(std::uint32_t blocks);

// Makes a frame image from outside safe to publish: a block holding a value that is not finite or
// beyond engine::MaxInputMagnitude is zeroed and its tracked flag bit cleared, so it counts as absent
// (the face transform, which has no bit, is zeroed: an all-zero transform gives no head rotation; an
// unusable header score becomes 0). Visibility and presence of every landmark, and the handedness
// scores, are clamped to 0..1. Returns the FrameImageBlock bits of the dropped blocks. Allocates nothing.
std::uint32_t CheckFrameImage(std::span<std::byte> image);

// One record as read back.
struct ReplayRecord {
    std::int64_t captureTimeMicroseconds = 0;
    std::vector<std::byte> frame;  // FrameImage::Size bytes, checked by CheckFrameImage
    PreviewImage preview;          // preview.present tells whether the record had one
    int index = 0;                 // record number in the file, from 0
    std::uint32_t droppedBlocks = 0;  // what CheckFrameImage dropped from this record
};

class ReplayWriter {
public:
    ReplayWriter() = default;
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    // Creates (or truncates) the file and writes the header. False with error() on failure.
    bool Open(const std::string& path);
    // Appends one record, written in one piece and flushed before returning. A frame image of the wrong
    // size, a capture time before the previous one, or a preview whose pixels are shorter than
    // width*height*4 is refused (false, error() set, nothing written); a write failure also gives false.
    // After a refusal the writer stays usable for valid records. Allocates only when a record is longer
    // than any before it.
    bool Write(std::int64_t captureTimeMicroseconds, std::span<const std::byte> frame, const PreviewImage* preview);
    // Flushes and closes; false when the flush failed. Called by the destructor.
    bool Close();

    bool isOpen() const { return file_ != nullptr; }
    int recordCount() const { return records_; }
    const std::string& error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::vector<std::byte> record_;  // the record being written, reused
    std::int64_t lastTime_ = 0;
    int records_ = 0;
};

class ReplayReader {
public:
    enum class Status { Record, End, Error };

    ReplayReader() = default;
    ~ReplayReader();
    ReplayReader(const ReplayReader&) = delete;
    ReplayReader& operator=(const ReplayReader&) = delete;

    // Opens the file and checks its header. False with error() for a missing file, a file that is not
    // a recording, an unsupported version or a different frame image size.
    bool Open(const std::string& path);
    // Reads the next record into `record` (its buffers are reused) and checks its frame image
    // (CheckFrameImage). End at the end of file, and also at a damaged tail: a truncated record, a bad
    // tag, unknown flags, a capture time going backwards or a bad preview size end the readable part;
    // damaged() is then set and warning() names the byte offset and record number where the whole
    // records end and why. Error (with error()) only when the file cannot be read. After End or Error it
    // stays there.
    Status Next(ReplayRecord& record);
    // Back to the first record (after a successful Open). damaged() and warning() are kept.
    bool Rewind();
    void Close();

    const std::string& error() const { return error_; }
    bool damaged() const { return !warning_.empty(); }
    const std::string& warning() const { return warning_; }
    int recordsRead() const { return records_; }

    // Reads a whole file: the count of whole records and the last capture time, or false with `error`
    // when it cannot be opened or read. `warning` (when given) gets the damaged-tail text, else empty.
    static bool Scan(const std::string& path, int& records, std::int64_t& lastCaptureMicroseconds, std::string& error,
                     std::string* warning = nullptr);

private:
    Status Damaged(std::string message);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::string warning_;
    std::int64_t offset_ = 0;
    std::int64_t lastTime_ = 0;
    int records_ = 0;
    bool done_ = false;
};

}  // namespace android

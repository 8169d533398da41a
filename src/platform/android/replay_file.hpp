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

// One record as read back.
struct ReplayRecord {
    std::int64_t captureTimeMicroseconds = 0;
    std::vector<std::byte> frame;  // FrameImage::Size bytes
    PreviewImage preview;          // preview.present tells whether the record had one
};

class ReplayWriter {
public:
    ReplayWriter() = default;
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    // Creates (or truncates) the file and writes the header. False with error() on failure.
    bool Open(const std::string& path);
    // Appends one record. A frame image of the wrong size, a capture time before the previous one, or a
    // preview whose pixels are shorter than width*height*4 is refused (false, error() set, nothing
    // written); a write failure also gives false. After a failure the writer stays usable for valid records.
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
    // Reads the next record into `record` (its buffers are reused). End at a clean end of file; Error
    // with error() naming the record number and byte offset for a truncated record, a bad tag, unknown
    // flags, a capture time going backwards or a bad preview size. After End or Error it stays there.
    Status Next(ReplayRecord& record);
    // Back to the first record (after a successful Open).
    bool Rewind();
    void Close();

    const std::string& error() const { return error_; }
    int recordsRead() const { return records_; }

    // Reads a whole file: the record count and the last capture time, or false with `error`.
    static bool Scan(const std::string& path, int& records, std::int64_t& lastCaptureMicroseconds, std::string& error);

private:
    Status Fail(std::string message);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::int64_t offset_ = 0;
    std::int64_t lastTime_ = 0;
    int records_ = 0;
    bool done_ = false;
};

}  // namespace android

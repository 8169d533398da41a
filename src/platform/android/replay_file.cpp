/*
 * Writes, reads and checks recordings of tracker frames. The writer validates a record, builds it
 * in one buffer and sends it with a single write, and only then moves its time and count on. The
 * reader checks the file header in Open, then Next reads record by record, passing each whole
 * frame image through CheckFrameImage before returning it. Structural damage ends reading, while
 * bad values only blank the blocks that hold them. In the reader, offset_, records_ and lastTime_
 * describe the whole records read so far, and done_ makes an end or error stick until Rewind or
 * Open.
 */
#include "platform/android/replay_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/engine/input_check.hpp"

namespace android {
namespace {

// Shifts fix the byte order as little endian on any host: 3724 (0x0E8C) is stored as 8C 0E 00 00.
void PutU32(std::byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}
void PutI32(std::byte* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
void PutI64(std::byte* p, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>((u >> (8 * i)) & 0xFF);
}
std::uint32_t GetU32(const std::byte* p) {
    std::uint32_t v = 0;
    // Each byte is widened before the shift; shifting a std::byte itself would lose the bits that
    // leave its 8.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}
std::int32_t GetI32(const std::byte* p) { return static_cast<std::int32_t>(GetU32(p)); }
std::int64_t GetI64(const std::byte* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return static_cast<std::int64_t>(v);
}

// Reads errno, so call it before anything else, such as fclose, can change it.
std::string SystemError() { return std::strerror(errno); }

using FI = FrameImage;
constexpr std::size_t kLandmarkFloats = FI::LandmarkSize / 4;

// A block of the frame image: one or two float ranges under one tracked flag bit (0: none).
struct ImageBlock {
    std::uint32_t bit;
    const char* name;
    // Cleared in the image's flags when the block is dropped; 0 clears nothing.
    std::uint32_t flag;
    // Byte offsets into the image. A second offset of 0 means the block has one range, so a second
    // range can't start at byte 0.
    std::size_t offsets[2];
    std::size_t floats;  // per range
    bool landmarks;      // the ranges are landmarks (x, y, z, visibility, presence)
};

// The order here is also the order of the names in DescribeFrameImageBlocks.
// FrameImageBlock::HeaderScores has no entry, because those single floats are handled apart from
// the blocks.
constexpr ImageBlock kImageBlocks[] = {
    {FrameImageBlock::Pose, "pose", FI::FlagPoseTracked, {FI::PoseImage, FI::PoseWorld}, 33 * kLandmarkFloats, true},
    {FrameImageBlock::LeftHand, "left hand", FI::FlagLeftHandTracked, {FI::LeftHandImage, FI::LeftHandWorld},
     21 * kLandmarkFloats, true},
    {FrameImageBlock::RightHand, "right hand", FI::FlagRightHandTracked, {FI::RightHandImage, FI::RightHandWorld},
     21 * kLandmarkFloats, true},
    {FrameImageBlock::FacePoints, "face points", FI::FlagMediaPipeFaceLandmarks, {FI::FacePoints, 0},
     4 * kLandmarkFloats, true},
    {FrameImageBlock::BlendShapes, "blendshapes", FI::FlagFaceTracked, {FI::BlendShapes, 0}, 52, false},
    {FrameImageBlock::FaceTransform, "face transform", 0, {FI::FaceTransform, 0}, 16, false},
    {FrameImageBlock::ComparisonWeights, "comparison weights", FI::FlagComparisonWeights,
     {FI::ComparisonBlendShapes, 0}, 52, false},
};

bool UsableFloats(std::span<const std::byte> image, std::size_t offset, std::size_t count) {
    bool usable = true;
    for (std::size_t i = 0; i < count; ++i) usable &= engine::IsUsableInput(FI::Get<float>(image, offset + i * 4));
    return usable;
}

// Expects a value already found usable: std::clamp gives no meaningful result for NaN.
void PutClamped01(std::span<std::byte> image, std::size_t offset) {
    FI::Put<float>(image, offset, std::clamp(FI::Get<float>(image, offset), 0.0f, 1.0f));
}

}  // namespace

std::string DescribeFrameImageBlocks(std::uint32_t blocks) {
    std::string text;
    auto add = [&](const char* name) {
        if (!text.empty()) text += ", ";
        text += name;
    };
    for (const ImageBlock& b : kImageBlocks)
        if (blocks & b.bit) add(b.name);
    if (blocks & FrameImageBlock::HeaderScores) add("header scores");
    return text;
}

std::uint32_t CheckFrameImage(std::span<std::byte> image) {
    // An image that is too short is left untouched, and the 0 returned then does not mean that its
    // values were checked.
    if (image.size() < FI::Size) return 0;
    std::uint32_t flags = FI::Get<std::uint32_t>(image, FI::Flags);
    std::uint32_t dropped = 0;
    for (const ImageBlock& b : kImageBlocks) {
        const int ranges = b.offsets[1] != 0 ? 2 : 1;
        bool usable = true;
        // Both ranges are judged before either is changed, so they stand or fall together: one NaN
        // in the left hand's world landmarks also zeroes its image landmarks.
        for (int r = 0; r < ranges; ++r) usable &= UsableFloats(image, b.offsets[r], b.floats);
        for (int r = 0; r < ranges; ++r) {
            if (!usable) {
                std::memset(image.data() + b.offsets[r], 0, b.floats * 4);
            } else if (b.landmarks) {
                for (std::size_t at = b.offsets[r]; at < b.offsets[r] + b.floats * 4; at += FI::LandmarkSize) {
                    PutClamped01(image, at + 12);  // visibility
                    PutClamped01(image, at + 16);  // presence
                }
            }
        }
        if (!usable) {
            flags &= ~b.flag;
            dropped |= b.bit;
        }
    }
    // Scores are replaced one by one, so a bad uprightness leaves the handedness scores alone.
    // They have to be usable before the clamps below; uprightness is not clamped, as its range is
    // not 0 to 1 by any rule here.
    for (const std::size_t at : {FI::LeftHandednessScore, FI::RightHandednessScore, FI::Uprightness}) {
        if (!engine::IsUsableInput(FI::Get<float>(image, at))) {
            FI::Put<float>(image, at, 0.0f);
            dropped |= FrameImageBlock::HeaderScores;
        }
    }
    PutClamped01(image, FI::LeftHandednessScore);
    PutClamped01(image, FI::RightHandednessScore);
    FI::Put<std::uint32_t>(image, FI::Flags, flags);
    return dropped;
}

// --- Writer ---

ReplayWriter::~ReplayWriter() { Close(); }

bool ReplayWriter::Open(const std::string& path) {
    Close();
    error_.clear();
    path_ = path;
    records_ = 0;
    lastTime_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = path + ": cannot create the recording: " + SystemError();
        return false;
    }
    // Unbuffered: each record goes to the file in one write as it is made, so a process killed while
    // recording leaves whole records (and at most one cut off).
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // Zeroed first, so no stray stack bytes can reach the file.
    std::byte header[ReplayFormat::HeaderSize] = {};
    std::memcpy(header, ReplayFormat::Magic, 8);
    PutU32(header + 8, ReplayFormat::Version);
    PutU32(header + 12, static_cast<std::uint32_t>(FrameImage::Size));
    PutU32(header + 16, ReplayFormat::HeaderSize);
    PutU32(header + 20, 0);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
        error_ = path + ": cannot write the recording header: " + SystemError();
        // With file_ null again, Write refuses and Close has nothing left to close.
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool ReplayWriter::Write(std::int64_t captureTimeMicroseconds, std::span<const std::byte> frame,
                         const PreviewImage* preview) {
    // Every check comes before the first byte is written, so a refused record changes neither the
    // file nor lastTime_ and records_.
    if (!file_) {
        error_ = "the recording is not open";
        return false;
    }
    if (frame.size() != FrameImage::Size) {
        error_ = path_ + ": frame image of " + std::to_string(frame.size()) + " bytes, expected " +
                 std::to_string(FrameImage::Size);
        return false;
    }
    // Equal times are accepted, and the first record may have any time, since there is nothing to
    // compare it with.
    if (records_ > 0 && captureTimeMicroseconds < lastTime_) {
        error_ = path_ + ": capture time " + std::to_string(captureTimeMicroseconds) + " us is before the previous " +
                 std::to_string(lastTime_) + " us";
        return false;
    }
    const bool withPreview = preview && preview->present;
    std::int64_t previewBytes = 0;
    if (withPreview) {
        // The cast makes the product 64 bits wide: 40000 x 40000 x 4 is 6.4 billion, which would
        // not fit in 32 bits.
        previewBytes = static_cast<std::int64_t>(preview->width) * preview->height * 4;
        if (preview->width <= 0 || preview->height <= 0 || previewBytes > ReplayFormat::MaxPreviewBytes ||
            static_cast<std::int64_t>(preview->rgba.size()) < previewBytes) {
            error_ = path_ + ": preview " + std::to_string(preview->width) + "x" + std::to_string(preview->height) +
                     " with " + std::to_string(preview->rgba.size()) + " bytes cannot be recorded";
            return false;
        }
    }

    const std::size_t previewSize =
        withPreview ? ReplayFormat::PreviewHeaderSize + static_cast<std::size_t>(previewBytes) : 0;
    // With a frame image of 3724 bytes, a record without preview takes 16 + 3724 = 3740 bytes; a
    // 640x480 preview adds 16 + 1228800, giving 1232556.
    const std::size_t size = ReplayFormat::RecordHeaderSize + frame.size() + previewSize;
    record_.resize(size);
    std::byte* head = record_.data();
    std::memcpy(head, ReplayFormat::RecordTag, 4);
    PutU32(head + 4, withPreview ? ReplayFormat::FlagPreview : 0u);
    PutI64(head + 8, captureTimeMicroseconds);
    std::memcpy(head + ReplayFormat::RecordHeaderSize, frame.data(), frame.size());
    if (withPreview) {
        std::byte* ph = head + ReplayFormat::RecordHeaderSize + frame.size();
        PutI32(ph, preview->width);
        PutI32(ph + 4, preview->height);
        PutI32(ph + 8, preview->orientation);
        // Stores the computed size and not rgba.size(): a longer pixel buffer is accepted, but
        // only width*height*4 bytes of it are recorded, which is what the reader demands.
        PutI32(ph + 12, static_cast<std::int32_t>(previewBytes));
        std::memcpy(ph + ReplayFormat::PreviewHeaderSize, preview->rgba.data(), static_cast<std::size_t>(previewBytes));
    }
    const bool ok = std::fwrite(record_.data(), 1, size, file_) == size && std::fflush(file_) == 0;
    if (!ok) {
        error_ = path_ + ": write failed: " + SystemError();
        return false;
    }
    // Moved on only after a full write, so the time check compares with the last record that was
    // written successfully.
    lastTime_ = captureTimeMicroseconds;
    ++records_;
    return true;
}

bool ReplayWriter::Close() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    // Cleared even when fclose fails, because the stream can't be used after that call. A second
    // Close then returns true and does nothing.
    file_ = nullptr;
    if (!ok) error_ = path_ + ": closing the recording failed: " + SystemError();
    return ok;
}

// --- Reader ---

ReplayReader::~ReplayReader() { Close(); }

void ReplayReader::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool ReplayReader::Open(const std::string& path) {
    Close();
    path_ = path;
    error_.clear();
    done_ = false;
    records_ = 0;
    lastTime_ = 0;
    offset_ = 0;
    warning_.clear();
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error_ = path + ": cannot open the recording: " + SystemError();
        return false;
    }
    std::byte header[ReplayFormat::HeaderSize];
    const std::size_t n = std::fread(header, 1, sizeof header, file_);
    // Keeps error_ set while closing the file, so a later Next returns Error and not End.
    auto fail = [&](std::string message) {
        error_ = path + ": " + message;
        Close();
        done_ = true;
        return false;
    };
    // The magic is tested before the length, so a 5-byte file is reported as no recording, while
    // 12 bytes that start with the magic are reported as a truncated header.
    if (n < 8 || std::memcmp(header, ReplayFormat::Magic, 8) != 0) return fail("not a tolvane recording (bad magic)");
    if (n < sizeof header)
        return fail("truncated header: " + std::to_string(n) + " of " + std::to_string(sizeof header) + " bytes");
    const std::uint32_t version = GetU32(header + 8);
    if (version != ReplayFormat::Version)
        return fail("recording format version " + std::to_string(version) + " is not supported (this build reads " +
                    std::to_string(ReplayFormat::Version) + ")");
    const std::uint32_t frameSize = GetU32(header + 12);
    if (frameSize != FrameImage::Size)
        return fail("frame image size " + std::to_string(frameSize) + " bytes, expected " +
                    std::to_string(FrameImage::Size));
    if (GetU32(header + 16) != ReplayFormat::HeaderSize)
        return fail("header size " + std::to_string(GetU32(header + 16)) + ", expected " +
                    std::to_string(ReplayFormat::HeaderSize));
    offset_ = ReplayFormat::HeaderSize;
    return true;
}

bool ReplayReader::Rewind() {
    if (!file_) return false;
    // fseek also clears the stream's end-of-file mark, which Next relies on when it tells the end
    // from a cut-off record.
    if (std::fseek(file_, ReplayFormat::HeaderSize, SEEK_SET) != 0) return false;
    offset_ = ReplayFormat::HeaderSize;
    records_ = 0;
    lastTime_ = 0;
    done_ = false;
    error_.clear();
    return true;
}

// Decides what a failed record means: a stream error gives Error, anything else ends the recording
// with a warning. records_ serves both as the number of the bad record and as the count of whole
// ones before it: if record 3 is bad, records 0, 1 and 2 were whole. Needs file_ to be open.
ReplayReader::Status ReplayReader::Damaged(std::string message) {
    done_ = true;
    if (std::ferror(file_)) {
        error_ = path_ + ": reading record " + std::to_string(records_) + " failed: " + SystemError();
        return Status::Error;
    }
    warning_ = path_ + ": damaged from byte " + std::to_string(offset_) + " on (record " + std::to_string(records_) +
               ": " + message + "); playing the " + std::to_string(records_) + " whole records before it";
    return Status::End;
}

ReplayReader::Status ReplayReader::Next(ReplayRecord& record) {
    if (done_ || !file_) return error_.empty() ? Status::End : Status::Error;
    auto truncated = [&](const char* what, std::size_t got, std::size_t want) {
        return Damaged(std::string("truncated ") + what + ": " + std::to_string(got) + " of " + std::to_string(want) +
                    " bytes");
    };

    std::byte head[ReplayFormat::RecordHeaderSize];
    std::size_t n = std::fread(head, 1, sizeof head, file_);
    // Only zero bytes at end of file is a regular end. 1 to 15 bytes are a truncated header, and
    // zero bytes from a read error go through Damaged, which returns Error.
    if (n == 0 && std::feof(file_)) {
        done_ = true;
        return Status::End;
    }
    if (n < sizeof head) return truncated("record header", n, sizeof head);
    if (std::memcmp(head, ReplayFormat::RecordTag, 4) != 0) return Damaged("bad record tag");
    const std::uint32_t flags = GetU32(head + 4);
    // The flags decide how long the record is, so with an unknown bit the start of the next record
    // can't be known.
    if ((flags & ~ReplayFormat::FlagPreview) != 0) return Damaged("unknown record flags " + std::to_string(flags));
    const std::int64_t time = GetI64(head + 8);
    if (records_ > 0 && time < lastTime_)
        return Damaged("capture time " + std::to_string(time) + " us is before the previous " +
                       std::to_string(lastTime_) + " us");

    // The caller's record is filled in place while checks are still to come, so its contents count
    // only when Status::Record is returned.
    record.frame.resize(FrameImage::Size);
    n = std::fread(record.frame.data(), 1, FrameImage::Size, file_);
    if (n < FrameImage::Size) return truncated("frame image", n, FrameImage::Size);

    record.preview.present = false;
    // Counts the record's bytes for offset_. Without previews the records start at bytes 24, 3764,
    // 7504 and so on.
    std::int64_t size = ReplayFormat::RecordHeaderSize + FrameImage::Size;
    if (flags & ReplayFormat::FlagPreview) {
        std::byte ph[ReplayFormat::PreviewHeaderSize];
        n = std::fread(ph, 1, sizeof ph, file_);
        if (n < sizeof ph) return truncated("preview header", n, sizeof ph);
        const std::int32_t width = GetI32(ph), height = GetI32(ph + 4), orientation = GetI32(ph + 8);
        const std::int32_t bytes = GetI32(ph + 12);
        // Tested before the resize, so a damaged count can't ask for more than MaxPreviewBytes.
        // The count must match the dimensions exactly.
        if (width <= 0 || height <= 0 || bytes > ReplayFormat::MaxPreviewBytes ||
            static_cast<std::int64_t>(width) * height * 4 != bytes)
            return Damaged("preview " + std::to_string(width) + "x" + std::to_string(height) + " with " +
                        std::to_string(bytes) + " bytes");
        record.preview.rgba.resize(static_cast<std::size_t>(bytes));
        n = std::fread(record.preview.rgba.data(), 1, static_cast<std::size_t>(bytes), file_);
        if (n < static_cast<std::size_t>(bytes)) return truncated("preview image", n, static_cast<std::size_t>(bytes));
        record.preview.present = true;
        record.preview.width = width;
        record.preview.height = height;
        record.preview.orientation = orientation;
        size += ReplayFormat::PreviewHeaderSize + bytes;
    }
    record.captureTimeMicroseconds = time;
    record.index = records_;
    // Runs on whole records only. Bad values are noted in droppedBlocks and reading goes on.
    record.droppedBlocks = CheckFrameImage(record.frame);
    // The position moves on only here, so a record that fails earlier leaves offset_ at its first
    // byte for the warning.
    lastTime_ = time;
    offset_ += size;
    ++records_;
    return Status::Record;
}

bool ReplayReader::Scan(const std::string& path, int& records, std::int64_t& lastCaptureMicroseconds,
                        std::string& error, std::string* warning) {
    // A reader of its own, so a scan does not move the position of any other reader.
    ReplayReader reader;
    records = 0;
    lastCaptureMicroseconds = 0;
    if (!reader.Open(path)) {
        error = reader.error();
        return false;
    }
    // One record serves the whole loop, so its buffers are reused. Each record is read and checked
    // in full, previews included, so the cost grows with the file size.
    ReplayRecord record;
    for (;;) {
        const Status s = reader.Next(record);
        if (s == Status::End) break;
        if (s == Status::Error) {
            error = reader.error();
            return false;
        }
        ++records;
        lastCaptureMicroseconds = record.captureTimeMicroseconds;
    }
    error.clear();
    // Set only on success; on false the caller's warning text stays as it was.
    if (warning) *warning = reader.warning();
    return true;
}

}  // namespace android

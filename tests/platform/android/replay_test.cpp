// Recordings: the writer/reader round trip, whole records on disk while recording, the reader's damaged
// tails, the values check of read records, the replay feed's timing, and a tracker run recorded and
// played back to the same published frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/java.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/replay_feed.hpp"
#include "platform/android/replay_file.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace {

namespace fs = std::filesystem;
using android::FeedRequest;
using android::FrameImage;
using android::PreviewImage;
using android::ReplayFeed;
using android::ReplayReader;
using android::ReplayRecord;
using android::ReplayWriter;

// The process id keeps test processes running side by side from overwriting or deleting each
// other's files.
std::string TempPath(const std::string& name) {
    return (fs::temp_directory_path() / ("tolvane_replay_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Little-endian bytes of a file, composed by hand from the documented layout.
struct Bytes {
    std::vector<std::uint8_t> data;
    // Takes the length explicitly, so the string's terminating zero is not written and bytes can
    // be appended without any implied end.
    Bytes& raw(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(s[i]));
        return *this;
    }
    // Shifts out the lowest byte first, so the result does not depend on the host's byte order:
    // 3724 is 0x0E8C and becomes 8C 0E 00 00.
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& i64(std::int64_t v) {
        // The cast to unsigned keeps the bit pattern of a negative time and makes the shift a
        // plain logical one.
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        return *this;
    }
    Bytes& fill(std::size_t n, std::uint8_t value) {
        data.resize(data.size() + n, value);
        return *this;
    }
    // Eight bytes of magic and four 32-bit values make the 24 bytes that the size and offset sums
    // below start from. The defaults are the version and frame size the reader accepts.
    Bytes& header(std::uint32_t version = 1, std::uint32_t frameSize = 3724) {
        return raw("TOLVREPL", 8).u32(version).u32(frameSize).u32(24).u32(0);
    }
    // A 16-byte record header and the image come to 3740 bytes. Since `value` fills the whole
    // image, its first byte is enough to tell records apart. Flag 1 announces a preview block,
    // which the caller has to append.
    Bytes& record(std::int64_t timeUs, std::uint8_t value, std::uint32_t flags = 0) {
        return raw("FRAM", 4).u32(flags).i64(timeUs).fill(3724, value);
    }
    // Binary mode prevents newline translation, which would shift every offset. The stream is
    // closed on return, so a reader opened afterwards sees the whole file.
    void save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
};

class ReplayTest : public ::testing::Test {
protected:
    // Removing a path that was never created is no error, so tests may register names for files
    // that are meant not to exist.
    void TearDown() override {
        for (const std::string& p : paths) fs::remove(p);
    }
    // Registers the name before the file exists, so it is cleaned up even when an assertion ends
    // the test early.
    std::string Path(const std::string& name) {
        paths.push_back(TempPath(name));
        return paths.back();
    }
    std::vector<std::string> paths;
};

std::vector<std::byte> Image(std::uint8_t value) { return std::vector<std::byte>(FrameImage::Size, std::byte{value}); }

TEST_F(ReplayTest, WriterAndReaderRoundTrip) {
    const std::string path = Path("roundtrip.rec");
    PreviewImage preview;
    preview.present = true;
    preview.width = 3;
    preview.height = 2;
    preview.orientation = 4;
    // Three by two pixels at four bytes are 24. The largest value is 23 * 7 = 161, so nothing
    // wraps and all bytes differ.
    for (int i = 0; i < 24; ++i) preview.rgba.push_back(static_cast<std::uint8_t>(i * 7));

    {
        ReplayWriter writer;
        ASSERT_TRUE(writer.Open(path)) << writer.error();
        ASSERT_TRUE(writer.Write(1000, Image(1), nullptr));
        ASSERT_TRUE(writer.Write(34333, Image(2), &preview));
        ASSERT_TRUE(writer.Write(34333, Image(3), nullptr)) << "equal times are allowed";
        EXPECT_EQ(writer.recordCount(), 3);
        ASSERT_TRUE(writer.Close());
    }
    // Header + 3 records + one preview block, by the documented sizes.
    EXPECT_EQ(fs::file_size(path), 24u + 3 * (16 + 3724) + (16 + 24));

    ReplayReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.error();
    // One record object is reused for every read, so a preview left over from the second record
    // would show up in the third.
    ReplayRecord r;
    const std::vector<std::pair<std::int64_t, std::uint8_t>> want = {{1000, 1}, {34333, 2}, {34333, 3}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(reader.Next(r), ReplayReader::Status::Record) << reader.error();
        EXPECT_EQ(r.captureTimeMicroseconds, want[i].first);
        EXPECT_EQ(r.frame, Image(want[i].second));
        EXPECT_EQ(r.preview.present, i == 1);
    }
    // The preview of record 1 survived; record 2 reused the buffers but had none.
    EXPECT_EQ(reader.Next(r), ReplayReader::Status::End);
    EXPECT_EQ(reader.Next(r), ReplayReader::Status::End);

    // Works after the end has been reached and goes back to the first record, so it takes two
    // reads to get to the one with the preview.
    ASSERT_TRUE(reader.Rewind());
    ASSERT_EQ(reader.Next(r), ReplayReader::Status::Record);
    ASSERT_EQ(reader.Next(r), ReplayReader::Status::Record);
    EXPECT_EQ(r.preview.width, 3);
    EXPECT_EQ(r.preview.height, 2);
    EXPECT_EQ(r.preview.orientation, 4);
    EXPECT_EQ(r.preview.rgba, preview.rgba);

    int records = 0;
    std::int64_t last = 0;
    std::string error;
    // Scan takes the path and walks the file on its own, giving the number of whole records and
    // the capture time of the last one.
    ASSERT_TRUE(ReplayReader::Scan(path, records, last, error)) << error;
    EXPECT_EQ(records, 3);
    EXPECT_EQ(last, 34333);
}

TEST_F(ReplayTest, WriterRefusesInvalidRecords) {
    ReplayWriter writer;
    EXPECT_FALSE(writer.Write(0, Image(0), nullptr)) << "not open";
    // The parent directory does not exist, and the writer does not create it.
    EXPECT_FALSE(writer.Open((fs::temp_directory_path() / "no_such_dir_tolvane" / "x.rec").string()));
    EXPECT_NE(writer.error().find("cannot create"), std::string::npos) << writer.error();

    ASSERT_TRUE(writer.Open(Path("refuse.rec")));
    ASSERT_TRUE(writer.Write(500, Image(0), nullptr));
    // Times may stay equal but not go back: 499 after 500 is refused.
    EXPECT_FALSE(writer.Write(499, Image(0), nullptr));
    EXPECT_NE(writer.error().find("before the previous"), std::string::npos) << writer.error();
    // The frame has to be exactly one image long, and 100 bytes are not.
    EXPECT_FALSE(writer.Write(600, std::vector<std::byte>(100), nullptr));
    PreviewImage shortPreview;
    shortPreview.present = true;
    shortPreview.width = 4;
    shortPreview.height = 4;
    // A 4x4 RGBA preview needs 64 bytes, so this is one byte short.
    shortPreview.rgba.assign(63, 0);
    EXPECT_FALSE(writer.Write(600, Image(0), &shortPreview));
    EXPECT_TRUE(writer.Write(600, Image(0), nullptr)) << "still usable after a refusal";
    // Counts the records at 500 and 600. The three refusals in between added nothing, and the
    // refused time 499 did not become the new lower limit.
    EXPECT_EQ(writer.recordCount(), 2);
}

TEST_F(ReplayTest, WriterLeavesWholeRecordsOnDiskAsItGoes) {
    // What a process killed while recording leaves: every record written so far, whole, without Close.
    const std::string path = Path("live.rec");
    PreviewImage preview;
    preview.present = true;
    preview.width = 2;
    preview.height = 2;
    preview.rgba.assign(16, 9);
    // Stays open through all the checks below, so nothing here relies on what Close or the
    // destructor would still write out.
    ReplayWriter writer;
    ASSERT_TRUE(writer.Open(path));
    std::size_t expected = 24;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(writer.Write(i * 1000, Image(static_cast<std::uint8_t>(i + 1)), i == 2 ? &preview : nullptr));
        // Each record adds 3740 bytes and the third another 32 for its preview, so the file ends
        // at 24 + 4 * 3740 + 32 = 15016.
        expected += 16 + 3724 + (i == 2 ? 16 + 16 : 0);
        // Checked after each write, because bytes still in the process's own buffer would be lost
        // if it were killed.
        EXPECT_EQ(fs::file_size(path), expected) << "after record " << i;
    }
    int records = 0;
    std::int64_t last = 0;
    std::string error, warning;
    ASSERT_TRUE(ReplayReader::Scan(path, records, last, error, &warning)) << error;
    EXPECT_EQ(records, 4);
    EXPECT_EQ(warning, "");
}

TEST_F(ReplayTest, ReaderPlaysTheWholeRecordsBeforeADamagedTail) {
    const std::size_t record0 = 24;             // byte offset of the first record
    // Messages name the offset where the damaged record begins, not the byte where reading
    // stopped.
    const std::size_t record1 = 24 + 16 + 3724;  // and of the second
    struct Case {
        const char* name;
        Bytes bytes;
        bool openFails;
        // A record counts only if all its parts are whole, so a good frame with a damaged preview
        // is not played either.
        int goodRecords;  // whole records read before the damage
        std::vector<std::string> fragments;  // of error() when the open fails, else of warning()
    };
    std::vector<Case> cases;
    // An empty file is reported as bad magic. The header counts as truncated only once the magic
    // itself has matched, as in the 12-byte case below.
    cases.push_back({"empty", Bytes{}, true, 0, {"bad magic"}});
    cases.push_back({"magic", Bytes{}.raw("TOLVREPX", 8).u32(1).u32(3724).u32(24).u32(0), true, 0, {"bad magic"}});
    cases.push_back({"short header", Bytes{}.raw("TOLVREPL", 8).u32(1), true, 0, {"truncated header", "12 of 24"}});
    cases.push_back({"version", Bytes{}.header(2), true, 0, {"version 2", "reads 1"}});
    cases.push_back({"frame size", Bytes{}.header(1, 3000), true, 0, {"frame image size 3000", "3724"}});
    cases.push_back({"record header", Bytes{}.header().record(0, 1).raw("FRAM", 4), false, 1,
                     {"byte " + std::to_string(record1), "record 1:", "truncated record header", "4 of 16",
                      "playing the 1 whole records"}});
    {
        Bytes b;
        b.header().raw("FRAM", 4).u32(0).i64(0).fill(100, 0);
        cases.push_back({"frame image", b, false, 0,
                         {"byte " + std::to_string(record0), "record 0:", "truncated frame image", "100 of 3724"}});
    }
    {
        Bytes b;
        // Three whole records put the damaged one at 24 + 3 * 3740 = 11244, which the warning has
        // to name.
        b.header().record(0, 1).record(1000, 2).record(2000, 3).raw("FRAM", 4).u32(0).i64(3000).fill(1000, 4);
        cases.push_back({"killed mid-record", b, false, 3,
                         {"byte " + std::to_string(24 + 3 * (16 + 3724)), "record 3:", "1000 of 3724",
                          "playing the 3 whole records"}});
    }
    // The record has its full length and just the tag is wrong. The reader stops there and does
    // not search for the next valid tag.
    cases.push_back({"tag", Bytes{}.header().record(0, 1).raw("FRAX", 4).u32(0).i64(5).fill(3724, 0), false, 1,
                     {"record 1", "bad record tag"}});
    // Flag 1 is the preview bit. The value 6 sets two other bits, and the reader rejects bits it
    // does not know because more data might follow them.
    cases.push_back({"flags", Bytes{}.header().record(0, 1, 6), false, 0, {"unknown record flags 6"}});
    // The reader applies the writer's rule again: times may repeat but not decrease.
    cases.push_back({"time", Bytes{}.header().record(2000, 1).record(1999, 1), false, 1,
                     {"record 1", "capture time 1999", "previous 2000"}});
    {
        Bytes b;
        // Flag 1 promises a preview header of four values: width, height, orientation and byte
        // count. The count has to equal width * height * 4.
        b.header().record(0, 1, 1).u32(2).u32(2).u32(1).u32(15);  // 2x2 needs 16 bytes
        cases.push_back({"preview size", b, false, 0, {"preview 2x2 with 15 bytes"}});
    }
    {
        Bytes b;
        b.header().record(0, 1, 1).u32(2).u32(2).u32(1).u32(16).fill(10, 0);
        cases.push_back({"preview image", b, false, 0, {"truncated preview image", "10 of 16"}});
    }

    for (Case& c : cases) {
        // The file is named by the case's index in the vector, since the case names contain
        // spaces. This needs `c` to be a reference into `cases`.
        const std::string path = Path(std::string("bad_") + std::to_string(&c - cases.data()) + ".rec");
        c.bytes.save(path);
        ReplayReader reader;
        const bool opened = reader.Open(path);
        EXPECT_EQ(opened, !c.openFails) << c.name << ": " << reader.error();
        int good = 0;
        if (opened) {
            ReplayRecord r;
            ReplayReader::Status s;
            while ((s = reader.Next(r)) == ReplayReader::Status::Record) ++good;
            // A damaged tail ends playback with End, just like an intact recording. Only damaged()
            // and warning() tell the two apart.
            EXPECT_EQ(s, ReplayReader::Status::End) << c.name << ": " << reader.error();
            EXPECT_TRUE(reader.damaged()) << c.name;
            EXPECT_EQ(reader.Next(r), ReplayReader::Status::End) << c.name << ": the end sticks";
            // Rewinding must bring back the same whole records, and the damage already found must
            // not block them.
            ASSERT_TRUE(reader.Rewind());
            int again = 0;
            while (reader.Next(r) == ReplayReader::Status::Record) ++again;
            EXPECT_EQ(again, c.goodRecords) << c.name << ": after a rewind";
        }
        EXPECT_EQ(good, c.goodRecords) << c.name;
        // Damage that prevents opening is an error, while damage found later is a warning. Both
        // texts have to name the file.
        const std::string& text = opened ? reader.warning() : reader.error();
        EXPECT_NE(text.find(path), std::string::npos) << c.name << ": " << text;
        for (const std::string& f : c.fragments)
            EXPECT_NE(text.find(f), std::string::npos) << c.name << ": '" << f << "' not in " << text;
    }

    ReplayReader missing;
    // The name is registered but no file is written, so the open fails before any header check.
    EXPECT_FALSE(missing.Open(Path("does_not_exist.rec")));
    EXPECT_NE(missing.error().find("cannot open"), std::string::npos);

    const std::string headerOnly = Path("header_only.rec");
    Bytes{}.header().save(headerOnly);
    ReplayReader empty;
    ASSERT_TRUE(empty.Open(headerOnly));
    ReplayRecord r;
    EXPECT_EQ(empty.Next(r), ReplayReader::Status::End) << "a recording without records is valid";
}

// A frame image with every feed flag set and every float of every block 0.5.
std::vector<std::byte> TrackedImage() {
    // The vector starts zeroed. The flags go into the header, and the two loops fill the float
    // ranges on both sides of the preview fields, which hold integers. The value 0.5 is non-zero,
    // so clearing is visible, and lies within 0..1, so clamping leaves it alone.
    std::vector<std::byte> image(FrameImage::Size);
    FrameImage::Put<std::uint32_t>(image, FrameImage::Flags, FrameImage::FeedFlags);
    for (std::size_t at = FrameImage::HeaderSize; at < FrameImage::PreviewSequence; at += 4)
        FrameImage::Put<float>(image, at, 0.5f);
    for (std::size_t at = FrameImage::ComparisonBlendShapes; at < FrameImage::FaceFps; at += 4)
        FrameImage::Put<float>(image, at, 0.5f);
    return image;
}

TEST_F(ReplayTest, ABlockWithABadValueIsAbsentInThatFrame) {
    using Block = android::FrameImageBlock;
    struct Where {
        const char* name;
        std::size_t at;  // a float inside the block
        std::uint32_t block;
        std::uint32_t flag;  // cleared with it (0: none)
        // Can be wider than the block that holds the bad float, because blocks that belong
        // together are cleared together.
        std::size_t first, bytes;  // the range zeroed with it
    };
    // The sizes follow from the layout: 33 pose points of 20 bytes are 660, 21 hand points are
    // 420, 52 weights are 208 and a 4x4 matrix is 64. The factor 2 covers image and world points,
    // so a bad world value also clears the image points. Several offsets pick the last float of a
    // block to test its far end.
    const Where places[] = {
        {"pose image x", FrameImage::PoseImage, Block::Pose, FrameImage::FlagPoseTracked, FrameImage::PoseImage, 2 * 660},
        {"pose world presence", FrameImage::PoseWorld + 32 * 20 + 16, Block::Pose, FrameImage::FlagPoseTracked,
         FrameImage::PoseImage, 2 * 660},
        {"left hand world", FrameImage::LeftHandWorld + 4, Block::LeftHand, FrameImage::FlagLeftHandTracked,
         FrameImage::LeftHandImage, 2 * 420},
        {"right hand image", FrameImage::RightHandImage + 20 * 20 + 8, Block::RightHand,
         FrameImage::FlagRightHandTracked, FrameImage::RightHandImage, 2 * 420},
        {"face point", FrameImage::FacePoints + 3 * 20, Block::FacePoints, FrameImage::FlagMediaPipeFaceLandmarks,
         FrameImage::FacePoints, 80},
        {"weight", FrameImage::BlendShapes + 51 * 4, Block::BlendShapes, FrameImage::FlagFaceTracked,
         FrameImage::BlendShapes, 208},
        {"face transform", FrameImage::FaceTransform + 15 * 4, Block::FaceTransform, 0, FrameImage::FaceTransform, 64},
        {"comparison weight", FrameImage::ComparisonBlendShapes, Block::ComparisonWeights,
         FrameImage::FlagComparisonWeights, FrameImage::ComparisonBlendShapes, 208},
        {"uprightness", FrameImage::Uprightness, Block::HeaderScores, 0, FrameImage::Uprightness, 4},
    };
    // Covers both ways to fail: values that are not finite, and finite ones beyond the bound in
    // either direction. A magnitude of 1e6 still passes below, while 2e6 does not.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f, -2e6f};
    for (const Where& w : places) {
        for (const float v : bad) {
            SCOPED_TRACE(std::string(w.name) + " = " + std::to_string(v));
            std::vector<std::byte> image = TrackedImage();
            FrameImage::Put<float>(image, w.at, v);
            // The check repairs the image in place and returns the blocks it cleared. Equality
            // means that no other block was reported.
            EXPECT_EQ(android::CheckFrameImage(image), w.block);
            // Only the flag of the cleared block goes. A consumer then sees that part as not
            // tracked instead of tracked at the origin.
            EXPECT_EQ(FrameImage::Get<std::uint32_t>(image, FrameImage::Flags), FrameImage::FeedFlags & ~w.flag);
            for (std::size_t at = w.first; at < w.first + w.bytes; at += 4)
                ASSERT_EQ(FrameImage::Get<float>(image, at), 0.0f) << "byte " << at;
            // The other blocks are untouched.
            const std::size_t other = w.block == Block::Pose ? FrameImage::BlendShapes : FrameImage::PoseImage;
            EXPECT_EQ(FrameImage::Get<float>(image, other), 0.5f);
        }
    }

    // Finite values within the bound pass as they are; scores are clamped to 0..1.
    std::vector<std::byte> image = TrackedImage();
    FrameImage::Put<float>(image, FrameImage::PoseWorld, 1e6f);
    // The smallest positive float is finite and within the bound, so it must come back unchanged
    // and not be flushed to zero.
    FrameImage::Put<float>(image, FrameImage::LeftHandImage, std::numeric_limits<float>::denorm_min());
    FrameImage::Put<float>(image, FrameImage::PoseImage + 12, 3.0f);        // visibility
    FrameImage::Put<float>(image, FrameImage::PoseImage + 16, -0.5f);       // presence
    FrameImage::Put<float>(image, FrameImage::RightHandWorld + 12, 1.5f);   // visibility of a hand point
    FrameImage::Put<float>(image, FrameImage::LeftHandednessScore, 7.0f);
    // Clamping a score is not reported: the result is 0 and all flags stay, although four values
    // were changed.
    EXPECT_EQ(android::CheckFrameImage(image), 0u);
    EXPECT_EQ(FrameImage::Get<std::uint32_t>(image, FrameImage::Flags), FrameImage::FeedFlags);
    EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::PoseWorld), 1e6f);
    EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::LeftHandImage), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::PoseImage + 12), 1.0f);
    EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::PoseImage + 16), 0.0f);
    EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::RightHandWorld + 12), 1.0f);
    EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::LeftHandednessScore), 1.0f);
}

TEST_F(ReplayTest, RecordsAreCheckedAsTheyAreReadWithOneWarningPerInterval) {
    const std::string path = Path("bad_values.rec");
    {
        ReplayWriter writer;
        ASSERT_TRUE(writer.Open(path));
        std::vector<std::byte> image = TrackedImage();
        // A visibility that is merely too large would be clamped, but NaN has no nearest value, so
        // the whole pose is dropped. The writer accepts the image, since values are checked on
        // reading.
        FrameImage::Put<float>(image, FrameImage::PoseImage + 12, std::numeric_limits<float>::quiet_NaN());
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer.Write(i * 100'000, image, nullptr));
    }
    // The warning interval runs on the engine clock, not on capture times. A manual clock stands
    // still between requests until the test moves it.
    engine::Clock clock = engine::Clock::Manual();
    // The current clock is global, so the previous one is kept and put back before the local clock
    // goes out of scope.
    engine::Clock* previous = engine::Clock::current();
    engine::Clock::SetCurrent(&clock);
    engine::LogCapture capture;
    ReplayFeed feed;
    ASSERT_TRUE(feed.Open(path));
    std::vector<std::byte> image(FrameImage::Size);
    PreviewImage preview;
    for (int i = 0; i < 4; ++i) {
        // Records 1 and 2 come with no time elapsed since the first warning and stay silent.
        // Moving on 10.5 s passes the 10 s interval, so record 3 warns again.
        if (i == 3) clock.AdvanceRealtime(10.5);
        FeedRequest request;
        request.captureTimeSeconds = i * 0.1;
        ASSERT_TRUE(feed.FillFrame(request, image, preview));
        // Records are cleaned whether or not a warning is logged, so this holds for the silent
        // ones as well.
        EXPECT_EQ(FrameImage::Get<std::uint32_t>(image, FrameImage::Flags) & FrameImage::FlagPoseTracked, 0u);
        EXPECT_EQ(FrameImage::Get<float>(image, FrameImage::PoseImage + 12), 0.0f);
    }
    engine::Clock::SetCurrent(previous);
    EXPECT_EQ(capture.Count(engine::LogLevel::Warning), 2u) << "the first record, then the one after 10 s";
    EXPECT_TRUE(capture.Contains(engine::LogLevel::Warning, "record 0: non-finite or out-of-range values in pose"));
    EXPECT_TRUE(capture.Contains(engine::LogLevel::Warning, "record 3:"));
}

// Requests one frame at each capture time and returns the first byte of what was handed over, or -1.
std::vector<int> Play(ReplayFeed& feed, const std::vector<double>& times) {
    std::vector<int> got;
    std::vector<std::byte> image(FrameImage::Size);
    PreviewImage preview;
    for (double t : times) {
        FeedRequest request;
        request.captureTimeSeconds = t;
        // Makes one tick 0.1 s, which is also the gap a looping feed leaves between its last
        // record and the first.
        request.rate = 10.0;
        // Cleared before each request, so a byte left from the previous frame cannot pass for a
        // new one.
        std::fill(image.begin(), image.end(), std::byte{0});
        got.push_back(feed.FillFrame(request, image, preview) ? static_cast<int>(image[0]) : -1);
    }
    return got;
}

TEST_F(ReplayTest, FeedPlaysRecordsOnTheTrackerClock) {
    // Records 1..4 at 0.0, 0.1, 0.2, 0.5 s after the tracker's first start: each plays at its own time.
    const std::string path = Path("feed.rec");
    // Times in the file are microseconds, so 100'000 is 0.1 s.
    Bytes{}.header().record(0, 1).record(100'000, 2).record(200'000, 3).record(500'000, 4).save(path);

    struct Case {
        bool loop;
        std::vector<double> times;
        std::vector<int> want;
        // Becomes true as soon as the last record is handed over: the second case makes no request
        // after record 4 and is finished already. A looping feed does not finish.
        bool finished;
    };
    // In the first case the request at 0.3 s gets record 3, due since 0.2 s, and 0.4 s finds
    // nothing new. In the second, records 2 and 3 are both due at 0.25 s and the older one is
    // dropped. In the third, 0.0996 s is 0.4 ms early and still gets record 2.
    const std::vector<Case> cases = {
        // On time, and a tick with nothing new.
        {false, {0.0, 0.05, 0.1, 0.3, 0.4, 0.5, 0.6}, {1, -1, 2, 3, -1, 4, -1}, true},
        // Records due together hand over the newest of them.
        {false, {0.0, 0.25, 0.6}, {1, 3, 4}, true},
        // Within half a millisecond counts as due (recorded times are rounded).
        {false, {0.0, 0.0996}, {1, 2}, false},
        // Looping starts over one tick (0.1 s) after the last record: record 1 again at 0.6.
        {true, {0.5, 0.55, 0.6, 0.7}, {4, -1, 1, 2}, false},
    };
    for (const Case& c : cases) {
        ReplayFeed feed;
        ASSERT_TRUE(feed.Open(path, c.loop)) << feed.error();
        EXPECT_EQ(Play(feed, c.times), c.want) << "loop " << c.loop;
        EXPECT_EQ(feed.finished(), c.finished);
    }

    ReplayFeed feed;
    ASSERT_TRUE(feed.Open(path));
    EXPECT_EQ(Play(feed, {0.0, 0.1}), (std::vector<int>{1, 2}));
    // Goes back to the first record and also clears the delivery count, which is therefore 1 and
    // not 3 below.
    feed.Restart();
    EXPECT_EQ(Play(feed, {0.0}), (std::vector<int>{1})) << "a tracker start rewinds";
    EXPECT_EQ(feed.framesDelivered(), 1);
}

TEST_F(ReplayTest, FeedPlaysUpToADamagedTailWithOneWarning) {
    const std::string path = Path("damaged.rec");
    // The last four bytes are the beginning of a record header, so the file has two whole records
    // and a damaged tail.
    Bytes{}.header().record(0, 1).record(100'000, 2).raw("FRAM", 4).save(path);
    {
        ReplayFeed feed;
        // Capturing starts before Open, so the warning is counted whether it comes while opening
        // or while playing.
        engine::LogCapture capture;
        ASSERT_TRUE(feed.Open(path));
        EXPECT_EQ(Play(feed, {0.0, 0.1, 0.2, 0.3}), (std::vector<int>{1, 2, -1, -1}));
        EXPECT_TRUE(feed.finished());
        // A damaged tail is not an error for the feed: it plays what is whole and finishes
        // normally.
        EXPECT_EQ(feed.error(), "");
        EXPECT_EQ(capture.Count(engine::LogLevel::Error), 0u);
        ASSERT_EQ(capture.Count(engine::LogLevel::Warning), 1u);
        EXPECT_TRUE(capture.Contains(engine::LogLevel::Warning, "truncated record header"));
    }
    {
        // Looping goes round the whole records; the warning is not repeated.
        ReplayFeed feed;
        engine::LogCapture capture;
        ASSERT_TRUE(feed.Open(path, true));
        // The last whole record is at 0.1 s and the next lap starts one tick later, at 0.2 s. The
        // damaged tail plays no part in the lap length.
        EXPECT_EQ(Play(feed, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5}), (std::vector<int>{1, 2, 1, 2, 1, 2}));
        EXPECT_EQ(capture.Count(engine::LogLevel::Warning), 1u);
    }

    ReplayFeed bad;
    const std::string notRecording = Path("not.rec");
    Bytes{}.raw("hello", 5).save(notRecording);
    EXPECT_FALSE(bad.Open(notRecording));
    // After a failed open the feed can still be asked, and it answers that it has no frame.
    EXPECT_EQ(Play(bad, {0.0}), (std::vector<int>{-1}));
}

// A feed whose frames depend on the capture time, with a preview every third frame.
class MovingFeed : public android::HolisticFeed {
public:
    // Pose and weight depend on the capture time, so a frame replayed at the wrong time differs in
    // its bytes. That is what the comparison of the two runs relies on.
    bool FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) override {
        const auto t = static_cast<float>(request.captureTimeSeconds);
        FrameImage::Put<std::uint32_t>(image, FrameImage::Flags, FrameImage::FlagPoseTracked);
        for (std::size_t i = 0; i < 33; ++i)
            FrameImage::PutLandmark(image, FrameImage::PoseImage, i, t + i * 0.01f, 0.5f - t, 0.1f, 1.0f, 1.0f);
        FrameImage::Put<float>(image, FrameImage::BlendShapes, t * 0.5f);
        // True for calls 1, 4, 7 and so on. It is assigned on every call, so a preview from an
        // earlier frame is switched off again.
        preview.present = (++count_ % 3) == 1;
        if (preview.present) {
            preview.width = 2;
            preview.height = 1;
            preview.rgba.assign(8, static_cast<std::uint8_t>(count_));
        }
        return true;
    }

private:
    int count_ = 0;
};

TEST_F(ReplayTest, TrackerRunRecordedAndReplayedPublishesTheSameFrames) {
    using android::NativeHolisticTracker;
    const std::string path = Path("tracker.rec");
    // At 30 frames per second these polls fall on ticks 0, 1, 1, 2, 3, 6, 6, 9, 12 and 13. That
    // makes 8 different frames, two repeated polls and several skipped ticks.
    const std::vector<double> polls = {0.0, 0.034, 0.05, 0.067, 0.1, 0.2, 0.21, 0.3, 0.4, 0.45};

    // One run: returns the published frame buffer after every poll and the preview bytes.
    auto run = [&](android::HolisticFeed* feed, ReplayWriter* recorder) {
        NativeHolisticTracker::ResetForTests();
        double now = 7.0;
        auto& script = NativeHolisticTracker::DefaultScript();
        // Captures a local by reference, so the script must be reset before this function returns.
        script.clock = [&now] { return now; };
        script.feed = feed;
        script.recorder = recorder;
        NativeHolisticTracker tracker(android::CurrentActivity());
        EXPECT_EQ(tracker.start("m", 30, 640, 30, true), 0);
        std::vector<std::vector<std::byte>> frames;
        for (double p : polls) {
            now = 7.0 + p;
            EXPECT_EQ(tracker.copyLatestFrame(), 1);
            auto buffer = tracker.getFrameBuffer();
            // Copies the bytes, because the next poll overwrites the tracker's buffer.
            frames.emplace_back(buffer->address(), buffer->address() + buffer->capacity());
            if (tracker.getPreviewInfo() > 0) {
                // Takes the sequence from the copy made just above. The preview is stored as an
                // entry of its own, cut to the bytes actually copied.
                const int n = tracker.copyPreview(FrameImage::Get<std::uint64_t>(frames.back(), FrameImage::PreviewSequence));
                auto pb = tracker.getPreviewBuffer();
                frames.emplace_back(pb->address(), pb->address() + n);
            }
        }
        NativeHolisticTracker::ResetForTests();
        return frames;
    };

    MovingFeed moving;
    ReplayWriter writer;
    ASSERT_TRUE(writer.Open(path));
    const auto live = run(&moving, &writer);
    // Closed before the replay opens the same file.
    ASSERT_TRUE(writer.Close());
    // One record per frame made, not per poll: the ten polls give the 8 frames worked out above.
    EXPECT_GE(writer.recordCount(), 8);

    ReplayFeed replay;
    ASSERT_TRUE(replay.Open(path)) << replay.error();
    const auto played = run(&replay, nullptr);
    // Has to hold before the loop, which indexes both lists. A preview lost in replay would
    // already show here as a shorter list.
    ASSERT_EQ(played.size(), live.size());
    // Comparing inside EXPECT_TRUE reports just the buffer's index and not thousands of bytes.
    for (std::size_t i = 0; i < live.size(); ++i) EXPECT_TRUE(played[i] == live[i]) << "buffer " << i;
}

TEST_F(ReplayTest, SetupPlaysDamagedRecordingsRefusesOthersAndRecordsARun) {
    using android::NativeHolisticTracker;
    NativeHolisticTracker::ResetForTests();
    const std::string notRecording = Path("setup_not.rec");
    Bytes{}.raw("TOLVREPX", 8).save(notRecording);
    {
        android::TrackerSetup setup;
        std::string error;
        EXPECT_FALSE(setup.Replay(notRecording, false, error)) << "checked up front, not mid-run";
        EXPECT_NE(error.find("bad magic"), std::string::npos) << error;
        EXPECT_EQ(NativeHolisticTracker::DefaultScript().feed, nullptr);
    }
    const std::string truncated = Path("setup_truncated.rec");
    // The ten extra bytes are too few for a record header, so one whole record remains to be
    // played.
    Bytes{}.header().record(0, 1).fill(10, 0).save(truncated);
    {
        android::TrackerSetup setup;
        std::string error;
        EXPECT_TRUE(setup.Replay(truncated, false, error)) << error;
        EXPECT_NE(NativeHolisticTracker::DefaultScript().feed, nullptr);
    }
    // Leaving the scope detached the feed from the default script. The feed would otherwise stay
    // referenced after its setup is gone.
    EXPECT_EQ(NativeHolisticTracker::DefaultScript().feed, nullptr);

    const std::string recorded = Path("setup_record.rec");
    double now = 0.0;
    MovingFeed moving;
    {
        android::TrackerSetup setup;
        std::string error;
        setup.UseFeed(&moving);
        // Recording is set up before the tracker is constructed, so that the new tracker starts
        // with the recorder in its script.
        ASSERT_TRUE(setup.Record(recorded, error)) << error;
        NativeHolisticTracker::DefaultScript().clock = [&now] { return now; };
        // Declared after the setup, so it is destroyed first. The tracker is still alive when
        // Finish runs below.
        NativeHolisticTracker tracker(android::CurrentActivity());
        ASSERT_EQ(tracker.start("m", 10, 640, 30, true), 0);
        // Polls at 0, 0.1 and 0.2 s, each one a new tick at 10 frames per second, so three polls
        // give three records.
        for (int i = 0; i < 3; ++i, now += 0.1) tracker.copyLatestFrame();
        EXPECT_EQ(setup.recordedFrames(), 3);
        // Ends the recording while the tracker lives on, so the recorder also has to be taken out
        // of that tracker's own script.
        EXPECT_TRUE(setup.Finish());
        EXPECT_EQ(tracker.script().recorder, nullptr) << "the live tracker no longer writes";
    }
    int records = 0;
    std::int64_t last = 0;
    std::string error;
    ASSERT_TRUE(ReplayReader::Scan(recorded, records, last, error)) << error;
    EXPECT_EQ(records, 3);
    // The third frame was captured at 0.2 s, which is 200,000 microseconds.
    EXPECT_EQ(last, 200'000);

    android::TrackerSetup setup;
    ASSERT_TRUE(setup.Replay(recorded, false, error)) << error;
    EXPECT_NE(NativeHolisticTracker::DefaultScript().feed, nullptr);
    // Detaches the feed explicitly, with the same effect on the default script as leaving the
    // scope had earlier.
    setup.Finish();
    EXPECT_EQ(NativeHolisticTracker::DefaultScript().feed, nullptr);
    // The clock set above refers to the local `now`, so the static script must let go of it before
    // the test returns.
    NativeHolisticTracker::ResetForTests();
}

}  // namespace

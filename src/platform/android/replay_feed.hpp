#pragma once
// A holistic feed that plays a recording back on the tracker's clock.
//
// Record times are taken relative to the first record, and the tracker's capture times relative to its
// start, so playback begins with the first record at the tracker's first tick. For each tick the feed
// hands over the newest record whose time has come (within half a millisecond); records overtaken by a
// later one before any tick reached them are skipped, and a tick with no new record gets nothing (false).
// Frame images are handed over as recorded; the tracker then stamps its own header fields again, so a
// recording made at the same rate plays back to the same published frames.
//
// At the end of the recording the feed either stops (default) or starts over one tick after the last
// record. A damaged tail counts as the end, after the whole records before it: the reader's warning,
// naming where they end, is logged once per feed. A file that cannot be read ends playback with one
// error, and error() tells why. Every tracker start rewinds to the first record.
//
// Records are checked as they are read (CheckFrameImage): a block with a value that is not finite or
// out of range is absent in that frame, reported by one warning per 10 s.
#include <string>

#include "platform/android/holistic_feed.hpp"
#include "platform/engine/input_check.hpp"
#include "platform/android/replay_file.hpp"

namespace android {

class ReplayFeed final : public HolisticFeed {
public:
    // Opens the recording and reads its first record; false with error() on failure (then the feed
    // gives no frames).
    bool Open(const std::string& path, bool loop = false);

    bool FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) override;
    void Restart() override;

    // The end was reached (without loop) or a record was damaged.
    bool finished() const { return finished_; }
    const std::string& error() const { return error_; }
    // Records handed to the tracker since the last start.
    int framesDelivered() const { return delivered_; }

private:
    // Reads the following record into next_; handles the end (loop or finish) and errors.
    void Advance(double rate);
    void WarnDamagedOnce();
    double RelativeSeconds(const ReplayRecord& record) const;

    ReplayReader reader_;
    ReplayRecord current_;
    ReplayRecord next_;
    bool haveNext_ = false;
    bool finished_ = true;
    bool loop_ = false;
    std::string error_;
    std::string path_;
    engine::RateLimitedLog badValueLog_;
    bool damageWarned_ = false;
    double loopOffset_ = 0.0;  // seconds added to record times after each loop
    int delivered_ = 0;
};

}  // namespace android

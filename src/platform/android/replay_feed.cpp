/*
 * Plays a recording with one record of lookahead: next_ is the record not yet due, current_ the
 * one last taken. FillFrame takes records while their time has come and hands only the newest to
 * the caller, and each step has Advance read the following record, start the next pass or finish.
 * Open or Restart has to fill next_ first. haveNext_ gates all playback, so an end or an error
 * just leaves it false.
 */
#include "platform/android/replay_feed.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/engine/log.hpp"

namespace android {
namespace {
constexpr double kTolerance = 0.0005;  // seconds: recorded times are rounded to microseconds
}

bool ReplayFeed::Open(const std::string& path, bool loop) {
    loop_ = loop;
    error_.clear();
    haveNext_ = false;
    finished_ = true;
    delivered_ = 0;
    loopOffset_ = 0.0;
    path_ = path;
    damageWarned_ = false;
    if (!reader_.Open(path)) {
        error_ = reader_.error();
        return false;
    }
    const ReplayReader::Status s = reader_.Next(next_);
    if (s == ReplayReader::Status::Error) {
        error_ = reader_.error();
        return false;
    }
    haveNext_ = s == ReplayReader::Status::Record;
    finished_ = !haveNext_;
    // A recording damaged in its first record still opens: Next gives End, the feed is finished at
    // once and this warning tells why.
    WarnDamagedOnce();
    return true;
}

void ReplayFeed::WarnDamagedOnce() {
    if (damageWarned_ || !reader_.damaged()) return;
    damageWarned_ = true;
    engine::Log::Warning("[Replay] " + reader_.warning());
}

void ReplayFeed::Restart() {
    if (!error_.empty() || !reader_.Rewind()) return;
    loopOffset_ = 0.0;
    delivered_ = 0;
    const ReplayReader::Status s = reader_.Next(next_);
    haveNext_ = s == ReplayReader::Status::Record;
    finished_ = !haveNext_;
}

double ReplayFeed::RelativeSeconds(const ReplayRecord& record) const {
    return static_cast<double>(record.captureTimeMicroseconds) * 1e-6 + loopOffset_;
}

void ReplayFeed::Advance(double rate) {
    const ReplayReader::Status s = reader_.Next(next_);
    if (s == ReplayReader::Status::Record) return;
    haveNext_ = false;
    if (s == ReplayReader::Status::Error) {
        error_ = reader_.error();
        finished_ = true;
        engine::Log::Error("[Replay] " + error_);
        return;
    }
    WarnDamagedOnce();
    // The order matters: rewind only when looping, then read the first record again. With the last
    // record at 10 s and a rate of 30, loopOffset_ becomes 10.033 s; later passes add to it,
    // because RelativeSeconds already includes the old offset.
    if (!loop_ || !reader_.Rewind() || reader_.Next(next_) != ReplayReader::Status::Record) {
        finished_ = true;
        return;
    }
    // Start over one tick after the last record that was read.
    loopOffset_ = RelativeSeconds(current_) + 1.0 / std::max(rate, 1.0);
    haveNext_ = true;
}

bool ReplayFeed::FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) {
    bool advanced = false;
    while (haveNext_ && RelativeSeconds(next_) <= request.captureTimeSeconds + kTolerance) {
        // Must come before Advance, which overwrites next_ and takes current_ as the last record
        // read. Swapping also hands the old buffers back to the reader for reuse.
        std::swap(current_, next_);
        advanced = true;
        Advance(request.rate);
    }
    if (!advanced) return false;
    ++delivered_;
    if (current_.droppedBlocks != 0 && badValueLog_.Allow()) {
        engine::Log::Warning("[Replay] " + path_ + ": record " + std::to_string(current_.index) +
                             ": non-finite or out-of-range values in " +
                             DescribeFrameImageBlocks(current_.droppedBlocks) +
                             "; counted as absent for that frame (further reports held back for 10 s)");
    }
    std::memcpy(image.data(), current_.frame.data(), std::min(image.size(), current_.frame.size()));
    preview.present = current_.preview.present;
    if (preview.present) {
        preview.width = current_.preview.width;
        preview.height = current_.preview.height;
        preview.orientation = current_.preview.orientation;
        preview.rgba.assign(current_.preview.rgba.begin(), current_.preview.rgba.end());
    }
    return true;
}

}  // namespace android

/*
 * Connects a replay recording or an outside feed, and optionally a recorder, to the default script
 * that a new tracker copies, and disconnects them at the end. Replay and UseFeed replace each
 * other's choice, while Record works beside either. Finish clears the pointers in the default
 * script and in the live tracker's own copy.
 */
#include "platform/android/tracker_setup.hpp"

#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/log.hpp"

namespace android {

TrackerSetup::~TrackerSetup() { Finish(); }

bool TrackerSetup::Replay(const std::string& path, bool loop, std::string& error) {
    int records = 0;
    std::int64_t last = 0;
    // Nothing is installed until both Scan and Open succeed, so a failed call leaves the earlier
    // feed in place.
    if (!ReplayReader::Scan(path, records, last, error)) return false;
    auto feed = std::make_unique<ReplayFeed>();
    if (!feed->Open(path, loop)) {
        error = feed->error();
        return false;
    }
    replay_ = std::move(feed);
    NativeHolisticTracker::DefaultScript().feed = replay_.get();
    engine::Log::Info("[Replay] playing " + path + ": " + std::to_string(records) + " frames");
    return true;
}

void TrackerSetup::UseFeed(HolisticFeed* feed) {
    replay_.reset();
    feed_ = feed;
    NativeHolisticTracker::DefaultScript().feed = feed;
}

bool TrackerSetup::Record(const std::string& path, std::string& error) {
    auto writer = std::make_unique<ReplayWriter>();
    if (!writer->Open(path)) {
        error = writer->error();
        return false;
    }
    writer_ = std::move(writer);
    NativeHolisticTracker::DefaultScript().recorder = writer_.get();
    return true;
}

bool TrackerSetup::Finish() {
    TrackerScript& script = NativeHolisticTracker::DefaultScript();
    // Detach whatever feed this set-up gave (a replay it owns, or an outside feed that may not outlive it).
    HolisticFeed* given = replay_ ? replay_.get() : feed_;
    feed_ = nullptr;
    // Compare before clearing: a feed that other code installed in the meantime stays in place.
    if (given != nullptr && script.feed == given) script.feed = nullptr;
    if (NativeHolisticTracker* tracker = NativeHolisticTracker::Current()) {
        if (given != nullptr && tracker->script().feed == given) tracker->script().feed = nullptr;
        if (writer_ && tracker->script().recorder == writer_.get()) tracker->script().recorder = nullptr;
    }
    bool ok = true;
    if (writer_) {
        // writer_ itself is kept after closing, so recordedFrames can still ask it for the count.
        if (script.recorder == writer_.get()) script.recorder = nullptr;
        if (!writer_->Close()) {
            engine::Log::Error("[Replay] " + writer_->error());
            ok = false;
        }
    }
    return ok;
}

}  // namespace android

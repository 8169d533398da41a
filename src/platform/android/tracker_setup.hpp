#pragma once
// Points the holistic tracker stand-in at its feed and recorder for one run of the application, and owns
// the replay feed and the recording file. Set it up before the tracker is created (the tracker copies the
// default script at construction); Finish (or the destructor) closes the recording and detaches both.
// Main thread only.
#include <memory>
#include <string>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/replay_feed.hpp"
#include "platform/android/replay_file.hpp"

namespace android {

class TrackerSetup {
public:
    TrackerSetup() = default;
    ~TrackerSetup();
    TrackerSetup(const TrackerSetup&) = delete;
    TrackerSetup& operator=(const TrackerSetup&) = delete;

    // Frames come from this recording. False with `error` for a missing file or one that is not a
    // readable recording (checked up front, before the run starts). A damaged tail, as a run killed while
    // recording leaves, is not refused: the whole records before it play and the feed warns once.
    bool Replay(const std::string& path, bool loop, std::string& error);
    // Frames come from `feed` (not owned; must outlive the run), e.g. a generated performer.
    void UseFeed(HolisticFeed* feed);
    // Every published frame is also written to this file. False with `error` when it cannot be created.
    bool Record(const std::string& path, std::string& error);
    // Closes the recording and detaches feed and recorder from the tracker's default script. Returns
    // false when the recording could not be written completely (its error is logged).
    bool Finish();

    int recordedFrames() const { return writer_ ? writer_->recordCount() : 0; }

private:
    std::unique_ptr<ReplayFeed> replay_;
    std::unique_ptr<ReplayWriter> writer_;
    HolisticFeed* feed_ = nullptr;  // an outside feed given by UseFeed (not owned)
};

}  // namespace android

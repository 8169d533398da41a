#pragma once
// The inputs the page sent, waiting for the main thread. Thread-safe; bounded, so a flood of requests
// cannot grow memory between two frames.
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/ui/view/view_request.hpp"

namespace ui::view {

class InputQueue {
public:
    static constexpr std::size_t kCapacity = 256;

    InputQueue() { waiting_.reserve(kCapacity); }

    // Any thread. Moves the whole batch in, or nothing (returns false) when more than kCapacity events
    // would then be waiting.
    bool PushAll(std::vector<ViewInput>& batch);
    // Main thread: hands the waiting events over in arrival order, emptying the queue. `out` is cleared
    // first; its storage and the queue's are exchanged, so a pair reused frame after frame stops
    // allocating.
    void TakeAll(std::vector<ViewInput>& out);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<ViewInput> waiting_;
};

}  // namespace ui::view

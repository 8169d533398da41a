/*
 * Passes input batches between threads under one mutex, refusing a batch that would exceed the
 * capacity.
 */
#include "platform/ui/view/input_queue.hpp"

#include <iterator>

namespace ui::view {

bool InputQueue::PushAll(std::vector<ViewInput>& batch) {
    std::lock_guard lock(mutex_);
    // With 250 waiting, 6 more fit and 7 are refused; a refused batch stays untouched for its
    // owner.
    if (waiting_.size() + batch.size() > kCapacity) return false;
    waiting_.insert(waiting_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    batch.clear();
    return true;
}

void InputQueue::TakeAll(std::vector<ViewInput>& out) {
    out.clear();
    std::lock_guard lock(mutex_);
    waiting_.swap(out);
    if (waiting_.capacity() < kCapacity) waiting_.reserve(kCapacity);
}

std::size_t InputQueue::size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace ui::view

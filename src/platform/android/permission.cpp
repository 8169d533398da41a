/*
 * Keeps, per permission name, whether it is granted and how a request for it is answered, and
 * delivers answers later through the engine's main-thread queue. A request either waits for Answer
 * or goes to Schedule, whose queued hop counts frames down and ends in Deliver, where a grant is
 * recorded and the matching callback runs. The entries and the generation number are shared by all
 * calls.
 */
#include "platform/android/permission.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/engine/task.hpp"

namespace android {
namespace {

struct Request {
    // A copy, since the caller's string_view may end before the answer is delivered.
    std::string permission;
    PermissionCallbacks callbacks;
};

struct Entry {
    bool granted = false;
    PermissionAnswer answer = PermissionAnswer::Granted;
    int delayFrames = 1;
    int requests = 0;
    int pending = 0;  // requests not yet delivered (waiting for Answer or in flight)
    std::vector<std::shared_ptr<Request>> waiting;  // Pending requests awaiting Answer
};

struct State {
    std::map<std::string, Entry, std::less<>> entries;
    std::uint64_t generation = 0;  // bumped by ResetForTests so queued deliveries of old requests are dropped
};

State& S() {
    static State s;
    return s;
}

// Makes a default entry at first sight; references to map entries stay valid when others are
// added.
Entry& EntryFor(std::string_view permission) {
    auto& entries = S().entries;
    auto it = entries.find(permission);
    if (it == entries.end()) it = entries.emplace(std::string(permission), Entry{}).first;
    return it->second;
}

void Deliver(const std::shared_ptr<Request>& request, bool granted) {
    Entry& e = EntryFor(request->permission);
    // The count and the grant are updated before the callback, so a callback that asks again sees
    // the new state. A denial leaves an earlier grant in place.
    if (e.pending > 0) --e.pending;
    if (granted) {
        e.granted = true;
        if (request->callbacks.PermissionGranted) request->callbacks.PermissionGranted(request->permission);
    } else if (request->callbacks.PermissionDenied) {
        request->callbacks.PermissionDenied(request->permission);
    }
}

// Posts the answer so that it runs in the main-thread queue's drain `frames` drains from now. A queue
// drains once per frame; a post made during a drain runs in the next one.
void Schedule(std::shared_ptr<Request> request, bool granted, int frames) {
    engine::MainThreadQueue* queue = engine::MainThreadQueue::current();
    if (!queue) return;  // stays pending; see the header
    const std::uint64_t generation = S().generation;
    struct Hop {
        std::shared_ptr<Request> request;
        bool granted;
        int remaining;
        std::uint64_t generation;
        void operator()() {
            // A reset has cleared the entries; delivering now would create one anew and could mark
            // it granted.
            if (generation != S().generation) return;
            if (remaining > 0) {
                // Lowered first, so that the hop posted again carries the smaller count.
                --remaining;
                if (engine::MainThreadQueue* q = engine::MainThreadQueue::current()) q->Post(*this);
                return;
            }
            Deliver(request, granted);
        }
    };
    queue->Post(Hop{std::move(request), granted, std::max(frames, 1), generation});
}

}  // namespace

bool Permission::HasUserAuthorizedPermission(std::string_view permission) {
    // Looks up without creating an entry; an unknown permission is not granted.
    auto& entries = S().entries;
    auto it = entries.find(permission);
    return it != entries.end() && it->second.granted;
}

void Permission::RequestUserPermission(std::string_view permission, PermissionCallbacks callbacks) {
    Entry& e = EntryFor(permission);
    ++e.requests;
    ++e.pending;
    auto request = std::make_shared<Request>(Request{std::string(permission), std::move(callbacks)});
    // With no queue the request waits too, whatever answer is set, and a later Answer can still
    // deliver it.
    if (e.answer == PermissionAnswer::Pending || !engine::MainThreadQueue::current()) {
        e.waiting.push_back(std::move(request));
        return;
    }
    Schedule(std::move(request), e.answer == PermissionAnswer::Granted, e.delayFrames);
}

void Permission::SetGranted(std::string_view permission, bool granted) { EntryFor(permission).granted = granted; }

void Permission::SetAnswer(std::string_view permission, PermissionAnswer answer, int delayFrames) {
    Entry& e = EntryFor(permission);
    e.answer = answer;
    e.delayFrames = std::max(delayFrames, 1);
}

int Permission::Answer(std::string_view permission, bool granted) {
    Entry& e = EntryFor(permission);
    // Checked before the list is emptied; otherwise, without a queue, the requests would be lost
    // to a later Answer.
    if (!engine::MainThreadQueue::current()) return 0;
    std::vector<std::shared_ptr<Request>> waiting;
    waiting.swap(e.waiting);
    for (auto& request : waiting) Schedule(request, granted, 1);
    return static_cast<int>(waiting.size());
}

int Permission::RequestCount(std::string_view permission) { return EntryFor(permission).requests; }

int Permission::PendingCount(std::string_view permission) { return EntryFor(permission).pending; }

void Permission::ResetForTests() {
    S().entries.clear();
    ++S().generation;
}

}  // namespace android

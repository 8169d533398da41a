/*
 * Prepares a pick's answer at once and delivers it later. Open reads the file or takes the next
 * scripted answer, then moves the callback and the result into a closure that PostAfter puts on
 * the main-thread queue, so the callback runs outside Open, and not at all when there is no
 * current queue. The process-wide default picker is one function-local static that the bridge
 * functions read and exchange.
 */
#include "platform/ui/file_picker.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "platform/engine/log.hpp"
#include "platform/engine/task.hpp"

namespace ui {
namespace {

// Null until a picker is installed; the reference lets SetDefaultPicker exchange the pointer in
// place.
std::shared_ptr<FilePicker>& Default() {
    static std::shared_ptr<FilePicker> picker;
    return picker;
}

// Runs `fn` on the main thread after `drains` further queue drains; dropped without a queue.
void PostAfter(int drains, std::function<void()> fn) {
    engine::MainThreadQueue* queue = engine::MainThreadQueue::current();
    if (queue == nullptr) {
        engine::Log::Error("[FilePicker] no main-thread queue; the pick is dropped");
        return;
    }
    if (drains <= 0) {
        queue->Post(std::move(fn));
        return;
    }
    // Each hop posts again with one less: drains = 2 posts a hop, then another, and the third post
    // is fn itself.
    queue->Post([drains, fn = std::move(fn)]() mutable { PostAfter(drains - 1, std::move(fn)); });
}

}  // namespace

std::string PickedFile::ExtensionOf(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    // A dot before the last separator belongs to a folder: "a.b/c" has its dot at 1 and its slash
    // at 3, so the result is empty, while "a.tar.gz" gives ".gz".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return std::string(name.substr(dot));
}

PickedFile PickedFile::Make(std::string name, std::shared_ptr<const std::vector<std::uint8_t>> data) {
    PickedFile file;
    // Must come before the move below, which leaves name unspecified.
    file.Extension = ExtensionOf(name);
    file.Name = std::move(name);
    file.Data = std::move(data);
    return file;
}

void DesktopFilePicker::Open(std::span<const FileType>, FilePickedCallback completion) {
    bool opened = false;
    PickedFile file;
    if (path_.empty()) {
        engine::Log::Error("[FilePicker] no VRM file was given (--vrm FILE); nothing opened");
    } else {
        std::ifstream in(path_, std::ios::binary);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        if (in) {
            // Reads in steps up to the cap; the size check downstream reports an oversized file.
            constexpr std::size_t kStep = 1 << 20;
            while (in && bytes->size() < kMaxReadBytes) {
                // The last step is cut to fit the cap: after 512 full steps of 1 MiB, want is 1.
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, kMaxReadBytes - bytes->size()));
                const std::size_t at = bytes->size();
                bytes->resize(at + want);
                in.read(reinterpret_cast<char*>(bytes->data() + at), static_cast<std::streamsize>(want));
                // Trims the zero bytes that resize added beyond what was really read.
                bytes->resize(at + static_cast<std::size_t>(in.gcount()));
            }
        }
        // A read that runs into the end sets eof as well as fail, so only a failed open or a read
        // error gets here.
        if (!in && !in.eof()) {
            engine::Log::Error("[FilePicker] cannot read \"" + path_ + "\"; nothing opened");
        } else {
            const std::size_t slash = path_.find_last_of("/\\");
            file = PickedFile::Make(slash == std::string::npos ? path_ : path_.substr(slash + 1), std::move(bytes));
            opened = true;
        }
    }
    PostAfter(0, [completion = std::move(completion), opened, file = std::move(file)]() mutable {
        if (completion) completion(opened, std::move(file));
    });
}

void ScriptedFilePicker::Open(std::span<const FileType> types, FilePickedCallback completion) {
    ++opens_;
    lastTypes_.assign(types.begin(), types.end());
    // next_ stops at the end of the list, so an answer pushed after the script ran out is still
    // taken by the following Open.
    Answer answer = next_ < answers_.size() ? answers_[next_++] : Nothing();
    if (answer.kind == Answer::Kind::Throw) throw std::runtime_error("scripted picker failure");
    const bool opened = answer.kind == Answer::Kind::File;
    PostAfter(answer.delayFrames, [completion = std::move(completion), opened, file = std::move(answer.file)]() mutable {
        if (completion) completion(opened, std::move(file));
    });
}

std::shared_ptr<FilePicker> NativeFileEventBridge::SetDefaultPicker(std::shared_ptr<FilePicker> picker) {
    return std::exchange(Default(), std::move(picker));
}

std::shared_ptr<FilePicker> NativeFileEventBridge::DefaultPicker() { return Default(); }

}  // namespace ui

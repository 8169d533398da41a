/*
 * Keeps two label lists, each stamped with the engine frame that filled it, and hands out views of
 * them. The first Label call of a frame swaps the lists and reuses the older one. Readers compare
 * the stamps with the frame counter, so an outdated list reads as empty without being cleared.
 */
#include "platform/ui/immediate_text.hpp"

#include <utility>
#include <vector>

#include "platform/engine/time.hpp"

namespace ui {
inline namespace model {
namespace {

struct Frame {
    std::vector<ImmediateLabel> labels;  // slots; the first `used` are this frame's
    std::size_t used = 0;
    int frame = -1;
};

// This frame's labels and the previous frame's; the two swap when a new frame draws its first label.
struct Frames {
    Frame current;
    Frame previous;
};

Frames& TheFrames() {
    static Frames f;
    return f;
}

// The span points into the list, so a later Label call may invalidate it.
std::span<const ImmediateLabel> LabelsOf(const Frame& f) {
    return std::span<const ImmediateLabel>(f.labels.data(), f.used);
}

}  // namespace

void ImmediateText::Label(const Rect& rect, std::string_view richText, float fontSize) {
    Frames& frames = TheFrames();
    Frame& f = frames.current;
    const int now = engine::Time::frameCount();
    if (now != f.frame) {
        std::swap(frames.current, frames.previous);
        f.frame = now;
        f.used = 0;
    }
    if (f.used == f.labels.size()) f.labels.emplace_back();
    ImmediateLabel& label = f.labels[f.used++];
    label.rect = rect;
    label.text.assign(richText);
    label.fontSize = fontSize;
}

std::span<const ImmediateLabel> ImmediateText::Current() {
    const Frame& f = TheFrames().current;
    if (f.frame != engine::Time::frameCount()) return {};
    return LabelsOf(f);
}

std::span<const ImmediateLabel> ImmediateText::LastFrame() {
    const Frames& frames = TheFrames();
    const int last = engine::Time::frameCount() - 1;
    // Without a label yet in this frame no swap has happened, so last frame's labels are still in
    // current.
    if (frames.current.frame == last) return LabelsOf(frames.current);
    if (frames.previous.frame == last) return LabelsOf(frames.previous);
    return {};
}

void ImmediateText::ResetForTests() { TheFrames() = Frames{}; }

}  // namespace model
}  // namespace ui

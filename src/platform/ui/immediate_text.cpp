#include "platform/ui/immediate_text.hpp"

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

Frame& TheFrame() {
    static Frame f;
    return f;
}

}  // namespace

void ImmediateText::Label(const Rect& rect, std::string_view richText, float fontSize) {
    Frame& f = TheFrame();
    const int now = engine::Time::frameCount();
    if (now != f.frame) {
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
    const Frame& f = TheFrame();
    if (f.frame != engine::Time::frameCount()) return {};
    return std::span<const ImmediateLabel>(f.labels.data(), f.used);
}

void ImmediateText::ResetForTests() { TheFrame() = Frame{}; }

}  // namespace model
}  // namespace ui

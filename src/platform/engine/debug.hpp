#pragma once
// Debug drawing and the development-build flag.
//
// Lines go to a replaceable sink; without one they are dropped (there is no renderer). A test installs a
// DebugLineCapture to see them. The sink is called synchronously, under a lock, so any thread may draw;
// drawing with no sink installed costs one lock and allocates nothing.
#include <functional>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

struct DebugLine {
    Vector3 start;
    Vector3 end;
    Color color;
    float duration;  // seconds the line stays; 0 = this frame only
    bool depthTest;
};

class Debug {
public:
    static void DrawLine(Vector3 start, Vector3 end, Color color = Color::white(), float duration = 0.0f,
                         bool depthTest = true);
    // A line from start to start + direction.
    static void DrawRay(Vector3 start, Vector3 direction, Color color = Color::white(), float duration = 0.0f,
                        bool depthTest = true);

    using LineSink = std::function<void(const DebugLine&)>;
    // Replaces the sink; returns the previous one. An empty sink drops lines.
    static LineSink SetLineSink(LineSink sink);

    // Development build: gates diagnostics meant for developers only. Default false.
    static bool isDebugBuild();
    static void SetIsDebugBuild(bool value);

    // isDebugBuild false. The line sink is left alone, so a DebugLineCapture that is alive keeps capturing.
    static void ResetForTests();
};

// Collects every line while alive; restores the previous sink on destruction.
class DebugLineCapture {
public:
    DebugLineCapture();
    ~DebugLineCapture();
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;

    const std::vector<DebugLine>& lines() const { return lines_; }
    void Clear() { lines_.clear(); }

private:
    std::vector<DebugLine> lines_;
    Debug::LineSink previous_;
};

}  // namespace engine

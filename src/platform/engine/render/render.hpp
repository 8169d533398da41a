#pragma once
// Drawing with OpenGL 4.5 core through EGL's surfaceless platform: Mesa's llvmpipe needs neither a
// display nor a GPU, and the same code runs on a hardware driver. Pictures go to render textures
// (framebuffer objects); there is no window.
//
// One EGL display and one context per process, made on first use on the main thread and kept current
// there. The display is never terminated: terminating unloads the driver, which then leaks. Nothing in
// this library is thread-safe; it is main thread only, like the scene.
//
// A display, context, program or framebuffer that cannot be made is logged once with EGL's or GL's
// message; what needed it draws nothing. Render::Available says whether drawing works and why not.
//
// Using the library (a Camera, a RenderTexture, a read-back) installs the World's render step (see
// world.hpp): after LateUpdate every enabled camera with a target texture draws into it, by ascending
// depth, ties by creation order; cameras without a target draw nothing. With no such camera no GL work
// is done and no context is made.
#include <string>

namespace engine {

class Render {
public:
    // Makes the display and context on the first call; true when they exist. `reason` (may be null)
    // gets the failure message, with EGL's error name, when not.
    static bool Available(std::string* reason = nullptr);
    // True once the context has been made; makes nothing (for diagnostics and tests).
    static bool contextMade();
};

}  // namespace engine

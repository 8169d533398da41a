// A stand-in NDI runtime exporting the three sender symbols, for tests of the dlopen path. It counts
// calls in a record the test reads through fake_ndi_runtime_calls.
#include <cstdint>

#include "platform/ndi/ndi_library.hpp"

namespace {
struct Calls {
    int create = 0, send = 0, flush = 0, destroy = 0;
    std::int32_t lastWidth = 0;
};
Calls calls;
int sender;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* NDIlib_send_create(const ndi::SendCreateSettings* settings) {
    ++calls.create;
    return settings && settings->p_ndi_name ? &sender : nullptr;
}
__attribute__((visibility("default"))) void NDIlib_send_send_video_async_v2(void*, const ndi::VideoFrameV2* frame) {
    if (frame) {
        ++calls.send;
        calls.lastWidth = frame->xres;
    } else {
        ++calls.flush;
    }
}
__attribute__((visibility("default"))) void NDIlib_send_destroy(void*) { ++calls.destroy; }
__attribute__((visibility("default"))) const int* fake_ndi_runtime_calls() { return &calls.create; }
}

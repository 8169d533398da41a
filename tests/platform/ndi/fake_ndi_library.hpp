#pragma once
// An ndi::Library that records its calls and checks the caller keeps the holding contract: the held
// frame's bytes must not change before the next send, flush or destroy; destroy must follow a flush;
// nothing may follow destroy. A breach fails the running test.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/ndi/ndi_library.hpp"

namespace ndi_test {

class FakeNdiLibrary : public ndi::Library {
public:
    struct Sent {
        ndi::VideoFrameV2 frame;
        std::vector<std::uint8_t> pixels;  // copy of the frame's rows at the send
    };
    bool failCreate = false;
    std::vector<std::string> calls;  // "create <name>", "send", "flush", "destroy"
    std::vector<Sent> sent;
    std::vector<std::string> names;
    bool groupsWereNull = true, clockedVideo = false, clockedAudio = false;

    ndi::SendInstance SendCreate(const ndi::SendCreateSettings& s) override {
        calls.push_back(std::string("create ") + (s.p_ndi_name ? s.p_ndi_name : "(null)"));
        groupsWereNull = groupsWereNull && s.p_groups == nullptr;
        clockedVideo = clockedVideo || s.clock_video;
        clockedAudio = clockedAudio || s.clock_audio;
        if (failCreate) return nullptr;
        instances_.push_back({});
        return reinterpret_cast<ndi::SendInstance>(static_cast<std::uintptr_t>(instances_.size()));
    }
    void SendVideoAsyncV2(ndi::SendInstance instance, const ndi::VideoFrameV2* frame) override {
        Instance& in = Of(instance);
        EXPECT_FALSE(in.destroyed) << "send after destroy";
        CheckHeld(in);
        in.flushed = frame == nullptr;
        in.held = frame ? *frame : ndi::VideoFrameV2{};
        in.holding = frame != nullptr;
        if (!frame) {
            calls.push_back("flush");
            return;
        }
        calls.push_back("send");
        Sent s{*frame, {}};
        s.pixels.assign(frame->p_data, frame->p_data + static_cast<std::size_t>(frame->line_stride_in_bytes) * frame->yres);
        in.hash = Hash(*frame);
        sent.push_back(std::move(s));
    }
    void SendDestroy(ndi::SendInstance instance) override {
        Instance& in = Of(instance);
        EXPECT_FALSE(in.destroyed) << "destroyed twice";
        EXPECT_TRUE(in.flushed) << "destroy without a flush";
        CheckHeld(in);
        in.destroyed = true;
        in.holding = false;
        calls.push_back("destroy");
    }
    std::string lastError() const override { return failCreate ? "scripted failure" : ""; }

    // Fails the test when the held buffer's bytes changed (call at any time, e.g. after frames).
    void CheckHeldNow() {
        for (Instance& in : instances_) CheckHeld(in);
    }

private:
    struct Instance {
        ndi::VideoFrameV2 held{};
        bool holding = false, flushed = false, destroyed = false;
        std::uint64_t hash = 0;
    };
    // Handles are 1-based indices.
    Instance& Of(ndi::SendInstance instance) { return instances_.at(reinterpret_cast<std::uintptr_t>(instance) - 1); }
    static std::uint64_t Hash(const ndi::VideoFrameV2& f) {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a
        const std::size_t n = static_cast<std::size_t>(f.line_stride_in_bytes) * f.yres;
        for (std::size_t i = 0; i < n; ++i) h = (h ^ f.p_data[i]) * 1099511628211ull;
        return h;
    }
    void CheckHeld(Instance& in) {
        if (!in.holding) return;
        EXPECT_EQ(Hash(in.held), in.hash) << "the held frame's bytes changed while the library held them";
    }
    std::deque<Instance> instances_;
};

}  // namespace ndi_test

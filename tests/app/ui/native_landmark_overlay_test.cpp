// Landmark overlay: skeleton tables against MediaPipe's published lists, mesh counts worked out by hand
// (a line is 4 vertices and 2 triangles, a dot 13 and 12), drawability, placement, redraw rules and a
// frame whose owner is gone.
#include "app/ui/native_landmark_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "platform/engine/world.hpp"
#include "platform/ui/canvas/canvas.hpp"

namespace {

using Pelm::NativeHolistic::NativeDisplayOrientation;
using Pelm::NativeHolistic::NativeLandmarkOverlay;
using Pelm::NativeHolistic::NativeTrackingFlags;
using Pelm::NativeHolistic::NativeTrackingFrame;
using engine::GameObject;

constexpr std::uint32_t kPose = static_cast<std::uint32_t>(NativeTrackingFlags::PoseTracked);
constexpr std::uint32_t kLeft = static_cast<std::uint32_t>(NativeTrackingFlags::LeftHandTracked);
constexpr std::uint32_t kRight = static_cast<std::uint32_t>(NativeTrackingFlags::RightHandTracked);

using PairSet = std::set<std::pair<int, int>>;
template <class Table>
PairSet AsSet(const Table& table) {
    PairSet s;
    for (const auto& [a, b] : table) s.insert({std::min(a, b), std::max(a, b)});
    return s;
}

TEST(NativeLandmarkOverlayTables, EqualThePublishedConnectionsAsSets) {
    const PairSet pose = {{0, 1},   {1, 2},   {2, 3},   {3, 7},   {0, 4},   {4, 5},   {5, 6},   {6, 8},   {9, 10},
                          {11, 12}, {11, 13}, {13, 15}, {15, 17}, {15, 19}, {15, 21}, {17, 19}, {12, 14}, {14, 16},
                          {16, 18}, {16, 20}, {16, 22}, {18, 20}, {11, 23}, {12, 24}, {23, 24}, {23, 25}, {24, 26},
                          {25, 27}, {26, 28}, {27, 29}, {28, 30}, {29, 31}, {30, 32}, {27, 31}, {28, 32}};
    const PairSet hand = {{0, 1},  {1, 2},   {2, 3},   {3, 4},   {0, 5},   {5, 6},   {6, 7},
                          {7, 8},  {5, 9},   {9, 10},  {10, 11}, {11, 12}, {9, 13},  {13, 14},
                          {14, 15}, {15, 16}, {13, 17}, {0, 17},  {17, 18}, {18, 19}, {19, 20}};
    ASSERT_EQ(pose.size(), 35u);
    ASSERT_EQ(hand.size(), 21u);
    EXPECT_EQ(AsSet(NativeLandmarkOverlay::PoseConnections), pose);
    EXPECT_EQ(AsSet(NativeLandmarkOverlay::HandConnections), hand);
}

class NativeLandmarkOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
        canvas->SetSize({1600.0f, 900.0f});
        GameObject* go = ui::CreateUIObject("Overlay", canvas->transform());
        ui::Stretch(ui::RectTransform::Of(go));
        overlay = go->AddComponent<NativeLandmarkOverlay>();
        // Distinct points everywhere, all visible and present.
        for (int i = 0; i < 33; ++i) frame.PoseImage[i] = {0.1f + 0.02f * i, 0.05f + 0.025f * i, 0, 1, 1};
        for (int i = 0; i < 21; ++i) {
            frame.LeftHandImage[i] = {0.2f + 0.03f * i, 0.9f - 0.02f * i, 0, 1, 1};
            frame.RightHandImage[i] = {0.8f - 0.03f * i, 0.1f + 0.035f * i, 0, 1, 1};
        }
    }
    void Show(std::uint32_t flags, std::uint64_t seq = 1) {
        frame.Info.Flags = flags;
        frame.Info.PoseSequence = seq;
        frame.Info.HandSequence = seq;
        overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
        overlay->Rebuild();
    }
    int Vertices() const { return overlay->mesh().currentVertCount(); }
    int Triangles() const { return overlay->mesh().currentIndexCount() / 3; }
    // Whether a dot is centred at the drawn place of the Portrait image point p (1600 x 900 rect).
    bool DotAt(const Pelm::NativeHolistic::NativeLandmark& p) const {
        const float x = p.X * 1600.0f, y = 900.0f - p.Y * 900.0f;
        const auto& v = overlay->mesh().vertices();
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i].uv0.x == 0.5f && std::fabs(v[i].position.x - x) < 1e-3f && std::fabs(v[i].position.y - y) < 1e-3f)
                return true;
        }
        return false;
    }

    engine::World world;
    NativeLandmarkOverlay* overlay = nullptr;
    NativeTrackingFrame frame;
};

TEST_F(NativeLandmarkOverlayTest, MeshCountsPerTrackedSet) {
    // Left hand alone: 21 lines (84 v, 42 t) and 21 dots (273 v, 252 t); no pose without its bit.
    Show(kLeft);
    EXPECT_EQ(Vertices(), 357);
    EXPECT_EQ(Triangles(), 294);
    EXPECT_FALSE(DotAt(frame.PoseImage[0]));

    // Pose and right hand: 30 pose lines (the 5 touching 16, 18, 20, 22 gone), the bridge 14 to the
    // wrist, 21 hand lines; 29 + 21 dots. 52 lines: 208 v, 104 t; 50 dots: 650 v, 600 t.
    Show(kPose | kRight, 2);
    EXPECT_EQ(Vertices(), 858);
    EXPECT_EQ(Triangles(), 704);
    for (int hidden : {16, 18, 20, 22}) EXPECT_FALSE(DotAt(frame.PoseImage[hidden])) << hidden;
    EXPECT_TRUE(DotAt(frame.PoseImage[15]));
    EXPECT_TRUE(DotAt(frame.RightHandImage[0]));

    // Nothing tracked: an empty mesh.
    Show(0, 3);
    EXPECT_EQ(Vertices(), 0);
}

TEST_F(NativeLandmarkOverlayTest, UndrawablePointsDropWithTheirLines) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int index;
        Pelm::NativeHolistic::NativeLandmark point;
        int lines, dots;
    };
    // Hand point 5 has lines 0-5, 5-6, 5-9; point 0 has 0-1, 0-5, 0-17; point 1 sits on point 0.
    const Case cases[] = {
        {"NaN x", 5, {nan, 0.5f, 0, 1, 1}, 18, 20},
        {"NaN y", 5, {0.5f, nan, 0, 1, 1}, 18, 20},
        {"presence 0.49", 0, {0.3f, 0.3f, 0, 1, 0.49f}, 18, 20},
        {"presence 0.5 is enough", 0, {0.3f, 0.3f, 0, 1, 0.5f}, 21, 21},
        {"hands ignore visibility", 0, {0.3f, 0.3f, 0, 0.0f, 1}, 21, 21},
        {"zero-length line", 1, {0.2f, 0.9f, 0, 1, 1}, 20, 21},
    };
    std::uint64_t seq = 10;
    for (const Case& c : cases) {
        SetUp();
        frame.LeftHandImage[c.index] = c.point;
        Show(kLeft, ++seq);
        EXPECT_EQ(Vertices(), c.lines * 4 + c.dots * 13) << c.what;
        EXPECT_EQ(Triangles(), c.lines * 2 + c.dots * 12) << c.what;
    }
}

TEST_F(NativeLandmarkOverlayTest, PoseUsesVisibilityAndTheBridgeChecksOnlyTheElbow) {
    // Pose alone: 35 lines, 33 dots.
    Show(kPose);
    EXPECT_EQ(Vertices(), 35 * 4 + 33 * 13);
    // Pose point 0 at visibility 0.49 loses its three lines (0-1, 0-4) -- two lines -- and its dot.
    frame.PoseImage[0].Visibility = 0.49f;
    Show(kPose, 2);
    EXPECT_EQ(Vertices(), 33 * 4 + 32 * 13);
    // Left hand with an invisible wrist: the bridge still runs from elbow 13; an invisible elbow has none
    // (pose lines 11-13 and 13-15 go with it; 15 is hidden by the hand anyway).
    frame.PoseImage[0].Visibility = 1.0f;
    frame.LeftHandImage[0].Visibility = 0.0f;
    Show(kPose | kLeft, 3);
    const int withBridge = Vertices();
    EXPECT_EQ(withBridge, (30 + 1 + 21) * 4 + (29 + 21) * 13);
    frame.PoseImage[13].Visibility = 0.0f;
    Show(kPose | kLeft, 4);
    EXPECT_EQ(Vertices(), (29 + 21) * 4 + (28 + 21) * 13);
}

TEST_F(NativeLandmarkOverlayTest, PlacesPointsForThePreviewOrientation) {
    struct Case {
        NativeDisplayOrientation orientation;
        float x, y;  // on the 1600 x 900 rectangle at (0, 0), y up
    };
    // (0.25, 0.25) decodes to (a, b); the drawn point is (a * 1600, 900 - b * 900).
    const Case cases[] = {
        {NativeDisplayOrientation::Portrait, 400.0f, 675.0f},            // (0.25, 0.25)
        {NativeDisplayOrientation::LandscapeLeft, 400.0f, 225.0f},       // (0.25, 0.75)
        {NativeDisplayOrientation::LandscapeRight, 1200.0f, 675.0f},     // (0.75, 0.25)
        {NativeDisplayOrientation::PortraitUpsideDown, 1200.0f, 225.0f}, // (0.75, 0.75)
    };
    const ui::Rect rect{0.0f, 0.0f, 1600.0f, 900.0f};
    for (const Case& c : cases) {
        const engine::Vector2 p =
            NativeLandmarkOverlay::ToLocal(rect, NativeLandmarkOverlay::DecodePreviewPoint(0.25f, 0.25f, c.orientation));
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
    }
    // Drawn: a left hand whose wrist is at (0.25, 0.25), shown in LandscapeLeft; the wrist's dot centre
    // is the first vertex after the 21 lines.
    frame.LeftHandImage[0] = {0.25f, 0.25f, 0, 1, 1};
    frame.Info.Flags = kLeft;
    frame.Info.PoseSequence = frame.Info.HandSequence = 1;
    overlay->SetFrame(&frame, NativeDisplayOrientation::LandscapeLeft);
    overlay->Rebuild();
    const auto& centre = overlay->mesh().vertices()[21 * 4];
    EXPECT_FLOAT_EQ(centre.position.x, 400.0f);
    EXPECT_FLOAT_EQ(centre.position.y, 225.0f);
    // The rim: 12 points at radius 15, the first straight to the right; lines 20 wide.
    const auto& rim0 = overlay->mesh().vertices()[21 * 4 + 1];
    EXPECT_FLOAT_EQ(rim0.position.x, 415.0f);
    EXPECT_FLOAT_EQ(rim0.position.y, 225.0f);
    const auto& q = overlay->mesh().vertices();
    EXPECT_NEAR(std::hypot(q[1].position.x - q[0].position.x, q[1].position.y - q[0].position.y), 20.0f, 1e-3f);
    EXPECT_FLOAT_EQ(centre.color.g, 0.4f);
    EXPECT_FLOAT_EQ(q[0].color.a, 0.9f);
}

TEST_F(NativeLandmarkOverlayTest, RedrawsOnlyWhenSequencesOrientationOrTrackedBitsChange) {
    frame.Info.Flags = kPose;
    frame.Info.PoseSequence = frame.Info.HandSequence = 5;
    overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
    EXPECT_TRUE(overlay->Rebuild());
    overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
    EXPECT_FALSE(overlay->verticesDirty());
    // Bits outside the three tracked ones do not count; each of the four keys does.
    frame.Info.Flags = kPose | static_cast<std::uint32_t>(NativeTrackingFlags::FaceTracked);
    overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
    EXPECT_FALSE(overlay->verticesDirty());
    frame.Info.PoseSequence = 6;
    overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
    EXPECT_TRUE(overlay->Rebuild());
    frame.Info.HandSequence = 6;
    overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
    EXPECT_TRUE(overlay->Rebuild());
    overlay->SetFrame(&frame, NativeDisplayOrientation::LandscapeLeft);
    EXPECT_TRUE(overlay->Rebuild());
    frame.Info.Flags = kPose | kLeft;
    overlay->SetFrame(&frame, NativeDisplayOrientation::LandscapeLeft);
    EXPECT_TRUE(overlay->Rebuild());
    // Clearing redraws once; clearing again does nothing.
    overlay->SetFrame(nullptr);
    EXPECT_TRUE(overlay->Rebuild());
    EXPECT_EQ(overlay->mesh().currentVertCount(), 0);
    overlay->SetFrame(nullptr);
    EXPECT_FALSE(overlay->verticesDirty());
    EXPECT_EQ(overlay->rebuildCount(), 6u);
}

TEST_F(NativeLandmarkOverlayTest, FrameOfAGoneOwnerCountsAsNone) {
    GameObject* owner = GameObject::Create("Controller");
    overlay->frameOwner = owner;
    Show(kLeft);
    ASSERT_EQ(Vertices(), 357);
    EXPECT_EQ(overlay->frame(), &frame);
    engine::Object::Destroy(owner);
    EXPECT_EQ(overlay->frame(), nullptr);
    world.Step(1.0 / 60.0);
    EXPECT_EQ(Vertices(), 0);
}

}  // namespace

/*
 * Turns a synthetic performer into binary datagrams and sends them at a steady rate to a loopback
 * receiver. RunOrvMode checks the target, loads the performer, sets the camera and opens the
 * socket, then drives an OrvDatagramSource from a frame counter. Frame samples the performer,
 * projects the body and serialises it through Writer, and it leaves the projected joints behind in
 * a member. Preview draws from those stored joints, so it must follow the Frame call it belongs
 * to. The source returns references to its own buffers, which the next call of the same method
 * overwrites.
 */
#include "orv_mode.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string_view>
#include <thread>

#include "face/face_blend_shape_schema.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/engine/texture.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/amode_constants.hpp"

namespace devsender::orv {
namespace {

using engine::HumanBodyBones;
using engine::Vector3;
using Constants = Orvat::AModeNative::AModeConstants;

constexpr int kJointCount = Constants::JointCount;
constexpr int kFirst = Constants::SmplxFirstJoint;
constexpr int kBlock = Constants::SmplxJointCount;
constexpr int kGridVertices = OrvDatagramSource::FaceGridSide * OrvDatagramSource::FaceGridSide;

// Datagram flag bits (see orv_datagram.hpp).
constexpr std::uint16_t kHasPose = 1, kHasHands = 2, kHasFace = 4, kModelsReady = 8, kHasBlendshapes = 16,
                        kHasKeypoints = 32;

// Appends values in little-endian order whatever the host's byte order. It keeps a reference to
// the caller's vector and clears it on construction, so one buffer can serve many datagrams and
// the vector must outlive the writer.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }
    void Raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v) { Le(v, 2); }
    void U32(std::uint32_t v) { Le(v, 4); }
    void I16(std::int16_t v) { Le(static_cast<std::uint16_t>(v), 2); }
    void I32(std::int32_t v) { Le(static_cast<std::uint32_t>(v), 4); }
    void I64(std::int64_t v) { Le(static_cast<std::uint64_t>(v), 8); }
    // Copies the bit pattern through memcpy, because reading a float through an integer pointer
    // would break the aliasing rules.
    void F32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }

private:
    // Emits the low n bytes, lowest first: the value 0x0102 with n = 2 goes out as 02 01. Signed
    // callers cast to the unsigned type of the same width first, so -1 as I16 becomes FF FF.
    void Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

// A fingertip past the last bone of a chain.
Vector3 Beyond(Vector3 from, Vector3 to, float factor) { return to + (to - from) * factor; }

// The 53-entry face order from the 52 schema weights: entry k takes the schema weight of the same name
// ignoring ASCII case; "_neutral" stays 0.
std::array<int, Constants::FaceBlendshapeCount> BuildFaceOrder() {
    std::array<int, Constants::FaceBlendshapeCount> order{};
    // -1 marks an entry without a schema weight of that name; Frame sends 0 for it.
    order.fill(-1);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (int k = 0; k < Constants::FaceBlendshapeCount; ++k) {
        const std::string_view name = Constants::FaceBlendshapeNames[k];
        for (int s = 0; s < Tolvane::FaceBlendShapeSchema::Count; ++s) {
            const std::string_view schema = Tolvane::FaceBlendShapeSchema::Names[s];
            if (schema.size() == name.size() &&
                std::equal(schema.begin(), schema.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
                order[k] = s;
                break;
            }
        }
    }
    return order;
}

// Fills a square of side 2 * radius + 1 around (u, v), with v counted from the top. Pixels outside
// the image are skipped one by one, so a dot at the edge is cut off and not wrapped into the next
// row.
void DrawDot(engine::Texture2D& image, int u, int v, int radius, std::array<std::uint8_t, 3> rgb) {
    const int w = image.width(), h = image.height();
    auto px = image.GetRawTextureData();
    for (int y = v - radius; y <= v + radius; ++y) {
        for (int x = u - radius; x <= u + radius; ++x) {
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            const std::size_t at = (static_cast<std::size_t>(h - 1 - y) * w + x) * 3;  // rows stored bottom up
            px[at] = rgb[0];
            px[at + 1] = rgb[1];
            px[at + 2] = rgb[2];
        }
    }
}

void DrawLine(engine::Texture2D& image, float u0, float v0, float u1, float v1) {
    // One step more than the longer extent, so that neighbouring samples lie less than a pixel
    // apart and the line has no gaps. From (10, 10) to (13, 12) this gives 4 steps and 5 dots,
    // both ends included.
    const int steps = static_cast<int>(std::max(std::fabs(u1 - u0), std::fabs(v1 - v0))) + 1;
    if (steps > 4000) return;  // a joint projected far outside the image
    for (int i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        DrawDot(image, static_cast<int>(u0 + (u1 - u0) * t), static_cast<int>(v0 + (v1 - v0) * t), 0, {230, 230, 230});
    }
}

}  // namespace

android::PerformerCamera FullBodyCamera() {
    android::PerformerCamera camera;
    camera.position = {0.0f, 1.2f, 2.0f};
    camera.focalPixels = 480.0f;
    return camera;
}

// The performer is held by reference and must outlive the source. The joint buffers get their full
// size here, because Frame copies into them without resizing.
OrvDatagramSource::OrvDatagramSource(android::SyntheticPerformer& performer)
    : performer_(performer), joints3D_(kJointCount * 3, 0.0f), joints2D_(kJointCount * 2, 0.0f) {}

void OrvDatagramSource::Build(double seconds) {
    performer_.SkeletonAt(seconds, skeleton_);
    performer_.PoseAt(seconds, pose_);
}

const std::vector<std::uint8_t>& OrvDatagramSource::Frame(double seconds, std::uint32_t sequence) {
    Build(seconds);
    const android::PerformerCamera& cam = performer_.camera();
    const float f = cam.focalPixels;
    const float cx = FrameWidth * 0.5f, cy = FrameHeight * 0.5f;
    auto camera = [&](Vector3 world) { return cam.ToCamera(world, false); };
    // Pinhole projection with the image centre added. With a focal length of 480, the camera-space
    // point (0.5, 0.25, 2) lands at u = 440, v = 300. The depth floor of 0.01 avoids a division by
    // zero and a sign flip for points at or behind the camera.
    auto project = [&](Vector3 c, float& u, float& v) {
        const float z = std::max(c.z, 0.01f);
        u = f * c.x / z + cx;
        v = f * c.y / z + cy;
    };

    // The SMPL-X block, keypoints and box as the body model reports them for this (unmirrored) image.
    android::SmplxBody body;
    android::MapSkeletonToSmplx(skeleton_, body);
    android::BodyModelResult result;
    android::ProjectSmplxBody(body, cam, FrameWidth, FrameHeight, /*mirror=*/false, result);
    // Copied into members because result is local to this call while Preview and the joint
    // accessors need the values later. The result must not hold more than kJointCount joints, or
    // the copies would run past the buffers.
    std::copy(result.joints3D.begin(), result.joints3D.end(), joints3D_.begin());
    std::copy(result.joints2D.begin(), result.joints2D.end(), joints2D_.begin());

    Writer w(frame_);
    w.Raw("ORV1");
    w.U16(4);
    w.U16(kHasPose | kHasHands | kHasFace | kModelsReady | kHasBlendshapes | kHasKeypoints);
    w.U32(sequence);
    // Rounded to whole microseconds: frame 1 at 30 fps, 0.0333 s, is sent as 33333.
    w.I64(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
    for (float v : {30.0f, 30.0f, 6.0f, 14.0f, 22.0f, result.boxX1, result.boxY1, result.boxX2, result.boxY2,
                    result.detectorConf})
        w.F32(v);
    w.I32(FrameWidth);
    w.I32(FrameHeight);
    for (float v : joints3D_) w.F32(v);
    for (float v : joints2D_) w.F32(v);

    // Hands: wrist, then thumb, index, middle, ring, little, each as three bones and a tip.
    w.U8(2);
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        const int base = left ? engine::ToIndex(HumanBodyBones::LeftThumbProximal)
                              : engine::ToIndex(HumanBodyBones::RightThumbProximal);
        std::array<Vector3, 21> points{};
        points[0] = skeleton_.Position(left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
        for (int finger = 0; finger < 5; ++finger) {
            // Relies on the finger bones of one side being numbered in sequence, three to a finger
            // with the thumb first. For finger 1 and k = 2 this puts bone base + 5 into slot 7.
            for (int k = 0; k < 3; ++k) points[1 + finger * 4 + k] = skeleton_.position[base + finger * 3 + k];
            // The rig has no tip bone, so the tip continues the last segment by 0.8 of its length.
            // For finger 1 it is slot 8, extended from slots 6 and 7, which the line above has
            // just filled.
            points[4 + finger * 4] = Beyond(points[2 + finger * 4], points[3 + finger * 4], 0.8f);
        }
        const Vector3 wrist = camera(points[0]);
        // World width that the image spans at the wrist's depth, the unit for landmark depth. At 2
        // m and focal 480 it is 640 * 2 / 480 = 2.67 m, so a fingertip 0.1 m farther away than the
        // wrist gets z = 0.0375.
        const float widthAtWrist = FrameWidth * std::max(wrist.z, 0.01f) / f;
        w.F32(left ? 0.0f : 1.0f);
        w.F32(1.0f);
        for (const Vector3& p : points) {
            const Vector3 c = camera(p);
            float u, v;
            project(c, u, v);
            w.F32(u / FrameWidth);
            w.F32(v / FrameHeight);
            w.F32((c.z - wrist.z) / widthAtWrist);
        }
        // Pads each hand to a fixed 128 floats: 2 leading values and 21 * 3 = 63 coordinates are
        // written above, and the remaining 63 are zero.
        for (int k = 2 + 63; k < 128; ++k) w.F32(0.0f);
    }

    // Face grid: over the face plane, centred a little below the eyes.
    const Vector3 eyes = (skeleton_.Position(HumanBodyBones::LeftEye) + skeleton_.Position(HumanBodyBones::RightEye)) * 0.5f;
    const Vector3 centre = eyes - body.headUp * 0.03f + body.headForward * 0.02f;
    w.U16(kGridVertices);
    for (int row = 0; row < FaceGridSide; ++row) {
        for (int col = 0; col < FaceGridSide; ++col) {
            // a runs from -1 to 1 over the columns and b from 1 down to -1 over the rows, so
            // column 2 gives a = -0.5 and the middle vertex, row 4 and column 4, sits on centre.
            // The patch is flat and measures 0.16 by 0.22. Vertices go out row by row, the
            // numbering Topology uses.
            const float a = -1.0f + 2.0f * static_cast<float>(col) / (FaceGridSide - 1);
            const float b = 1.0f - 2.0f * static_cast<float>(row) / (FaceGridSide - 1);
            float u, v;
            project(camera(centre + body.headSide * (0.08f * a) + body.headUp * (0.11f * b)), u, v);
            w.F32(u / FrameWidth);
            w.F32(v / FrameHeight);
        }
    }

    // Matched by name once, on the first frame, and reused by later calls.
    static const std::array<int, Constants::FaceBlendshapeCount> faceOrder = BuildFaceOrder();
    w.U16(Constants::FaceBlendshapeCount);
    for (int k = 0; k < Constants::FaceBlendshapeCount; ++k) {
        const int s = faceOrder[k];
        w.F32(s >= 0 ? pose_.face[s] : 0.0f);
    }

    for (float v : result.keypoints) w.F32(v);
    return frame_;
}

// The content depends on constants alone, so repeated calls give identical bytes. With 8 x 8 cells
// it holds 384 indices, which make 128 triangles.
const std::vector<std::uint8_t>& OrvDatagramSource::Topology() {
    Writer w(topology_);
    constexpr int cells = FaceGridSide - 1;
    w.Raw("ORVF");
    w.U16(4);
    w.U16(1);  // triangles
    w.U32(cells * cells * 6);
    for (int row = 0; row < cells; ++row) {
        for (int col = 0; col < cells; ++col) {
            // Must number vertices as Frame writes them, row by row. The highest index is 8 * 9 +
            // 8 = 80, well within 16 bits.
            const auto at = [](int r, int c) { return static_cast<std::int16_t>(r * FaceGridSide + c); };
            // Splits a cell into two triangles along the diagonal from its top right to its bottom
            // left, both wound the same way. The first cell gives 0, 1, 9 and 1, 10, 9.
            for (std::int16_t i : {at(row, col), at(row, col + 1), at(row + 1, col), at(row, col + 1),
                                   at(row + 1, col + 1), at(row + 1, col)})
                w.I16(i);
        }
    }
    return topology_;
}

const std::vector<std::vector<std::uint8_t>>& OrvDatagramSource::Preview(std::uint32_t sequence, int chunkBytes,
                                                                          int quality) {
    engine::Texture2D image(FrameWidth, FrameHeight, engine::TextureFormat::RGB24, false);
    auto px = image.GetRawTextureData();
    std::fill(px.begin(), px.end(), static_cast<std::uint8_t>(60));
    auto joint = [&](int j, float& u, float& v) {
        // Shifts a block-relative joint number to its place in the full joint array, two floats
        // per joint.
        u = joints2D_[(kFirst + j) * 2];
        v = joints2D_[(kFirst + j) * 2 + 1];
    };
    for (const auto& edge : Constants::SmplxEdges) {
        float u0, v0, u1, v1;
        joint(edge[0], u0, v0);
        joint(edge[1], u1, v1);
        DrawLine(image, u0, v0, u1, v1);
    }
    // Drawn after the lines so that the joint dots stay visible on top.
    for (int j = 0; j < kBlock; ++j) {
        float u, v;
        joint(j, u, v);
        DrawDot(image, static_cast<int>(u), static_cast<int>(v), 2, {220, 40, 40});
    }
    const std::vector<std::uint8_t> jpeg = engine::ImageConversion::EncodeToJPG(image, quality);

    // Cleared before the size check, so a failed encode or an oversized image returns an empty
    // list and not the previous preview's chunks.
    chunks_.clear();
    const std::size_t step = static_cast<std::size_t>(std::clamp(chunkBytes, 256, 60000));
    // Division rounded up: 20000 bytes at a step of 8000 make 3 chunks, the last holding 4000
    // bytes.
    const std::size_t count = (jpeg.size() + step - 1) / step;
    if (jpeg.empty() || count > 1024) return chunks_;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t>& d = chunks_.emplace_back();
        Writer w(d);
        w.Raw("ORVP");
        w.U16(4);
        w.U16(0);
        w.U32(sequence);
        w.U16(static_cast<std::uint16_t>(i));
        w.U16(static_cast<std::uint16_t>(count));
        w.U16(FrameWidth);
        w.U16(FrameHeight);
        const std::size_t begin = i * step;
        // The image bytes go straight into the vector behind the 20 header bytes that Writer has
        // put there.
        d.insert(d.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(begin),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(std::min(jpeg.size(), begin + step)));
    }
    return chunks_;
}

int RunOrvMode(const OrvModeOptions& options, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    if (!net::IsLoopback(options.target.address)) {
        err << "orv: refusing non-loopback target " << options.target.ToString() << "\n";
        return 1;
    }
    android::SyntheticPerformer performer;
    if (!performer.ok()) {
        err << "orv: the default avatar could not be loaded (set TOLVANE_ASSET_DIR)\n";
        return 1;
    }
    performer.SetCamera(FullBodyCamera());
    net::UdpSocket socket;
    if (!socket.Open(options.target.address.family())) {
        err << "orv: cannot open a UDP socket: " << socket.lastError() << "\n";
        return 1;
    }
    OrvDatagramSource source(performer);
    const double fps = std::clamp(options.fps, 1.0, 240.0);
    const auto start = std::chrono::steady_clock::now();
    auto send = [&](const std::vector<std::uint8_t>& d) {
        // Closed is the only status that counts as a failure here; after another one the loop
        // carries on with the next datagram.
        return socket.SendTo(options.target, std::span<const std::uint8_t>(d)) != net::SendStatus::Closed;
    };

    std::uint64_t frames = 0, previews = 0;
    for (std::uint32_t k = 0; !stop.load(); ++k) {
        // Derived from the counter instead of summed up, so rounding errors do not accumulate.
        // With 2 seconds at 30 fps the loop ends at k = 60, after 60 frames.
        const double t = static_cast<double>(k) / fps;
        if (options.seconds > 0.0 && t >= options.seconds) break;
        // Waits for an absolute time measured from start. A slow frame therefore delays only
        // itself, and the following ones catch up.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(t)));
        // Due at k = 0 as well, so the receiver is sent the triangles before the first face
        // vertices. The rate is rounded up to get a whole, non-zero divisor: 29.97 fps repeats it
        // each 30 frames.
        if (k % static_cast<std::uint32_t>(std::ceil(fps)) == 0 && !send(source.Topology())) break;
        if (!send(source.Frame(t, k + 1))) break;
        ++frames;
        if (options.previewEvery > 0 && k % static_cast<std::uint32_t>(options.previewEvery) == 0) {
            // Uses the sequence number of the frame just sent, whose joints the picture shows.
            for (const auto& chunk : source.Preview(k + 1, options.chunkBytes, options.jpegQuality)) send(chunk);
            ++previews;
        }
        if (frames % static_cast<std::uint64_t>(std::ceil(fps)) == 0)
            out << "orv: " << frames << " frames, " << previews << " previews to " << options.target.ToString() << "\n";
    }
    out << "orv: done, " << frames << " frames, " << previews << " previews\n";
    return 0;
}

}  // namespace devsender::orv

#pragma once
// Static name tables of the body-model line. Read-only, built at compile time.
//
// FaceBlendshapeNames is derived from the one 52-name schema (Tolvane::FaceBlendShapeSchema::Names), not
// written out a second time: "_neutral" first, then every schema name with its first letter lower-cased,
// sorted in ordinal (character code) order. The full-body frame's 53 face weights use this order.
#include <array>
#include <cstddef>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"

namespace Orvat::AModeNative {

namespace detail {

inline constexpr std::size_t kMaxFaceNameLength = 32;

struct LoweredFaceNames {
    std::array<std::array<char, kMaxFaceNameLength>, ::Tolvane::FaceBlendShapeSchema::Count> text{};
    std::array<std::size_t, ::Tolvane::FaceBlendShapeSchema::Count> length{};

    constexpr std::string_view view(std::size_t i) const { return std::string_view(text[i].data(), length[i]); }
};

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The schema names with a lower-case first letter, in ordinal order.
constexpr LoweredFaceNames BuildLoweredFaceNames() {
    LoweredFaceNames out;
    const auto& names = ::Tolvane::FaceBlendShapeSchema::Names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        if (name.size() > kMaxFaceNameLength) throw "schema name longer than the table's slot";
        for (std::size_t k = 0; k < name.size(); ++k) out.text[i][k] = (k == 0) ? LowerAscii(name[k]) : name[k];
        out.length[i] = name.size();
    }
    // Insertion sort by ordinal comparison (string_view compares by char_traits<char>, i.e. code order).
    for (std::size_t i = 1; i < names.size(); ++i) {
        for (std::size_t j = i; j > 0 && out.view(j) < out.view(j - 1); --j) {
            std::swap(out.text[j], out.text[j - 1]);
            std::swap(out.length[j], out.length[j - 1]);
        }
    }
    return out;
}

inline constexpr LoweredFaceNames kLoweredFaceNames = BuildLoweredFaceNames();

constexpr std::array<std::string_view, ::Tolvane::FaceBlendShapeSchema::Count + 1> BuildFaceBlendshapeNames() {
    std::array<std::string_view, ::Tolvane::FaceBlendShapeSchema::Count + 1> out{};
    out[0] = "_neutral";
    for (std::size_t i = 0; i < kLoweredFaceNames.length.size(); ++i) out[i + 1] = kLoweredFaceNames.view(i);
    return out;
}

}  // namespace detail

class AModeConstants {
public:
    static constexpr int JointCount = 555;
    static constexpr int FaceBlendshapeCount = 53;
    static constexpr int KeypointCount = 17;
    // The SMPL-X skeleton block of the 555 joints: joints SmplxFirstJoint .. SmplxFirstJoint + 41.
    static constexpr int SmplxFirstJoint = 179;
    static constexpr int SmplxJointCount = 42;
    static constexpr int SmplxEdgeCount = 41;

    static constexpr std::array<std::string_view, FaceBlendshapeCount> FaceBlendshapeNames =
        detail::BuildFaceBlendshapeNames();

    // Body keypoints (u, v, confidence each in NativeTrackingFrame::Keypoints), in this order.
    static constexpr std::array<std::string_view, KeypointCount> KeypointNames = {
        "nose", "leye", "reye", "lear", "rear", "lsho", "rsho", "lelb", "relb",
        "lwri", "rwri", "lhip", "rhip", "lkne", "rkne", "lank", "rank",
    };
    // Index of the same point among the 33 MediaPipe pose landmarks.
    static constexpr std::array<int, KeypointCount> KeypointToMediaPipe = {
        0, 2, 5, 7, 8, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28,
    };

    // Names of joints 179 to 220, in order.
    static constexpr std::array<std::string_view, SmplxJointCount> SmplxJointNames = {
        "pelv",    "lhip",    "rhip",     "bell",     "lkne", "rkne",   "spin", "lank", "rank",    "thor", "ltoe",
        "rtoe",    "neck",    "lcla",     "rcla",     "head", "lsho",   "rsho", "lelb", "relb",    "lwri", "rwri",
        "jaw",     "leyehf",  "reyehf",   "lmiddle1", "rmiddle1", "nose", "reye", "leye", "rear",  "lear", "lto2",
        "lto3",    "lhee",    "rto2",     "rto3",     "rhee", "lthu",   "lmiddle", "rthu", "rmiddle",
    };
    // Bones of that block as (child, parent) index pairs into SmplxJointNames.
    static constexpr std::array<std::array<int, 2>, SmplxEdgeCount> SmplxEdges = {{
        {1, 0},   {2, 0},   {3, 0},   {6, 3},   {9, 6},   {12, 9},  {15, 12}, {13, 12}, {14, 12}, {16, 13}, {17, 14},
        {18, 16}, {19, 17}, {20, 18}, {21, 19}, {25, 20}, {26, 21}, {39, 25}, {41, 26}, {38, 20}, {40, 21}, {4, 1},
        {5, 2},   {7, 4},   {8, 5},   {10, 7},  {11, 8},  {34, 7},  {37, 8},  {32, 10}, {33, 32}, {35, 11}, {36, 35},
        {22, 15}, {27, 15}, {29, 15}, {28, 15}, {31, 15}, {30, 15}, {23, 15}, {24, 15},
    }};
};

}  // namespace Orvat::AModeNative

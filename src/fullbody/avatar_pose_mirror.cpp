/*
 * Reflects joint positions in x and answers left/right partner lookups from tables. The two tables
 * built here are function-local statics, filled by the first call and returned by reference
 * afterwards; the face table comes from the holistic solution. MirrorJoints uses the SMPL-X table
 * for a second pass over its block.
 */
#include "fullbody/avatar_pose_mirror.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "fullbody/holistic_tracking_solution.hpp"

namespace Orvat {

using AModeNative::AModeConstants;

const std::array<int, AvatarPoseMirror::SmplxCount>& AvatarPoseMirror::SmplxPartner() {
    static const std::array<int, SmplxCount> table = [] {
        std::array<int, SmplxCount> t{};
        const auto& names = AModeConstants::SmplxJointNames;
        for (int k = 0; k < SmplxCount; ++k) {
            t[k] = k;
            const std::string_view name = names[k];
            if (name.empty() || (name[0] != 'l' && name[0] != 'r')) continue;
            std::string other(name);
            other[0] = name[0] == 'l' ? 'r' : 'l';
            // A joint whose swapped name is not in the list keeps the index set above, so it is
            // reflected but not exchanged.
            for (int o = 0; o < SmplxCount; ++o)
                if (names[o] == other) t[k] = o;
        }
        return t;
    }();
    return table;
}

const std::array<int, AvatarPoseMirror::MpPoseCount>& AvatarPoseMirror::MpPosePartner() {
    static const std::array<int, MpPoseCount> table = [] {
        std::array<int, MpPoseCount> t = {0, 4, 5, 6, 1, 2, 3, 8, 7, 10, 9};
        // 11 gives 12 and 12 gives 11, up to 31 and 32.
        for (int i = 11; i < MpPoseCount; ++i) t[i] = (i % 2 == 1) ? i + 1 : i - 1;
        return t;
    }();
    return table;
}

const std::array<int, AvatarPoseMirror::FaceCount>& AvatarPoseMirror::FacePartner() {
    return HolisticTrackingSolution::FacePartner();
}

void AvatarPoseMirror::MirrorJoints(std::span<const float> src, std::span<float> dst, int jointCount) {
    const int n = std::min<int>(jointCount, static_cast<int>(std::min(src.size(), dst.size()) / 3));
    if (n <= 0) return;
    for (int j = 0; j < n; ++j) {
        dst[3 * j] = -src[3 * j];
        dst[3 * j + 1] = src[3 * j + 1];
        dst[3 * j + 2] = src[3 * j + 2];
    }
    // The last block joint is 179 + 42 - 1 = 220, so 221 joints are needed; a partly present block
    // is not swapped at all.
    if (n <= SmplxFirstJoint + SmplxCount - 1) return;
    const auto& partner = SmplxPartner();
    for (int k = 0; k < SmplxCount; ++k) {
        const int p = partner[k];
        if (p == k) continue;
        const int d = 3 * (SmplxFirstJoint + k), s = 3 * (SmplxFirstJoint + p);
        // Reads src, not dst, because the first pass has already negated x in dst.
        dst[d] = -src[s];
        dst[d + 1] = src[s + 1];
        dst[d + 2] = src[s + 2];
    }
}

}  // namespace Orvat

/*
 * Builds a text report of a humanoid rig's hand and finger rotations and appends it to a file at
 * the component's first late frame. LateUpdate finds the rig and hands it to Compose, which fills
 * one string that is written in a single append. Compose makes a first pass over the rig as it
 * stands, then sets the zero-muscle pose and makes a second pass plus the constant table from it.
 * Both passes and the table read the live transforms, so their place before or after the pose
 * change decides what they record. A scope guard holds the original local poses and puts them
 * back.
 */
#include "diagnostics/rest_pose_dumper.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "diagnostics/diagnostics_files.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/log.hpp"

namespace Tolvane {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
constexpr int kFirstFinger = static_cast<int>(HumanBodyBones::LeftThumbProximal);
constexpr int kLastFinger = static_cast<int>(HumanBodyBones::RightLittleDistal);

// A value that rounds to zero is written without a sign ("0.000000", not "-0.000000").
void Fixed(std::string& out, double v, int decimals) {
    // The limit is half a unit of the last decimal: with 6 decimals, -0.0000004 is below 0.0000005
    // and becomes plain zero.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;
    DiagnosticsFiles::AppendFixed(out, v, decimals);
}

// Degrees with one decimal in [0, 360): 359.96 is written 0.0.
void Angle(std::string& out, float degrees) {
    // Rounding comes before the wrap, since wrapping first would leave 359.96 to be printed as
    // 360.0. A negative angle is lifted by a full turn, so -90 gives 270.0.
    double d = std::round(static_cast<double>(degrees) * 10.0) / 10.0;
    d = std::fmod(d, 360.0);
    if (d < 0.0) d += 360.0;
    Fixed(out, d, 1);
}

void RotationText(std::string& out, Quaternion q) {
    out += '(';
    Fixed(out, q.x, 6);
    out += ',';
    Fixed(out, q.y, 6);
    out += ',';
    Fixed(out, q.z, 6);
    out += ',';
    Fixed(out, q.w, 6);
    out += ')';
}

// The result times the root's rotation gives the bone's world rotation. The factor order matters:
// with the inverse on the left, the same pose would give other numbers once the root is turned.
Quaternion Relative(const Transform& bone, const Transform& root) {
    return bone.rotation() * Quaternion::Inverse(root.rotation());
}

// Every transform below (and of) the rig's root, with its local pose; put back on destruction.
class PoseRestore {
public:
    // Must be constructed before the pose is changed, because it records whatever the transforms
    // hold at that moment.
    explicit PoseRestore(Transform* root) {
        engine::ForEachInHierarchy(root, [&](Transform* t) {
            saved_.push_back({engine::Ref<Transform>(t), t->localPosition(), t->localRotation(), t->localScale()});
        });
    }
    // Local values do not depend on the parents, so the order of restoring is free. An entry whose
    // reference no longer yields a transform is skipped.
    ~PoseRestore() {
        for (const Saved& s : saved_)
            if (Transform* t = s.transform.get()) {
                t->SetLocalPosition(s.position);
                t->SetLocalRotation(s.rotation);
                t->SetLocalScale(s.scale);
            }
    }
    // A copy would write the saved pose a second time when it is destroyed, so copying is ruled
    // out.
    PoseRestore(const PoseRestore&) = delete;
    PoseRestore& operator=(const PoseRestore&) = delete;

private:
    struct Saved {
        engine::Ref<Transform> transform;
        engine::Vector3 position;
        Quaternion rotation;
        engine::Vector3 scale;
    };
    std::vector<Saved> saved_;
};

std::string LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

std::string RestPoseReport::Compose(engine::Animator* rig, std::string_view localTime, bool& humanoid) {
    std::string out;
    out.reserve(8192);
    out += "==== RobotRestPoseDumper ";
    out += localTime;
    out += " ====\n";
    // Set before the first return, so the caller can rely on it in the ERROR form too. The null
    // test comes first and keeps isHuman from being called without a rig.
    humanoid = rig != nullptr && rig->isHuman();
    if (!humanoid) {
        out += "ERROR\t需要一个有效的 Humanoid Animator（当前对象上没找到）\n";
        return out;
    }
    Transform* root = rig->transform();
    out += "MODEL\tname=" + rig->gameObject()->name() + " humanScale=";
    Fixed(out, rig->humanScale(), 4);
    out += " rootRot=";
    RotationText(out, root->rotation());
    const engine::Vector3 e = root->eulerAngles();
    out += " rootEuler=(";
    Angle(out, e.x);
    out += ", ";
    Angle(out, e.y);
    out += ", ";
    Angle(out, e.z);
    out += ")\n";
    // Has to run before SetHumanPose below, or "bind" would show the canonical pose.
    DumpPass(*rig, "bind", out);

    engine::HumanPoseHandler handler(rig->avatar(), root);
    engine::HumanPose pose;
    handler.GetHumanPose(pose);
    if (!pose.muscles.empty() && std::isfinite(pose.bodyPosition.x)) {
        // Lives to the end of this block: the canonical pose stays applied for both DumpPass and
        // SourceTable and is undone before the handler is disposed.
        const PoseRestore restore(root);
        engine::HumanPose canon;
        // The body position is carried over from the pose just read, so only the body rotation and
        // the muscles are replaced.
        canon.bodyPosition = pose.bodyPosition;
        canon.bodyRotation = Quaternion::identity();
        canon.muscles.fill(0.0f);
        handler.SetHumanPose(canon);
        DumpPass(*rig, "canon", out);
        SourceTable(*rig, out);
    } else {
        out += "WARN\tHumanPose 读取无效，跳过 canon 段\n";
    }
    handler.Dispose();
    return out;
}

// Writes one HAND line and then one BONE line per finger bone, with fields split by tabs. A bone
// the rig lacks still gets its entry, so both passes have the same number of lines.
void RestPoseReport::DumpPass(engine::Animator& rig, std::string_view tag, std::string& out) {
    const Transform& root = *rig.transform();
    out.append(tag).append("\tHAND\tLeftHand=");
    for (HumanBodyBones hand : {HumanBodyBones::LeftHand, HumanBodyBones::RightHand}) {
        if (hand == HumanBodyBones::RightHand) out += " RightHand=";
        if (const Transform* t = rig.GetBoneTransform(hand))
            RotationText(out, Relative(*t, root));
        else
            out += "MISSING";
    }
    out += '\n';
    // Relies on the finger bones being consecutive in the enum from the left thumb to the right
    // little finger. SourceTable walks the same range, and its printed array size of 30 must match
    // it.
    for (int id = kFirstFinger; id <= kLastFinger; ++id) {
        const auto bone = static_cast<HumanBodyBones>(id);
        out.append(tag).append("\tBONE\t").append(engine::HumanBodyBonesName(bone)).append("\t");
        const Transform* t = rig.GetBoneTransform(bone);
        if (t == nullptr) {
            out += "MISSING\n";
            continue;
        }
        RotationText(out, Relative(*t, root));
        out += "\tlocal=";
        RotationText(out, t->localRotation());
        out += "\tlen=";
        // World distance to the direct parent transform, so scaling of the rig is included and the
        // parent need not be a humanoid bone. A bone without a parent gives 0.0000.
        Fixed(out, t->parent() != nullptr ? (t->position() - t->parent()->position()).magnitude() : 0.0f, 4);
        out += '\n';
    }
}

// Prints the rotations as C++ definitions. Each line starts with "SRC" and a tab, which have to be
// removed before the text compiles.
void RestPoseReport::SourceTable(engine::Animator& rig, std::string& out) {
    const Transform& root = *rig.transform();
    auto rotation = [&](HumanBodyBones bone, std::string& line) {
        // RotationText supplies the parentheses, which turns the type name into a constructor
        // call. A missing bone gets the identity, so that the table keeps its length and later
        // indices do not shift.
        line += "engine::Quaternion";
        if (const Transform* t = rig.GetBoneTransform(bone))
            RotationText(line, Relative(*t, root));
        else
            line += "(0,0,0,1)";
    };
    out += "SRC\t// 机器人静止姿基准（muscle 全零标准姿，相对模型根）\n";
    out += "SRC\tstatic const engine::Quaternion k_srcInitHandL = ";
    rotation(HumanBodyBones::LeftHand, out);
    out += ";\nSRC\tstatic const engine::Quaternion k_srcInitHandR = ";
    rotation(HumanBodyBones::RightHand, out);
    out += ";\nSRC\tstatic const engine::Quaternion k_srcInit[30] = {\n";
    for (int id = kFirstFinger; id <= kLastFinger; ++id) {
        const auto bone = static_cast<HumanBodyBones>(id);
        out += "SRC\t    ";
        rotation(bone, out);
        out.append(",   // ").append(engine::HumanBodyBonesName(bone));
        // Appended behind the bone name, inside the printed line comment, so the generated line
        // stays valid code.
        if (rig.GetBoneTransform(bone) == nullptr) out += "  <== MISSING";
        out += '\n';
    }
    out += "SRC\t};\n";
}

void RobotRestPoseDumper::LateUpdate() {
    if (done_) return;
    // Set before the work, so a run that ends in an exception is not repeated on the next frame.
    done_ = true;
    engine::Animator* rig = targetAnimator.get();
    if (rig == nullptr) rig = gameObject()->GetComponentInParent<engine::Animator>(true);
    RestPoseReport report;
    bool humanoid = false;
    const std::string text = report.Compose(rig, LocalClock(), humanoid);
    const std::string path = (std::filesystem::path(DiagnosticsFiles::Folder()) / FileName).string();
    std::string error;
    // The ERROR form is appended as well. A non-humanoid rig and a failed write are logged
    // separately, so both errors can appear, while the success message needs a humanoid rig and a
    // completed write.
    const bool written = DiagnosticsFiles::AppendTo(FileName, text, &error);
    if (!humanoid) engine::Log::Error("[RestDump] 需要 Humanoid Animator。导出文件: " + path, this);
    if (!written) engine::Log::Error("[RestDump] cannot write the report: " + error, this);
    else if (humanoid) engine::Log::Info("[RestDump] report appended to " + path, this);
}

}  // namespace Tolvane

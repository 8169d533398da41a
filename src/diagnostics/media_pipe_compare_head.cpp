/*
 * Shows a second copy of the avatar's head beside the original, driven by the weights that
 * MediaPipeCompare stores. LateUpdate creates the copy once tracking supplies weights and a
 * suitable head is found, then makes it follow the source and polls Version for new sets.
 * CreateClone resolves shape names to tracker indices once, so Apply only has to blend the last
 * two sets. Losing the copy or its source leads to a rebuild.
 */
#include "diagnostics/media_pipe_compare_head.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "diagnostics/diagnostics_files.hpp"
#include "face/face_cap_controller.hpp"
#include "face/live_link_tracking_data.hpp"
#include "platform/engine/clone.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_constants.hpp"

namespace Pelm::NativeHolistic {
namespace {

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool ContainsIgnoringCase(std::string_view s, std::string_view part) {
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(s.begin(), s.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != s.end();
}

std::string VectorText(engine::Vector3 v) {
    std::string out = "(";
    for (int a = 0; a < 3; ++a) {
        if (a > 0) out += ", ";
        Tolvane::DiagnosticsFiles::AppendFixed(out, v[a] + 0.0f, 3);  // + 0 turns -0 into 0
    }
    return out + ")";
}

}  // namespace

// Built once, on first use. Only names ending in Left open a pair, so each pair is listed once;
// listing it from both sides would make Mirror swap twice and change nothing. Names without a
// matching Right stay unpaired and keep their weights.
const std::vector<std::pair<int, int>>& MediaPipeCompareHead::MirrorPairs() {
    static const std::vector<std::pair<int, int>> pairs = [] {
        std::vector<std::pair<int, int>> out;
        const auto& names = NativeHolisticConstants::FaceBlendShapeNames;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!EndsWith(names[i], "Left")) continue;
            const std::string right = std::string(names[i].substr(0, names[i].size() - 4)) + "Right";
            for (std::size_t j = 0; j < names.size(); ++j)
                if (names[j] == right) out.emplace_back(static_cast<int>(i), static_cast<int>(j));
        }
        return out;
    }();
    return pairs;
}

void MediaPipeCompareHead::Mirror(Weights& values) {
    for (const auto& [i, j] : MirrorPairs()) std::swap(values[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(j)]);
}

// Goes from mesh name to controller channel, from channel to its name, and from that name to its
// position in the tracker's order, so the two orders need not agree. Any failed step gives -1,
// which callers use to skip the shape.
int MediaPipeCompareHead::ResolveSourceIndex(std::string_view blendShapeName) {
    int channel = -1;
    if (!::FaceCapController::TryResolveBlendShape(blendShapeName, channel)) return -1;
    const auto& names = ::Tolvane::LiveLinkTrackingData::Names;
    if (channel < 0 || channel >= static_cast<int>(names.size())) return -1;
    const auto& tracker = NativeHolisticConstants::FaceBlendShapeNames;
    const auto it = std::find(tracker.begin(), tracker.end(), names[static_cast<std::size_t>(channel)]);
    return it == tracker.end() ? -1 : static_cast<int>(it - tracker.begin());
}

int MediaPipeCompareHead::CountArkitShapes(const engine::Mesh& mesh) {
    int n = 0;
    for (int k = 0; k < mesh.blendShapeCount(); ++k)
        if (ResolveSourceIndex(mesh.GetBlendShapeName(k)) >= 0) ++n;
    return n;
}

void MediaPipeCompareHead::Install() {
    engine::GameObject* go = engine::GameObject::Create("MediaPipeCompareHead");
    if (go == nullptr) return;
    engine::Object::DontDestroyOnLoad(go);
    go->AddComponent<MediaPipeCompareHead>();
}

void MediaPipeCompareHead::RegisterInstall() {
    static const bool registered = (engine::SceneManager::RunAfterFirstSceneLoad(&Install), true);
    (void)registered;
}

void MediaPipeCompareHead::LateUpdate() {
    const bool tracked = MediaPipeCompare::Tracked;
    if (!tracked && clone_.get() == nullptr) return;
    const float now = engine::Time::unscaledTime();
    // A lost source with a surviving copy also lands here, and the old copy is destroyed first, or
    // two would remain. The next attempt time is set before trying, so failures wait RetryInterval
    // too instead of searching the scene every frame.
    if (clone_.get() == nullptr || source_.get() == nullptr) {
        if (now < nextAttempt_) return;
        nextAttempt_ = now + RetryInterval;
        if (engine::GameObject* stale = clone_.get()) engine::Object::Destroy(stale);
        clone_ = nullptr;
        if (!CreateClone()) return;
    }
    engine::Transform* cloneTransform = clone_->transform();
    cloneTransform->SetPosition(source_->position() + offset_);
    cloneTransform->SetRotation(source_->rotation());

    float factor = 1.0f;
    if (tracked) {
        lastTrackedTime_ = now;
        if (MediaPipeCompare::Version != seenVersion_) {
            seenVersion_ = MediaPipeCompare::Version;
            work_ = MediaPipeCompare::Values;
            if (MediaPipeCompare::Mirrored) Mirror(work_);
            // With an earlier set at hand, the gap between arrivals becomes the blend time, held
            // within 0.005 to 0.25 s. The first set after a loss has nothing to blend from, so it
            // shows at once.
            if (currTime_ >= 0.0f) {
                prev_ = curr_;
                interval_ = std::clamp(now - currTime_, 0.005f, 0.25f);
            } else {
                prev_ = work_;
                interval_ = 0.0f;
            }
            curr_ = work_;
            currTime_ = now;
        }
        // Gaps up to 0.04 s are not blended. With sets 0.1 s apart, a frame 0.03 s after an
        // arrival gets factor 0.3, so the motion trails by about one gap.
        if (interval_ > 0.04f) factor = std::clamp((now - currTime_) / interval_, 0.0f, 1.0f);
    } else {
        if (now - lastTrackedTime_ <= LostTimeout) return;  // the copy keeps its weights a while
        // The negative time marks the history as void, so the next set does not blend up from
        // these zeros.
        currTime_ = -1.0f;
        curr_.fill(0.0f);
        prev_.fill(0.0f);
    }
    Apply(factor);
}

void MediaPipeCompareHead::Apply(float t) {
    for (const Binding& b : bindings_) {
        engine::SkinnedMeshRenderer* r = b.renderer.get();
        if (r == nullptr) continue;
        const auto s = static_cast<std::size_t>(b.sourceIndex);
        // For example, 0.2 and 0.6 at t 0.5 give 0.4, written as 40 on the renderer's 0 to 100
        // scale.
        const float v = prev_[s] + (curr_[s] - prev_[s]) * t;
        r->SetBlendShapeWeight(b.targetIndex, std::clamp(v, 0.0f, 1.0f) * 100.0f);
    }
}

bool MediaPipeCompareHead::CreateClone() {
    auto* mapper = engine::Object::FindObjectOfType<::face_detail::FaceMeshMapperBase>();
    if (mapper == nullptr) return false;
    engine::Transform* root = mapper->BindingRoot();
    if (root == nullptr) return false;

    engine::Transform* head = nullptr;
    root->gameObject()->GetComponentsInChildren(search_, true);
    for (engine::SkinnedMeshRenderer* r : search_) {
        if (r->sharedMesh() == nullptr || CountArkitShapes(*r->sharedMesh()) < MinArkitShapes) continue;
        // The climb does not stop at a match, so the outermost matching ancestor wins; root itself
        // is still tested before the loop ends.
        for (engine::Transform* t = r->transform(); t != nullptr; t = t->parent()) {
            if (ContainsIgnoringCase(t->name(), "TolvaneHead")) head = t;
            if (t == root) break;
        }
        if (head != nullptr) break;
    }
    if (head == nullptr) return false;

    engine::GameObject* copy = engine::CloneSubtree(head->gameObject(), head->name() + " (MediaPipe)");
    if (copy == nullptr) return false;

    bindings_.clear();
    bool any = false;
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    copy->GetComponentsInChildren(search_, true);
    for (engine::SkinnedMeshRenderer* r : search_) {
        const auto& mesh = r->sharedMesh();
        if (mesh == nullptr) continue;
        const engine::Bounds b = r->bounds();
        if (!any) {
            minX = b.min().x, maxX = b.max().x, minZ = b.min().z, maxZ = b.max().z;
            any = true;
        } else {
            minX = std::min(minX, b.min().x), maxX = std::max(maxX, b.max().x);
            minZ = std::min(minZ, b.min().z), maxZ = std::max(maxZ, b.max().z);
        }
        for (int k = 0; k < mesh->blendShapeCount(); ++k) {
            const int s = ResolveSourceIndex(mesh->GetBlendShapeName(k));
            if (s >= 0) bindings_.push_back({engine::Ref<engine::SkinnedMeshRenderer>(r), k, s});
        }
    }
    // The larger horizontal extent, at least 0.1, sets the spacing: a width of 0.25 puts the copy
    // 0.3 to the camera's left.
    const float width = any ? std::max({maxX - minX, maxZ - minZ, 0.1f}) : 0.2f;
    const engine::Camera* camera = engine::Camera::main();
    engine::Vector3 direction = camera != nullptr ? camera->transform()->right() : head->right();
    // Dropping y keeps the copy level with the source; an almost vertical direction falls back to
    // the X axis, as too little is left to normalise.
    direction.y = 0.0f;
    direction = direction.sqrMagnitude() < 1e-6f ? engine::Vector3(1.0f, 0.0f, 0.0f) : direction.normalized();
    offset_ = direction * (-1.2f * width);

    source_ = head;
    clone_ = copy;
    engine::Log::Info("[MediaPipeCompareHead] cloned " + head->name() + ": " + std::to_string(bindings_.size()) +
                          " blend shapes bound, offset " + VectorText(offset_),
                      this);
    return true;
}

void MediaPipeCompareHead::OnDestroy() {
    if (engine::GameObject* copy = clone_.get()) engine::Object::Destroy(copy);
}

}  // namespace Pelm::NativeHolistic

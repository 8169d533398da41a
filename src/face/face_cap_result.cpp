#include "face/face_cap_result.hpp"

namespace Tolvane {

void FaceCapResult::SetExternalBlendShapeSource(bool mediaPipe) { externalIsMediaPipe_ = mediaPipe; }

void FaceCapResult::SetExternalTrackingData(std::span<const float>, bool) { externalInputActive_ = true; }

void FaceCapResult::ClearExternalTrackingData() { externalInputActive_ = false; }

}  // namespace Tolvane

#include "halfbody/mo_cap_anim_blender4.hpp"

void MoCapAnimBlender4::RefreshVisibilityWeights() {}

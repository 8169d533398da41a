// The legacy face solver: neutral capture, the flags cleared every late frame, and the face sensitivity
// reaching the half-body filter bank before the component has started.
#include "face/avatar_face.hpp"

#include <gtest/gtest.h>

#include "filters/filter_manager.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

TEST(AvatarFace, CalibrationCopiesOrClearsTheNeutral) {
    engine::World world;
    auto* face = engine::GameObject::Create("robotKRB")->AddComponent<AvatarFace>();
    face->init_bs.fill(0.3f);
    face->Calibrate();  // right after creation the raw weights are zeros
    for (float n : face->init_bs) EXPECT_EQ(n, 0.0f);

    for (int i = 0; i < AvatarFace::ChannelCount; ++i) face->bsv[i] = 0.01f * i;
    face->Calibrate();
    EXPECT_EQ(face->init_bs, face->bsv);
    face->ResetCalibration();
    for (float n : face->init_bs) EXPECT_EQ(n, 0.0f);
}

TEST(AvatarFace, LateFrameClearsTheDeliveryFlags) {
    engine::World world;
    auto* face = engine::GameObject::Create("robotKRB")->AddComponent<AvatarFace>();
    world.Step(1.0 / 30.0);
    face->received = face->validInput = face->validHead = true;
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(face->received);
    EXPECT_FALSE(face->validInput);
    EXPECT_TRUE(face->validHead) << "only the two delivery flags are per frame";
}

TEST(AvatarFace, SensitivityReachesTheFilterBankBeforeStart) {
    engine::World world;
    engine::GameObject* rig = engine::GameObject::Create("robotKRB");
    auto* bank = rig->AddComponent<FilterManager>();
    bank->init(3);
    auto* face = rig->AddComponent<AvatarFace>();
    ASSERT_FALSE(face->fm);
    face->SetSensitivity(1);  // level 1: a moving-average window of 9
    EXPECT_EQ(face->fm.get(), bank);
    EXPECT_EQ(bank->movingAverageWindowSize, 9);

    // Without a bank on the object the setting goes nowhere, quietly.
    auto* lone = engine::GameObject::Create("lone")->AddComponent<AvatarFace>();
    lone->SetSensitivity(2);
    EXPECT_FALSE(lone->fm);
}

}  // namespace
}  // namespace Tolvane

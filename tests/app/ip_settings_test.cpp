// The settings record: every field's default (the table below is written independently of the record's
// definition), and the reader's hook that refills defaults before a file's members are read.
#include "app/ip_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/tolvane_manager.hpp"
#include "platform/engine/world.hpp"

namespace {

using IPSettings = TolvaneManager::IPSettings;

// One row of the text table: a label for failure messages, a pointer to the member, and the
// default written out by hand. The loops read the member as s.*f.field, so one table serves a
// fresh record and a changed one alike.
struct TextField {
    const char* name;
    std::string IPSettings::*field;
    const char* value;
};
// A pointer to member carries its field's type, so integers need a row type and table of their
// own. On and off settings are integers too and belong here, as 0 or 1.
struct IntField {
    const char* name;
    std::int32_t IPSettings::*field;
    std::int32_t value;
};
// The tests compare these floats exactly, without a tolerance, so a row must hold the very value
// the record starts with.
struct FloatField {
    const char* name;
    float IPSettings::*field;
    float value;
};

// Field and default of every setting.
const TextField kTexts[] = {
    {"ip", &IPSettings::ip, "127.0.0.1"},
    {"llfsubject", &IPSettings::llfsubject, "TolvaneMoCap"},
    {"bvh", &IPSettings::bvh, ""},
    {"exportfolder", &IPSettings::exportfolder, ""},
    {"ndiName", &IPSettings::ndiName, "Pelm"},
};
// A new integer setting needs a row here, or the count check in the first test fails once
// FieldCount includes it.
const IntField kInts[] = {
    {"port", &IPSettings::port, 39539},
    {"portUE", &IPSettings::portUE, 39639},
    {"portLiveLink", &IPSettings::portLiveLink, 11111},
    {"portVAM", &IPSettings::portVAM, 39739},
    {"portiClone", &IPSettings::portiClone, 39839},
    {"syncUnity", &IPSettings::syncUnity, 0},
    {"syncUE", &IPSettings::syncUE, 0},
    {"syncVAM", &IPSettings::syncVAM, 0},
    {"synciClone", &IPSettings::synciClone, 0},
    {"sensitivity", &IPSettings::sensitivity, 5},
    {"mode", &IPSettings::mode, 2},
    {"tolerance", &IPSettings::tolerance, 4},
    {"facecap", &IPSettings::facecap, 1},
    {"camID", &IPSettings::camID, 0},
    {"resoID", &IPSettings::resoID, 3},
    {"background", &IPSettings::background, 0},
    {"flipped", &IPSettings::flipped, 1},
    {"facesensitivity", &IPSettings::facesensitivity, 3},
    {"enhanced", &IPSettings::enhanced, 1},
    {"frontendport", &IPSettings::frontendport, 4999},
    {"backendport", &IPSettings::backendport, 5000},
    {"showfps", &IPSettings::showfps, 1},
    {"showskeleton", &IPSettings::showskeleton, 1},
    {"checkupdate", &IPSettings::checkupdate, 1},
    {"syncLiveLink", &IPSettings::syncLiveLink, 0},
    {"syncLLPlugin", &IPSettings::syncLLPlugin, 0},
    {"portLLPlugin", &IPSettings::portLLPlugin, 12351},
    {"inZOI", &IPSettings::inZOI, 0},
    {"syncBlender", &IPSettings::syncBlender, 0},
    {"portBlender", &IPSettings::portBlender, 40339},
    {"dominanteye", &IPSettings::dominanteye, 0},
    {"portvvvv", &IPSettings::portvvvv, 39939},
    {"syncvvvv", &IPSettings::syncvvvv, 0},
    {"snap", &IPSettings::snap, 1},
    {"lowen", &IPSettings::lowen, 0},
    {"ndi", &IPSettings::ndi, 0},
    {"fullbody", &IPSettings::fullbody, 0},
    {"qeshFaceCap", &IPSettings::qeshFaceCap, 0},
    {"syncSteamVR", &IPSettings::syncSteamVR, 0},
    {"portSteamVR", &IPSettings::portSteamVR, 40439},
    {"steamVRMode", &IPSettings::steamVRMode, 0},
    {"syncOSCTracker", &IPSettings::syncOSCTracker, 0},
    {"portOSCTracker", &IPSettings::portOSCTracker, 9000},
};
const FloatField kFloats[] = {
    {"strength", &IPSettings::strength, 1.0f},
    {"upperarmspan", &IPSettings::upperarmspan, 0.376f},
    {"righteyeoutmax", &IPSettings::righteyeoutmax, 30.0f},
    {"righteyedownmax", &IPSettings::righteyedownmax, 30.0f},
    {"realHeight", &IPSettings::realHeight, 1.7f},
};

TEST(IPSettings, EveryFieldStartsAtItsDefault) {
    // Guards the tables themselves: 5 texts, 43 integers and 5 floats make 53. Without this a
    // setting missing from the tables would go unchecked. It compares totals only, so a row
    // entered twice could hide one left out.
    EXPECT_EQ(std::size(kTexts) + std::size(kInts) + std::size(kFloats), static_cast<std::size_t>(IPSettings::FieldCount));
    const IPSettings s;
    for (const auto& f : kTexts) EXPECT_EQ(s.*f.field, f.value) << f.name;
    for (const auto& f : kInts) EXPECT_EQ(s.*f.field, f.value) << f.name;
    for (const auto& f : kFloats) EXPECT_EQ(s.*f.field, f.value) << f.name;
}

// Calls the hook directly, with no file read, on a record whose fields have all been moved off
// their defaults. A field the hook passes over therefore shows its changed value.
TEST(IPSettings, TheReadersHookRefillsDefaultsButKeepsTheNdiFieldsAndTheFaceRigSwitch) {
    IPSettings s;
    // The prefix makes even the empty defaults differ: bvh goes from "" to "changed bvh".
    for (const auto& f : kTexts) s.*f.field = std::string("changed ") + f.name;
    // Adding 7 gives no row its own default back: port goes from 39539 to 39546, and a switch at 0
    // or 1 to 7 or 8, values no real switch default has.
    for (const auto& f : kInts) s.*f.field = f.value + 7;
    for (const auto& f : kFloats) s.*f.field = f.value + 0.5f;
    s.OnDeserializingMethod();
    for (const auto& f : kTexts) {
        if (std::string(f.name) == "ndiName") {
            EXPECT_EQ(s.ndiName, "changed ndiName");
        } else {
            EXPECT_EQ(s.*f.field, f.value) << f.name;
        }
    }
    for (const auto& f : kInts) {
        const std::string name = f.name;
        // These two keep what they held before the hook, so both still read 0 + 7 = 7.
        if (name == "ndi" || name == "qeshFaceCap") {
            EXPECT_EQ(s.*f.field, f.value + 7) << f.name;
        } else {
            EXPECT_EQ(s.*f.field, f.value) << f.name;
        }
    }
    for (const auto& f : kFloats) EXPECT_EQ(s.*f.field, f.value) << f.name;
}

// No frame is stepped, so the checks see the manager as AddComponent leaves it.
TEST(TolvaneManager, StartsMirroredWithADefaultRecord) {
    engine::World world;
    auto* manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    manager->applySettingsAtStart = false;  // a holder of shared state only
    EXPECT_TRUE(manager->isHorizontallyFlipped);
    // Stops the test here if the record is absent, since the next line dereferences the optional.
    ASSERT_TRUE(manager->ipSettings.has_value());
    EXPECT_EQ(manager->ipSettings->ip, "127.0.0.1");
    // Looking the manager up by type must give this same object.
    EXPECT_EQ(engine::Object::FindObjectOfType<TolvaneManager>(), manager);
}

}  // namespace

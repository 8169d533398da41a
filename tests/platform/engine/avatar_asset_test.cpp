/*
 * Checks the avatar JSON reader against one small valid document and a table of damaged copies of
 * it. MinimalAvatar builds that document as a JSON value, and the tests turn it back into text
 * with dump() before handing it to ParseAvatarAsset. The failing cases put a LogCapture in place
 * before the call and then look at three things: the false result, the logged error and the output
 * struct. The table edits nodes, vertices and keys by their position in the document, so the
 * document and the table have to change together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "humanoid_test_support.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/log.hpp"

namespace {

using engine::HumanBodyBones;
using nlohmann::json;

// The smallest valid humanoid: the 15 required bones, one mesh, one clip.
json MinimalAvatar() {
    // Order matters here: parents come before their children, and the failure table below uses the
    // indices, such as 3 for "ul", 9 for "al", 11 for "hl" and 15 for "skin". The rotation of "al"
    // has length 2 on purpose, to exercise normalising. The clip gives one key as Euler angles and
    // the other as a quaternion, so both spellings are read.
    return json::parse(R"({
      "format": "tolvane-avatar", "version": 1, "name": "Mini",
      "nodes": [
        {"name": "hips", "parent": null, "position": [0, 1, 0]},
        {"name": "spine", "parent": "hips", "position": [0, 0.2, 0]},
        {"name": "head", "parent": "spine", "position": [0, 0.5, 0]},
        {"name": "ul", "parent": "hips", "position": [-0.1, -0.05, 0]},
        {"name": "ll", "parent": "ul", "position": [0, -0.45, 0]},
        {"name": "fl", "parent": "ll", "position": [0, -0.45, 0]},
        {"name": "ur", "parent": "hips", "position": [0.1, -0.05, 0]},
        {"name": "lr", "parent": "ur", "position": [0, -0.45, 0]},
        {"name": "fr", "parent": "lr", "position": [0, -0.45, 0]},
        {"name": "al", "parent": "spine", "position": [-0.2, 0.3, 0], "rotation": [0, 0, 0, 2]},
        {"name": "fal", "parent": "al", "position": [-0.3, 0, 0]},
        {"name": "hl", "parent": "fal", "position": [-0.25, 0, 0]},
        {"name": "ar", "parent": "spine", "position": [0.2, 0.3, 0]},
        {"name": "far", "parent": "ar", "position": [0.3, 0, 0]},
        {"name": "hr", "parent": "far", "position": [0.25, 0, 0]},
        {"name": "skin", "parent": null, "position": [0, 0, 0]}
      ],
      "humanoid": {"Hips": "hips", "Spine": "spine", "Head": "head",
                   "LeftUpperLeg": "ul", "LeftLowerLeg": "ll", "LeftFoot": "fl",
                   "RightUpperLeg": "ur", "RightLowerLeg": "lr", "RightFoot": "fr",
                   "LeftUpperArm": "al", "LeftLowerArm": "fal", "LeftHand": "hl",
                   "RightUpperArm": "ar", "RightLowerArm": "far", "RightHand": "hr"},
      "meshes": [{"name": "M", "node": "skin", "rootBone": "head", "bones": ["head"],
                  "vertices": [[0, 1.7, 0, 0], [0, 1.9, 0, 0]], "blendShapes": ["a", "b"],
                  "materials": [{"name": "mat", "shader": "Standard"}, null]}],
      "clips": [{"name": "C", "length": 2, "loop": true,
                 "curves": {"LeftUpperArm": [{"time": 0, "euler": [0, 0, 90]},
                                             {"time": 2, "rotation": [0, 0, 0, 1]}]}}]
    })");
}

// Uses ASSERT for the parse result and the sizes, because the lines after them index into those
// vectors and would read out of bounds if parsing had failed.
TEST(AvatarAsset, ParsesAValidFile) {
    engine::AvatarAssetData d;
    ASSERT_TRUE(engine::ParseAvatarAsset(MinimalAvatar().dump(), "mini", d));
    EXPECT_EQ(d.name, "Mini");
    ASSERT_EQ(d.nodes.size(), 16u);
    // Parents are stored as node indices, so the name "al" in the file has to resolve to the index
    // FindNode gives; a root such as "hips" has -1.
    EXPECT_EQ(d.nodes[d.FindNode("fal")].parent, d.FindNode("al"));
    EXPECT_EQ(d.nodes[d.FindNode("hips")].parent, -1);
    EXPECT_SAME_ROTATION(d.nodes[d.FindNode("al")].localRotation, engine::Quaternion::identity(), 1e-4);
    EXPECT_FLOAT_EQ(d.nodes[d.FindNode("al")].localRotation.w, 1.0f);  // normalised
    EXPECT_EQ(d.humanoid[engine::ToIndex(HumanBodyBones::LeftHand)], d.FindNode("hl"));
    // An optional bone that the file leaves out is -1 in the humanoid table, not an error; only
    // the required ones must be present.
    EXPECT_EQ(d.humanoid[engine::ToIndex(HumanBodyBones::Chest)], -1);
    // Sums the offsets down the chain hips, spine, al, fal, hl: x = -0.2 - 0.3 - 0.25 = -0.75 and
    // y = 1 + 0.2 + 0.3 = 1.5. Plain addition is enough because the rotations on that chain are
    // identity.
    EXPECT_VEC_NEAR(d.RootPosition(d.FindNode("hl")), engine::Vector3(-0.75f, 1.5f, 0.0f), 1e-6);

    ASSERT_EQ(d.meshes.size(), 1u);
    // The fourth number of a vertex is an index into the mesh's own "bones" list, not into the
    // nodes. Both vertices use entry 0, which is "head".
    EXPECT_EQ(d.meshes[0].vertexBones, (std::vector<int>{0, 0}));
    ASSERT_EQ(d.meshes[0].materials.size(), 2u);
    EXPECT_EQ(d.meshes[0].materials[0]->shader, "Standard");
    EXPECT_FALSE(d.meshes[0].materials[1].has_value());

    ASSERT_EQ(d.clips.size(), 1u);
    const auto* curve = d.clips[0].FindCurve(HumanBodyBones::LeftUpperArm);
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->keys.size(), 2u);
    // The Euler key [0, 0, 90] has to come out as a quarter turn about z.
    EXPECT_SAME_ROTATION(curve->keys[0].value, humanoidtest::AxisAngle(90, 0, 0, 1), 1e-3);
    EXPECT_TRUE(d.BuildAvatar()->isValid());
}

// Runs one damaged document per row and expects the parser to stop at the first problem, with a
// single error that names it.
TEST(AvatarAsset, RejectsBrokenFilesWithOneClearLogLine) {
    // Each row breaks one rule and lists a piece of the expected message. 1e39 is a valid double
    // but lies above the largest float, about 3.4e38. The mesh has one bone, so vertex bone 1 is
    // already out of range. Moving "hl" under "lr" keeps the parent an earlier node, so the file
    // order stays legal and only the arm hierarchy is wrong.
    const struct {
        const char* what;
        std::function<void(json&)> mutate;
        const char* fragment;
    } cases[] = {
        {"wrong format", [](json& j) { j["format"] = "gltf"; }, "format"},
        {"future version", [](json& j) { j["version"] = 2; }, "unsupported version"},
        {"duplicate node", [](json& j) { j["nodes"][3]["name"] = "spine"; }, "duplicate name"},
        {"parent listed later", [](json& j) { j["nodes"][1]["parent"] = "head"; }, "not an earlier node"},
        {"unknown parent", [](json& j) { j["nodes"][2]["parent"] = "nowhere"; }, "not an earlier node"},
        {"empty node name", [](json& j) { j["nodes"][15]["name"] = ""; }, "empty name"},
        {"number overflowing float", [](json& j) { j["nodes"][0]["position"][1] = 1e39; }, "not finite"},
        {"short position", [](json& j) { j["nodes"][0]["position"] = json::array({0, 1}); }, "expected 3 numbers"},
        {"text for a number", [](json& j) { j["nodes"][0]["position"][0] = "0"; }, "expected a number"},
        {"zero rotation", [](json& j) { j["nodes"][9]["rotation"] = json::array({0, 0, 0, 0}); }, "zero rotation"},
        {"bone name in the wrong case", [](json& j) { j["humanoid"]["leftHand"] = "hl"; }, "'leftHand' is not a humanoid bone name"},
        {"bone on an unknown node", [](json& j) { j["humanoid"]["Chest"] = "torso"; }, "unknown node 'torso'"},
        {"required bone missing", [](json& j) { j["humanoid"].erase("LeftHand"); }, "required bone LeftHand"},
        {"hand under the wrong arm", [](json& j) { j["nodes"][11]["parent"] = "lr"; }, "LeftHand ('hl') is not below LeftLowerArm"},
        {"one node for two bones", [](json& j) { j["humanoid"]["Head"] = "spine"; }, "mapped to both"},
        {"vertex bone out of range", [](json& j) { j["meshes"][0]["vertices"][1][3] = 1; }, "bone index out of range"},
        {"fractional vertex bone", [](json& j) { j["meshes"][0]["vertices"][1][3] = 0.5; }, "bone index out of range"},
        {"duplicate blendshape", [](json& j) { j["meshes"][0]["blendShapes"][1] = "a"; }, "duplicate blendshape 'a'"},
        {"mesh on an unknown node", [](json& j) { j["meshes"][0]["node"] = "x"; }, "unknown node 'x'"},
        {"keys out of order", [](json& j) { j["clips"][0]["curves"]["LeftUpperArm"][1]["time"] = 0; }, "ascend strictly"},
        {"key after the end", [](json& j) { j["clips"][0]["curves"]["LeftUpperArm"][1]["time"] = 3; }, "outside [0, length]"},
        {"zero length clip", [](json& j) { j["clips"][0]["length"] = 0; }, "length must be > 0"},
        {"curve for no bone", [](json& j) { j["clips"][0]["curves"]["Tail"] = json::array(); }, "'Tail' is not a humanoid bone name"},
        {"too many nodes",
         [](json& j) {
             // Adds 4096 roots to the 16 existing nodes, 4112 in all. The names are unique and the
             // parents null, so the node limit is the only rule broken.
             for (int i = 0; i < 4096; ++i) j["nodes"].push_back({{"name", "n" + std::to_string(i)}, {"parent", nullptr}, {"position", {0, 0, 0}}});
         },
         "more than 4096"},
    };
    for (const auto& c : cases) {
        // Starts from a fresh document for each row, so that one mutation cannot leak into the
        // next.
        json j = MinimalAvatar();
        c.mutate(j);
        engine::AvatarAssetData d;
        // A marker value: if it survives the call, a failed parse has not written a half-read name
        // into the caller's struct.
        d.name = "untouched";
        engine::LogCapture log;
        EXPECT_FALSE(engine::ParseAvatarAsset(j.dump(), "fixture.json", d)) << c.what;
        // More than one error would mean that parsing went on after the first problem and reported
        // its consequences too.
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u) << c.what;
        // The second argument of ParseAvatarAsset is only a label for messages; no file called
        // fixture.json is opened here.
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[AvatarAsset] fixture.json: ")) << c.what;
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, c.fragment)) << c.what << ": wanted '" << c.fragment << "'";
        EXPECT_EQ(d.name, "untouched") << c.what;
    }
}

// Covers the failures that come before the content checks: text that is not JSON and a path that
// cannot be opened.
TEST(AvatarAsset, UnreadableInputIsLogged) {
    engine::AvatarAssetData d;
    {
        engine::LogCapture log;
        // The text stops inside the array, so the JSON parser itself fails; this has to end in a
        // false result and a log line, not in an exception reaching the caller.
        EXPECT_FALSE(engine::ParseAvatarAsset("{\"nodes\": [", "cut.json", d));
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "cut.json: not valid JSON"));
    }
    {
        engine::LogCapture log;
        // LoadAvatarAsset takes a path and uses it as the label in the message, where the test
        // above passes a label of its own.
        EXPECT_FALSE(engine::LoadAvatarAsset("/nonexistent/avatar.json", d));
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "/nonexistent/avatar.json: cannot open"));
    }
}

}  // namespace

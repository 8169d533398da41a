// Untrusted files: every malformed part refuses the file with its own one-line message (or, for
// images and dropped optional parts, imports with a warning), never a crash; no file is ever read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/vrm/vrm_internal.hpp"
#include "vrm_import_test_support.hpp"

namespace {

using nlohmann::json;
using vrmgen::GlbDocument;
using vrmtest::Import;

// Gives the index of the first node with that name, or -1. The document is const, and [] on a
// const json object requires the key to exist, so each node up to the match has to have a name.
int NodeIndex(const GlbDocument& d, const std::string& name) {
    for (std::size_t i = 0; i < d.gltf["nodes"].size(); ++i)
        if (d.gltf["nodes"][i]["name"] == name) return static_cast<int>(i);
    return -1;
}

// The byte offset in `bin` of accessor `a`'s first element.
std::size_t DataOffset(const GlbDocument& d, int a) {
    // The offsets of view and accessor add up: a view at 96 with an accessor at 12 gives 108. The
    // accessor may omit its offset, which then counts as 0, whereas the view has to state one.
    const json& acc = d.gltf["accessors"][a];
    return d.gltf["bufferViews"][acc["bufferView"].get<int>()]["byteOffset"].get<std::size_t>() + acc.value("byteOffset", 0u);
}

// Returns an accessor index, taken from the mesh's first primitive, or -1 if no mesh has the name.
// "indices" is handled apart because glTF keeps it beside the attributes, not among them.
int Attribute(const GlbDocument& d, const std::string& mesh, const std::string& name) {
    for (const json& m : d.gltf["meshes"])
        if (m["name"] == mesh) return name == "indices" ? m["primitives"][0]["indices"].get<int>() : m["primitives"][0]["attributes"][name].get<int>();
    return -1;
}

std::string Base64(const std::vector<std::uint8_t>& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // Packs up to three bytes into 24 bits, the first one highest, with zeros for bytes past
        // the end. The four digits below are its 6-bit groups. The single byte 0x4D gives
        // 0x4D0000, whose groups are 19, 16, 0 and 0; the last two have no input behind them and
        // become '=', so the result is "TQ==".
        const std::uint32_t v = in[i] << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

std::vector<std::uint8_t> Packed(const GlbDocument& d) { return d.Pack(); }

// One damaged file and the exact message it has to produce. The bytes come from a function, so
// each file is packed when its turn comes and not while the table is built.
struct Hostile {
    const char* name;
    std::function<std::vector<std::uint8_t>()> file;
    std::string message;  // the refusal, or the one warning when `imports`
    // False by default, so a row that leaves it out expects the file to be refused.
    bool imports = false;
};

// Each block starts from a new fixture and damages one thing, so that the expected message has a
// single cause. Indices in the messages are looked up in the document where the fixture decides
// them. The lambdas capture the document by value because the local one is gone when the block
// ends.
std::vector<Hostile> HostileFiles() {
    std::vector<Hostile> cases;
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        const int a = Attribute(d, "HeadBox", "POSITION");
        // One element more than the view holds: eight positions of three floats take 96 bytes, a
        // ninth would need 108.
        d.gltf["accessors"][a]["count"] = d.gltf["accessors"][a]["count"].get<int>() + 1;
        cases.push_back({"accessor past its view", [d] { return Packed(d); },
                         "VRM import: accessor " + std::to_string(a) + " reads past its buffer view"});
    }
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        const std::uint16_t bad = 999;
        // Overwrites the first index of the mesh, two bytes wide, and leaves the rest valid. The
        // box has 8 vertices, so 7 is the highest index allowed.
        std::memcpy(&d.bin[DataOffset(d, Attribute(d, "HeadBox", "indices"))], &bad, 2);
        // The importer names a mesh by its position in the list, so the position of HeadBox is
        // looked up for the message.
        int mesh = 0;
        while (d.gltf["meshes"][mesh]["name"] != "HeadBox") ++mesh;
        cases.push_back({"index past the vertex count", [d] { return Packed(d); },
                         "VRM import: mesh " + std::to_string(mesh) + " primitive 0: index 999 is past the vertex count 8"});
    }
    {
        GlbDocument d = vrmgen::SkinnedVrm0().doc;
        // The skin has 22 joints, numbered 0 to 21, which makes 22 the first value out of range.
        // The byte written belongs to vertex 0, the vertex named in the message.
        d.bin[DataOffset(d, Attribute(d, "Body", "JOINTS_0"))] = 22;
        cases.push_back({"joint past the skin", [d] { return Packed(d); },
                         "VRM import: mesh 0 primitive 0: vertex 0 names joint 22, but skin 0 has 22"});
    }
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        const int hips = NodeIndex(d, "J_Hips");
        // The head is below the hips, so making the hips a child of the head closes a loop. A walk
        // down the tree that didn't look for this would never end.
        d.gltf["nodes"][NodeIndex(d, "J_Head")]["children"].push_back(hips);
        cases.push_back({"node cycle", [d] { return Packed(d); },
                         "VRM import: node " + std::to_string(hips) + " is its own ancestor (a cycle in the node tree)"});
    }
    {
        GlbDocument d = vrmgen::FullVrm1().doc;
        // Only the header claims this size. Decoded to four bytes a pixel it would take 1.6 GB, so
        // the claim has to be enough to reject the image. The rest of the model is still usable,
        // which is why this row imports with a warning.
        d.gltf["images"][0]["bufferView"] = d.AddView(vrmgen::PngClaiming(20000, 20000));
        cases.push_back({"20,000-pixel image header", [d] { return Packed(d); },
                         "VRM import: image 0 is 20000 x 20000 pixels, over the cap of 8192 a side; left empty", true});
    }
    cases.push_back({"JSON nested 10,000 deep",
                     [] {
                         // Written as text and packed directly, without a GlbDocument. The nesting
                         // sits in "extras", where glTF allows any content, so depth is the one
                         // thing wrong with it; a parser that recursed without a limit could run
                         // out of stack. The local name `json` hides the alias from the top of the
                         // file within this lambda.
                         const std::string json = R"({"asset":{"version":"2.0","extras":)" + std::string(10000, '[') +
                                                  std::string(10000, ']') + "}}";
                         return vrmgen::PackGlb(json, {});
                     },
                     "VRM import: the JSON nests deeper than 64 levels"});
    cases.push_back({"truncated binary chunk",
                     [] {
                         std::vector<std::uint8_t> bytes = vrmgen::FullVrm1().doc.Pack();
                         bytes.resize(bytes.size() - 64);
                         // Bytes 8 to 11 of a GLB hold its total length. It is corrected after the
                         // cut so that the file passes the length check and fails on the chunk
                         // instead; left alone, it would give the message of the next case.
                         const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
                         std::memcpy(&bytes[8], &size, 4);
                         return bytes;
                     },
                     "VRM import: the binary chunk is truncated"});
    cases.push_back({"truncated file",
                     [] {
                         std::vector<std::uint8_t> bytes = vrmgen::FullVrm1().doc.Pack();
                         // Here the header keeps the old length, so the comparison with the real
                         // size fails first. The message holds both numbers, which relies on
                         // Pack() giving the same size on each call.
                         bytes.resize(bytes.size() / 2);
                         return bytes;
                     },
                     "VRM import: the GLB header gives " + std::to_string(vrmgen::FullVrm1().doc.Pack().size()) +
                         " bytes, the file has " + std::to_string(vrmgen::FullVrm1().doc.Pack().size() / 2)});
    // Draco is a published extension and the other name is invented, but both get the same
    // refusal: what counts is that the file requires something the importer doesn't support.
    for (const char* ext : {"EXT_unknown_codec", "KHR_draco_mesh_compression"}) {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        d.UseExtension(ext, true);
        cases.push_back({"unknown required extension", [d] { return Packed(d); },
                         "VRM import: the file requires the extension " + std::string(ext) + ", which is not supported"});
    }
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        // What remains is an ordinary glTF model. It is refused all the same, since nothing in it
        // says which nodes are the humanoid's bones.
        d.gltf["extensions"].erase("VRMC_vrm");
        cases.push_back({"no VRM extension", [d] { return Packed(d); }, "VRM import: no VRM extension (VRMC_vrm or VRM): not a VRM file"});
    }
    {
        // tinygltf hands an image's view to the image loader unchecked: a view past the buffer would be
        // read out of bounds.
        GlbDocument d = vrmgen::FullVrm1().doc;
        const int view = d.gltf["images"][0]["bufferView"];
        const std::vector<std::uint8_t> png = vrmgen::Png(2, 2);
        // This extra view serves just to learn an offset near the end of the buffer. It is valid
        // itself, so the message has to name the image's own view.
        const int tail = d.AddView(std::span(png).first(16));  // a PNG's start at the end of the buffer
        d.gltf["bufferViews"][view]["byteOffset"] = d.gltf["bufferViews"][tail]["byteOffset"];
        // With a length of 1,048,576 bytes from that offset, the view starts inside the buffer at
        // a genuine PNG signature and ends far outside. An image loader would recognise the
        // signature and read on.
        d.gltf["bufferViews"][view]["byteLength"] = 1 << 20;
        cases.push_back({"image view past its buffer", [d] { return Packed(d); },
                         "VRM import: buffer view " + std::to_string(view) + " reaches past its buffer"});
    }
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const int a = Attribute(d, "HeadBox", "POSITION");
        // Replaces the x of the first vertex alone; a single NaN among the numbers has to be
        // enough to refuse the file.
        std::memcpy(&d.bin[DataOffset(d, a)], &nan, 4);
        cases.push_back({"NaN vertex", [d] { return Packed(d); }, "VRM import: accessor " + std::to_string(a) + " holds a non-finite number"});
    }
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        const int hips = NodeIndex(d, "J_Hips");
        // 1e39 is a finite double but no float.
        d.gltf["nodes"][hips]["translation"] = {0.0, 1e39, 0.0};
        cases.push_back({"translation beyond float", [d] { return Packed(d); },
                         "VRM import: node " + std::to_string(hips) + " holds a non-finite number"});
    }
    {
        GlbDocument d = vrmgen::SkinnedVrm0().doc;
        // Appended after the valid joints, so the check has to go through the whole list and not
        // stop at the first entry.
        d.gltf["skins"][0]["joints"].push_back(9999);
        cases.push_back({"skin joint past the nodes", [d] { return Packed(d); }, "VRM import: skin 0 names a missing joint node 9999"});
    }
    {
        GlbDocument d = vrmgen::RigidVrm1().doc;
        // glTF lets a primitive go without a material, but an index that is given has to exist. It
        // is refused here and not replaced by a default.
        d.gltf["meshes"][0]["primitives"][0]["material"] = 7;
        cases.push_back({"material past the list", [d] { return Packed(d); }, "VRM import: mesh 0 primitive 0 names a missing material"});
    }
    {
        GlbDocument d = vrmgen::FullVrm1().doc;
        d.gltf["textures"][0]["source"] = 3;
        cases.push_back({"texture past the images", [d] { return Packed(d); }, "VRM import: texture 0 names a missing image"});
    }
    {
        // tinygltf would copy the binary chunk into each buffer without a URI.
        GlbDocument d = vrmgen::RigidVrm1().doc;
        // Buffer 0 may lack a URI because it stands for the binary chunk. Buffers 1 and 2 are both
        // wrong, and the message names the first of them.
        d.gltf["buffers"] = json::array();
        for (int i = 0; i < 3; ++i) d.gltf["buffers"].push_back({{"byteLength", d.bin.size()}});
        cases.push_back({"second buffer", [d] { return Packed(d); }, "VRM import: buffer 1 has no data; only buffer 0 is the GLB binary chunk"});
    }
    // 64 bytes are more than the 12 of a GLB header, so the content is what is refused, not the
    // length.
    cases.push_back({"not a GLB", [] { return std::vector<std::uint8_t>(64, 'x'); }, "VRM import: not a binary glTF file (no GLB header)"});
    return cases;
}

TEST(VrmHostile, EachFaultItsMessage) {
    for (const Hostile& c : HostileFiles()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = c.file();
        const vrm::ImportResult r = vrm::ImportVrm(bytes);
        // A row that imports has to give exactly one warning, so the damage may not set off
        // others. A refused row has to leave no model as well as give the right error.
        if (c.imports) {
            ASSERT_TRUE(r.model) << r.error;
            ASSERT_EQ(r.model->warnings.size(), 1u);
            EXPECT_EQ(r.model->warnings[0], c.message);
        } else {
            EXPECT_FALSE(r.model);
            EXPECT_EQ(r.error, c.message);
        }
    }
}

// Images by URI are never fetched, whatever they name: no file callback runs, the texture stays empty
// and each gives a warning.
TEST(VrmHostile, ImageUrisReadNothing) {
    // A real, readable image is put at this path. If the importer did open it, decoding would
    // succeed and the texture would be filled, so the empty texture checked below means something.
    const std::filesystem::path png = std::filesystem::path(::testing::TempDir()) / "vrm_uri_image.png";
    {
        const std::vector<std::uint8_t> bytes = vrmgen::Png(2, 2);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before an import could look at the file.
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // An absolute path to the real image, a relative path, a valid data URI and two unusable ones.
    // All five have to give the same warning, which shows that the URI is not looked into at all.
    const std::string uris[] = {std::filesystem::absolute(png).string(), "../x.png", "data:image/png;base64," + Base64(vrmgen::Png(2, 2)),
                                "data:image/png;base64,", "data:image/png;base64,@@@@"};
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri.substr(0, 40));
        GlbDocument d = vrmgen::FullVrm1().doc;
        // Replaces the whole image entry, so that no bufferView is left from which the picture
        // could still be loaded.
        d.gltf["images"][0] = {{"name", "Checker"}, {"uri", uri}, {"mimeType", "image/png"}};
        // The counter runs on across imports, so it is compared with its value from just before
        // and not with zero.
        const std::uint64_t before = vrm::detail::FileCallbackCount();
        const vrm::ImportResult r = Import(d);
        ASSERT_TRUE(r.model) << r.error;
        EXPECT_EQ(vrm::detail::FileCallbackCount(), before);
        ASSERT_EQ(r.model->textures.size(), 1u);
        EXPECT_TRUE(r.model->textures[0].rgba.empty());
        EXPECT_EQ(r.model->warnings, std::vector<std::string>{"VRM import: image 0 is given by URI; left empty"});
    }
    std::filesystem::remove(png);
}

// Unlike an image, a buffer can't be left out: it holds the vertices. A URI there refuses the
// whole file, even a data URI that carries its bytes inline.
TEST(VrmHostile, BufferUriRefusesTheFile) {
    for (const std::string uri : {"avatar.bin", "/etc/hostname", "data:application/octet-stream;base64,AAAA"}) {
        SCOPED_TRACE(uri);
        GlbDocument d = vrmgen::RigidVrm1().doc;
        // The additional pair of braces makes this a list with one buffer object. The length stays
        // right, so the URI is the only thing to object to.
        d.gltf["buffers"] = {{{"byteLength", d.bin.size()}, {"uri", uri}}};
        const std::uint64_t before = vrm::detail::FileCallbackCount();
        const vrm::ImportResult r = Import(d);
        EXPECT_FALSE(r.model);
        EXPECT_EQ(r.error, "VRM import: buffer 0 names a URI; only the GLB binary chunk is read");
        EXPECT_EQ(vrm::detail::FileCallbackCount(), before);
    }
}

// A faulty optional bone is dropped with a warning; the same fault on a required bone refuses the file.
TEST(VrmHostile, HumanoidFaults) {
    // The rows pair optional bones with required ones. A missing node costs leftEye its place but
    // refuses the file for leftHand. The neck gets a node that chest already has,
    // leftIndexProximal one that isn't below the left hand. leftLowerArm gets the right hand's
    // node, which exists but lies in the other arm, and as a required bone it can't be dropped.
    struct Case {
        const char* bone;
        std::function<json(const GlbDocument&)> node;  // the node the bone is given; null erases it
        std::string message;
        bool imports;
    } cases[] = {
        {"leftEye", [](const GlbDocument&) { return json(9999); }, "VRM import: humanoid bone leftEye: its node does not exist; the bone is dropped", true},
        {"leftHand", [](const GlbDocument&) { return json(9999); }, "VRM import: humanoid bone leftHand: its node does not exist", false},
        {"neck", [](const GlbDocument& d) { return json(NodeIndex(d, "J_Chest")); },
         "VRM import: humanoid bone neck: node 9 is already bone chest; the bone is dropped", true},
        {"leftIndexProximal", [](const GlbDocument&) { return json(0); },
         "VRM import: humanoid bone leftIndexProximal: node 0 is not below the node of leftHand; the bone is dropped", true},
        {"leftLowerArm", [](const GlbDocument& d) { return json(NodeIndex(d, "J_RightHand")); },
         "VRM import: humanoid bone leftLowerArm: node " + std::to_string(NodeIndex(vrmgen::RigidVrm1().doc, "J_RightHand")) +
             " is not below the node of leftUpperArm",
         false},
        {"spine", nullptr, "VRM import: the humanoid lacks the required bone spine", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bone);
        GlbDocument d = vrmgen::RigidVrm1().doc;
        // A reference, so the edits below go into the document that is imported, not into a copy.
        json& bones = d.gltf["extensions"]["VRMC_vrm"]["humanoid"]["humanBones"];
        // [] on this non-const json adds the bone if the fixture doesn't have it and otherwise
        // replaces its node. A null function counts as false and takes the other branch.
        if (c.node) bones[c.bone]["node"] = c.node(d);
        else bones.erase(c.bone);
        const vrm::ImportResult r = Import(d);
        if (!c.imports) {
            EXPECT_FALSE(r.model);
            EXPECT_EQ(r.error, c.message);
            continue;
        }
        ASSERT_TRUE(r.model) << r.error;
        EXPECT_EQ(r.model->warnings, std::vector<std::string>{c.message});
        int bone = 0;
        // Finds the engine's number for the bone. The VRM name differs from the engine's in its
        // first letter only, so "leftEye" is compared as "LeftEye": the capital letter, then the
        // text from the second character on.
        while (bone < engine::kHumanBoneCount && std::string(engine::HumanBodyBonesName(static_cast<engine::HumanBodyBones>(bone))) !=
                                                     std::string(1, static_cast<char>(std::toupper(c.bone[0]))) + (c.bone + 1))
            ++bone;
        // -1 marks a bone without a node, so the dropped bone must not keep a reference to any.
        EXPECT_EQ(r.model->humanoid[static_cast<std::size_t>(bone)], -1);
    }
}

// Expressions drive nothing: a bad bind is dropped with a warning and the import goes on.
TEST(VrmHostile, BadExpressionBindsAreDropped) {
    // "Face" stands in for a node index that is not known until the fixture is built. Of the
    // numeric rows, 9999 is no node at all, while node 0 exists but carries no mesh.
    struct Case {
        json bind;
        std::string fault;
    } cases[] = {
        {{{"node", 9999}, {"index", 0}, {"weight", 1.0}}, "names no mesh"},
        {{{"node", 0}, {"index", 0}, {"weight", 1.0}}, "names no mesh"},
        {{{"node", "Face"}, {"index", 4}, {"weight", 1.0}}, "names a missing morph target"},
        {{{"node", "Face"}, {"index", 0}, {"weight", 2.0}}, "has a weight outside 0..1"},
    };
    // Copied and not referenced, because the next lines replace the name "Face" in the bind with
    // the node's index.
    for (Case c : cases) {
        SCOPED_TRACE(c.fault);
        GlbDocument d = vrmgen::FullVrm1().doc;
        if (c.bind["node"] == "Face") c.bind["node"] = NodeIndex(d, "Face");
        // Goes in behind the one bind the fixture already has. That is why the warning speaks of
        // bind 1, counting from 0.
        d.gltf["extensions"]["VRMC_vrm"]["expressions"]["preset"]["happy"]["morphTargetBinds"].push_back(c.bind);
        const vrm::ImportResult r = Import(d);
        ASSERT_TRUE(r.model) << r.error;
        EXPECT_EQ(r.model->warnings, std::vector<std::string>{"VRM import: expression happy: bind 1 " + c.fault + "; dropped"});
        for (const vrm::VrmExpression& e : r.model->expressions)
            if (e.name == "happy") {
                // The bind that was there before survives: the expression loses the new one and is
                // not discarded as a whole.
                EXPECT_EQ(e.binds.size(), 1u);
            }
    }
}

TEST(VrmHostile, CapsTable) {
    // Each row lowers one cap just enough for the FullVrm1 fixture to exceed it. The counts in the
    // messages, such as 56 nodes and 53 joints, are the fixture's own, so a change to it has to be
    // followed here. The byte caps are reported in whole MiB, so 1000 bytes show as 0.
    struct Case {
        const char* name;
        std::function<void(vrm::ImportLimits&)> set;
        std::string message;
        bool imports = false;
    } cases[] = {
        {"file", [](auto& l) { l.fileBytes = 1000; }, "VRM import: the file is over the cap of 0 MiB"},
        {"JSON chunk", [](auto& l) { l.jsonBytes = 1000; }, "VRM import: the JSON chunk is over the cap of 0 MiB"},
        {"nesting", [](auto& l) { l.jsonDepth = 3; }, "VRM import: the JSON nests deeper than 3 levels"},
        {"nodes", [](auto& l) { l.nodes = 10; }, "VRM import: the file has 56 nodes, over the cap of 10"},
        {"depth", [](auto& l) { l.depth = 5; }, "VRM import: the node tree is deeper than 5 levels"},
        {"vertices", [](auto& l) { l.vertices = 100; }, "VRM import: the meshes hold more than 100 vertices"},
        {"joints", [](auto& l) { l.jointsPerSkin = 10; }, "VRM import: skin 0 has 53 joints, over the cap of 10"},
        {"targets", [](auto& l) { l.targetsPerMesh = 2; }, "VRM import: mesh 5 primitive 0 has 4 morph targets, over the cap of 2"},
        {"deltas", [](auto& l) { l.morphDeltas = 10; }, "VRM import: the morph targets hold more than 10 deltas"},
        {"indices", [](auto& l) { l.indices = 100; }, "VRM import: the meshes hold more than 100 indices"},
        {"image side", [](auto& l) { l.imageSide = 1; }, "VRM import: image 0 is 2 x 2 pixels, over the cap of 1 a side; left empty", true},
        {"decoded bytes", [](auto& l) { l.decodedImageBytes = 15; }, "VRM import: image 0 would exceed the cap of decoded image bytes; left empty", true},
    };
    // One fixture serves all rows, because the file stays the same and only the limits differ. Its
    // image is 2 x 2 pixels, or 16 bytes decoded, so a cap of 15 is one byte short.
    const vrmgen::Fixture f = vrmgen::FullVrm1();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that a cap lowered by one row doesn't affect the next.
        vrm::ImportLimits limits;
        c.set(limits);
        const vrm::ImportResult r = Import(f.doc, limits);
        // The two image caps cost the model a picture and no more. Each of the others refuses the
        // file.
        if (c.imports) {
            ASSERT_TRUE(r.model) << r.error;
            EXPECT_EQ(r.model->warnings, std::vector<std::string>{c.message});
        } else {
            EXPECT_FALSE(r.model);
            EXPECT_EQ(r.error, c.message);
        }
    }
}

}  // namespace

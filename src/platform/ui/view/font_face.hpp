#pragma once
// One face of an OpenType collection (.ttc) as a standalone font file, so a browser loads exactly the
// face the text metrics use (browsers take the first face of a collection).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ui::view {

// A plain sfnt file with face 0 only is returned as it is. Every offset and length is checked against
// the file; on a malformed file or a missing face the result is empty and `error` says why.
std::vector<std::uint8_t> ExtractFontFace(std::span<const std::uint8_t> file, int faceIndex, std::string& error);

}  // namespace ui::view

#pragma once
// Tolerant matcher from an avatar's blendshape names to the 52 face channels (FaceBlendShapeSchema).
//
// Names come from users' avatar files: any bytes, UTF-8 expected. Only the first 256 code points of a
// name are considered (a longer name is cut there), so matching is bounded however long the name is.
// Bytes that are not well-formed UTF-8 count as a replacement character (neither letter nor space).
//
// Normalisation of a name: trim Unicode white space; take a side off the end: "left" or "right" in any
// ASCII case (then also any '_', '-', '.' or ' ' before it), or a last 'l'/'L' or 'r'/'R' behind one of
// those four characters; keep only letters and digits (Unicode letters and decimal digits, so
// Japanese or other non-ASCII letters stay and block a match), ASCII lower-cased; append "left" or
// "right"; then replace "blinking" by "blink" and "closed" by "close". 'eyeBlink_L', 'EyeBlink-left' and
// 'eye blink left' all give "eyeblinkleft".
//
// Matching: the candidates are the normalised whole name, then the normalised rest after every
// separator character ('.', ':', '/', '|', '\\') that is not the last one, in order, without empty or
// repeated ones. The first candidate equal to a normalised schema name (or to the aliases "blinkleft"
// and "blinkright" for the two blinks) wins; failing that, the first candidate that ends with such a key
// behind an allowed prefix ("shape", "shapes", "blendshape", "blendshapes", "face", "facial", "tongue",
// "fcl", "bs"), keys tried in schema order. Bind-time only: allocates.
#include <string>
#include <string_view>

namespace Tolvane {

inline constexpr std::size_t kMaxBlendShapeNameCodePoints = 256;

// Schema channel of `targetName` in `sourceIndex` and true; -1 and false when nothing matches or the
// name is empty or blank.
bool ResolveBlendShapeName(std::string_view targetName, int& sourceIndex);

// The normalised form (UTF-8) of a name, as the matcher compares it.
std::string NormalizeBlendShapeName(std::string_view name);

}  // namespace Tolvane

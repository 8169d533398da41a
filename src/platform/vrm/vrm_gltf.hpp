#pragma once
// tinygltf as the importer uses it: the glTF parse (no file access, our capped image loader) and the
// one accessor reader every attribute, index, matrix and morph target goes through.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_INCLUDE_JSON
#include <tiny_gltf.h>

#include "platform/vrm/vrm_internal.hpp"

namespace vrm::detail {

// Parses the checked container. Images by buffer view are decoded when their header is within the
// caps (`decodedBytes` counts what was decoded); an image by URI or over the caps stays empty and adds
// a warning. A parse failure refuses the file.
void ParseGltf(std::span<const std::uint8_t> bytes, const ImportLimits& limits, tinygltf::Model& model,
               std::vector<std::string>& warnings);

// Reads accessor `index` as `components` values an element into `out` (count x components), with the
// sparse substitution applied, with or without a base buffer view. Float accessors read as float;
// normalised integers as 0..1 (unsigned) or -1..1 (signed); other integers as their value. T is float
// (every number finite) or std::uint32_t (integer accessors only). Refuses a wrong type, a read past
// the view, more than `maxCount` elements or a sparse index out of range.
template <class T>
void ReadAccessor(const tinygltf::Model& model, int index, int components, std::size_t maxCount, std::vector<T>& out);

}  // namespace vrm::detail

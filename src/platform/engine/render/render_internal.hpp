#pragma once
// Shared by the render library's sources: GL declarations and the few helpers they share.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace engine {
class Texture;
class World;
namespace render_detail {

// Makes the context current on first use; false (logged once) when it cannot be made.
bool EnsureContext();
// True when the context was made (makes nothing).
bool HasContext();
// Installs the World's render step; called by everything that may draw or read back.
void InstallRenderStep();
// Logs "[Render] <what>" once per distinct text (failures that would otherwise repeat every frame).
void LogOnce(std::string_view what);
// GL's pending error as a name ("GL_OUT_OF_MEMORY"), empty when there is none; clears it.
std::string TakeGlError();

// Compiles and links a program (the fragment stage from the sources in order); 0 on failure, logged
// once as "the <name> program cannot be made: <GL's message>".
GLuint LinkProgram(std::string_view name, const char* vertex, std::initializer_list<const char*> fragment);
// Sets the texture's GL sampling from its filter and wrap modes.
void ApplySampling(GLuint texture, const Texture& settings);

// Read-backs due in this frame run their completions (gpu_readback.cpp).
void RunDueReadbacks(long long frameIndex);

}  // namespace render_detail
}  // namespace engine

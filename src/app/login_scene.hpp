#pragma once
// The login scene ("Login", build index 0): the kept scene loader "LoadingManager" and "Login", which
// holds the login screen's document and its controller.
namespace Tolvane {

// Builds the login scene's objects into the current World.
void BuildLoginScene();

}  // namespace Tolvane

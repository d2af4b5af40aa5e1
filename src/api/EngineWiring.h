// Plugging the modules above the engine and sign-in into their hooks: the diagnostic runs the
// engine's stages ask for, and the upgrade check of the sign-in.
#pragma once

namespace veltrano {

// Every program (the library's Init, veltrano, veltrano-cli) calls this once at start.
void WireEngineHooks();

}  // namespace veltrano

#pragma once

namespace quibrel {

// Keeps a copy of the environment as it is now, for the demo. Called first thing, before the
// launcher or the toolkit change anything: the toolkit removes the variables it has consumed
// (DESKTOP_STARTUP_ID), and the launcher may steer itself away from a silent session bus.
void KeepOriginalEnvironment();

// Drops the kept copy; the demo then gets the current environment again.
void ForgetOriginalEnvironment();

// The environment the demo starts with: the kept copy, else the current environment.
[[nodiscard]] char* const* DemoEnvironment();

} // namespace quibrel

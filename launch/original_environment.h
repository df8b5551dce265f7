#pragma once

namespace quibrel {

// Keeps a copy of the process environment as it is at this moment; call it first thing. The
// toolkit takes variables out of the environment it has consumed (DESKTOP_STARTUP_ID), and the
// demo is to get the environment the launcher was started with.
void KeepOriginalEnvironment();

// The environment kept by KeepOriginalEnvironment; the current one when none was kept.
[[nodiscard]] char* const* OriginalEnvironment();

} // namespace quibrel

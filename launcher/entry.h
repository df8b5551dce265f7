#pragma once

namespace quibrel {
struct Startup;
}

// The program: set up the application object, create the launcher window, run the event
// loop. Errors that escape are shown in the standard error box. Returns 0, or 1 when the toolkit
// ended the event loop with a failure (a lost display).
int QuibrelMain();

// Starts the toolkit with what start-up chose (the launcher's own arguments only, never the
// user's), hands the window what start-up found, then runs QuibrelMain. Ends with status 1 and
// the one line on stderr when the toolkit cannot open the display after all.
int LauncherMain(quibrel::Startup& startup);

#pragma once

// The program: set up the application object, create the launcher window, run the event
// loop. Errors that escape are shown in the standard error box. Always returns 0.
int QuibrelMain();

// Starts the toolkit without handing it the launcher's arguments, then runs QuibrelMain.
// Returns 1 with one line on stderr when no display can be opened.
int LauncherMain(int argc, char* argv[]);

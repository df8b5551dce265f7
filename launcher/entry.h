#pragma once

// The program: set up the application object, create the launcher window, run the event
// loop. Errors that escape are shown in the standard error box. Always returns 0.
int QuibrelMain();

// Chooses the platform, starts the toolkit with the launcher's own arguments only (never the
// user's), then runs QuibrelMain. Returns 1 with one line on stderr, naming the cause, when no
// display can be opened.
int LauncherMain(int argc, char* argv[]);

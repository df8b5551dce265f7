#pragma once

// Makes assistive technologies see the launcher window as a dialog named by its title (a plain
// top-level widget is announced as a "filler"), a combo box by its accessible name, and a check
// box with the one action "Toggle" on every toolkit. Safe to call more than once.
void InstallWindowAccessibility();

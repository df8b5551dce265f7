#pragma once

// Makes assistive technologies see the launcher window as a dialog named by its title (a plain
// top-level widget is announced as a "filler") and a combo box by its accessible name. Safe to
// call more than once.
void InstallWindowAccessibility();

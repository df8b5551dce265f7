#pragma once

class QWidget;

// Makes assistive technologies see the launcher window as a dialog named by its title (a plain
// top-level widget is announced as a "filler"), a combo box by its accessible name, and a check
// box with the one action "Toggle" on every toolkit; the window keeps what its controls' actions
// need to know. Safe to call more than once.
void InstallWindowAccessibility(QWidget* window);

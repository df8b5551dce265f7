#!/usr/bin/env python3
"""End-to-end tests of the launcher where gamescope shows it: drawn at the scale that fills the
X screen, sharp, and as before everywhere else.

    gamescope_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP is gamescope_marks: plain Xvfb servers whose root window carries gamescope's marks (its
root properties, set with xprop, and a check window named as its compositor), and servers
without them. Needs python3-xlib (the system's Python) for the check window.
"""

import os
import sys

from Xlib import X, Xatom
from Xlib import display as xdisplay

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (DEFAULT, OPTIONS, LauncherTest, add_cases,  # noqa: E402
                         parse_options, run_group)

FORM = (274, 93)
# Root window properties that gamescope sets before any window maps.
MARKS = ["GAMESCOPE_FOCUSABLE_APPS", "GAMESCOPE_FOCUSED_WINDOW",
         "GAMESCOPE_CURSOR_VISIBLE_FEEDBACK"]
COMPOSITOR = "steamcompmgr"
# The variables through which a user scales Qt, none of which the demo may get unasked.
SCALE_VARIABLES = ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING")


# ---------------------------------------------------------------------------------------------
# Displays with gamescope's marks, and without


class Marks:
    """gamescope's marks on a display's root window: its root properties and a check window
    named as its compositor, which lives as long as this object's connection."""

    def __init__(self, display):
        self.display = display
        for mark in MARKS:
            display.run("xprop", "-root", "-f", mark, "32c", "-set", mark, "0")
        self.connection = xdisplay.Display(display.name)
        root = self.connection.screen().root
        self.window = root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent, X.InputOnly,
                                         X.CopyFromParent)
        self.window.set_wm_name(COMPOSITOR)
        root.change_property(self.connection.intern_atom("_NET_SUPPORTING_WM_CHECK"),
                             Xatom.WINDOW, 32, [self.window.id])
        self.connection.sync()

    def stop(self):
        self.connection.close()


class GamescopeMarks(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.displays = {}
        for size, marked in (("1280x800", True), ("1920x1080", True), ("1280x720", True),
                             ("1280x800", False)):
            display = cls.start_xvfb(size)
            if marked:
                marks = Marks(display)
                cls.addClassCleanup(marks.stop)
            cls.displays[(size, marked)] = display

    def shown(self, size, marked, env=None, resources=None):
        """Starts the launcher on that display; returns the run, its window, the window's size
        and the screen's."""
        display = self.displays[(size, marked)]
        if resources is not None:
            display.run("sh", "-c", f"echo '{resources}' | xrdb -merge")
            self.addCleanup(display.run, "xrdb", "-remove")
        run = self.launch(display=display, env=display.env(**(env or {})))
        window = run.show()
        return run, window, display.geometry(window)[2:], display.screen_size()

    def screenshot(self, run, window, name):
        path = os.path.join(OPTIONS.artifacts, name)
        run.display.screenshot(window, path)
        return path

    def fills(self, size):
        run, window, shown, screen = self.shown(size, True)
        # As wide as the screen, in the form's proportions.
        self.assertEqual(shown[0], screen[0])
        self.assertLessEqual(abs(shown[1] - FORM[1] * screen[0] / FORM[0]), 0.5, shown)
        picture = self.screenshot(run, window, f"gamescope-marks-{size}.png")
        print(f"\n  {size}: window {shown[0]}x{shown[1]}, screenshot {picture}")
        self.assert_nothing_started_after_die(run)

    def assert_nothing_started_after_die(self, run):
        run.display.keys("Tab", "Return")
        self.assert_nothing_started(run)

    def test_window_fills_the_width_of_the_decks_screen(self):
        self.fills("1280x800")

    def test_window_fills_the_width_of_a_television(self):
        self.fills("1920x1080")

    def test_window_stays_as_laid_out_without_the_marks(self):
        run, window, shown, _ = self.shown("1280x800", False)
        self.assertEqual(shown, FORM)
        self.assert_nothing_started_after_die(run)

    def test_demo_gets_its_options_and_the_environment_as_given(self):
        run, window, shown, screen = self.shown("1280x720", True)
        self.assertGreater(shown[0], FORM[0])
        run.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        recorded = run.demo()
        self.assertFalse([v for v in SCALE_VARIABLES if v.encode() in recorded.environment()])
        entries = [entry.decode(errors="surrogateescape")
                   for entry in recorded.environment_entries()]
        self.assertEqual(sorted(entries), sorted(f"{k}={v}" for k, v in run.env.items()))


def user_scale(self, env, resources, size):
    run, window, shown, _ = self.shown("1280x800", True, env=env, resources=resources)
    self.assertEqual(shown, size)
    self.assert_nothing_started_after_die(run)


# Where the user chose a scale, the window follows it, on gamescope's display too.
add_cases(GamescopeMarks, "window_follows_the_users_scale", [
    ("QT_SCALE_FACTOR_1", {"QT_SCALE_FACTOR": "1"}, None, FORM),
    ("QT_SCALE_FACTOR_2", {"QT_SCALE_FACTOR": "2"}, None, (548, 186)),
    ("QT_SCREEN_SCALE_FACTORS", {"QT_SCREEN_SCALE_FACTORS": "2"}, None, (548, 186)),
    ("QT_ENABLE_HIGHDPI_SCALING_off", {"QT_ENABLE_HIGHDPI_SCALING": "0"}, None, FORM),
    ("Xft_dpi", {}, "Xft.dpi: 192", (548, 186)),
], user_scale)


GROUPS = {
    "gamescope_marks": GamescopeMarks,
}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    return run_group(GROUPS[OPTIONS.group])


if __name__ == "__main__":
    sys.exit(main())

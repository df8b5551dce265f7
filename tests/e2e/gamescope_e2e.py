#!/usr/bin/env python3
"""End-to-end tests of the launcher where gamescope shows it: drawn at the scale that fills the
X screen, sharp, and as before everywhere else.

    gamescope_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP is gamescope_marks: plain Xvfb servers whose root window carries gamescope's marks (its
root properties, set with xprop, and a check window named as its compositor), and servers
without them; or gamescope: the release's gamescope itself, nested on an Xvfb at 1280x800,
compositing on Mesa's lavapipe with the tests' own preload (--shim), whose picture is read off
that Xvfb's root window. Needs python3-xlib (the system's Python) for the check window.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

from Xlib import X, Xatom
from Xlib import display as xdisplay

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (DEFAULT, OPTIONS, WAIT, Display, LauncherTest,  # noqa: E402
                         add_cases, distinct_items, parse_options, poll, preferred_item,
                         resolution_arguments, run_group, start, stop_group)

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


# ---------------------------------------------------------------------------------------------
# gamescope itself


# The Steam Deck's panel, as gamescope's own screen and its output.
DECK = (1280, 800)
# A mode line of the Deck's size at sixty frames a second, as cvt gives it.
PANEL_TIMINGS = ["83.50", "1280", "1352", "1480", "1680", "800", "803", "809", "831", "-hsync",
                 "+vsync"]
# In the form's logical pixels: a point of Demo's frame, on its left edge.
DEMO_EDGE = (108.5, 72)
# Where Debian installs games, gamescope among them; it is on users' PATH, not on root's.
GAMES = "/usr/games"
# Run by gamescope once its X display is up: it tells the display in a file that appears whole,
# and keeps gamescope running.
TELL = 'printf "%s\\n" "$DISPLAY" >"$1.new" && mv "$1.new" "$1" && exec sleep 100000'


def gamescope_program():
    return shutil.which("gamescope", path=os.pathsep.join([os.environ.get("PATH", ""), GAMES]))


def in_release(package):
    """Whether apt can install the package on this machine's release."""
    policy = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True,
                            timeout=WAIT).stdout
    found = re.search(r"Candidate: (\S+)", policy)
    return found is not None and found.group(1) != "(none)"


def lavapipe_icds():
    """Mesa's lavapipe, as the Vulkan loader finds its drivers."""
    found = []
    for directory in ("/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"):
        found += sorted(glob.glob(os.path.join(directory, "lvp_icd*.json")))
    return found


def grey_line(image, x, y, width, height):
    """The grey values of a one pixel wide or high line of an image, in order."""
    text = subprocess.run(["convert", image, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-colorspace", "gray", "-depth", "8", "txt:-"],
                          capture_output=True, text=True, check=True, timeout=WAIT).stdout
    points = sorted((int(m.group(2)), int(m.group(1)), int(m.group(3))) for m in
                    re.finditer(r"^(\d+),(\d+): \(\s*(\d+)", text, re.M))
    return [value for _, _, value in points]


def lit_span(values):
    """The first and last index of what is not black, or None."""
    lit = [i for i, value in enumerate(values) if value > 0]
    return (lit[0], lit[-1]) if lit else None


def shown_rectangle(picture, size):
    """Where gamescope shows the window on its output (x, y, width, height), read off the output:
    the lit part of its middle row and of its middle column. None while it shows nothing."""
    width, height = size
    across = lit_span(grey_line(picture, 0, height // 2, width, 1))
    down = lit_span(grey_line(picture, width // 2, 0, 1, height))
    if across is None or down is None:
        return None
    return across[0], down[0], across[1] - across[0] + 1, down[1] - down[0] + 1


def differing_pixels(picture, rectangle, window_picture):
    """How many pixels of the output's picture within the rectangle differ from the window's."""
    x, y, width, height = rectangle
    crop = subprocess.run(["convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "png:-"], capture_output=True, check=True, timeout=WAIT).stdout
    result = subprocess.run(["compare", "-metric", "AE", "png:-", window_picture, "null:"],
                            input=crop, capture_output=True, timeout=WAIT)
    counted = re.match(rb"\s*(\d+)", result.stderr)
    return int(counted.group(1)) if counted else None


class Gamescope(LauncherTest):
    """Each case in a gamescope of its own, nested on an Xvfb of the Deck's size."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = gamescope_program()
        if cls.program is None:
            if in_release("gamescope"):
                raise AssertionError("this release has gamescope, but it is not installed "
                                     "(bash tools/test.sh installs it)")
            raise unittest.SkipTest("this release has no gamescope package")

    def setUp(self):
        self.assertTrue(os.path.isfile(OPTIONS.shim),
                        "the tests' preload for gamescope was not built (the Vulkan, libdrm "
                        "and wlroots headers: libvulkan-dev, libdrm-dev, libwlroots-dev)")
        icds = lavapipe_icds()
        self.assertTrue(icds, "Mesa's lavapipe is not installed (mesa-vulkan-drivers)")
        self.output = self.start_xvfb("x".join(map(str, DECK)))
        # A mode with a refresh rate, as a panel has: gamescope divides by the rate of the
        # screen it is nested on whenever it reads it again, and Xvfb's own mode has none.
        name = "deck_60"
        output = re.search(r"^(\S+) connected", self.output.run("xrandr"), re.M).group(1)
        self.output.run("xrandr", "--newmode", name, *PANEL_TIMINGS)
        self.output.run("xrandr", "--addmode", output, name)
        self.output.run("xrandr", "--output", output, "--mode", name)
        scratch = self.case_dir("gamescope")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        told = os.path.join(scratch, "display")
        self.log = os.path.join(OPTIONS.artifacts, f"gamescope-{self._testMethodName}.log")
        size = [str(DECK[0]), str(DECK[1])]
        with open(self.log, "wb") as log:
            process = start([self.program, "-w", size[0], "-h", size[1], "-W", size[0],
                             "-H", size[1], "-r", "60", "--", "sh", "-c", TELL, "sh", told],
                            before_exec=os.setsid, stdout=log, stderr=subprocess.STDOUT,
                            env=self.output.env(XDG_RUNTIME_DIR=runtime, LD_PRELOAD=OPTIONS.shim,
                                                VK_ICD_FILENAMES=icds[0]))
        self.addCleanup(stop_group, process)

        def told_display():
            if process.poll() is not None:
                with open(self.log, errors="replace") as log:
                    raise AssertionError(f"gamescope ended ({process.returncode}):\n"
                                         f"{log.read()[-3000:]}")
            if not os.path.exists(told):
                return None
            with open(told) as file:
                return file.read().strip()
        self.display = Display(poll(told_display, "gamescope's X display"))
        self.display.settle_keyboard()

    def focused(self, run):
        """Waits until gamescope has given the launcher's window the keyboard focus and the
        toolkit has taken it: Demo, the first focus, is drawn in the style's highlight colour.
        Keys pressed before would be lost. Returns the window."""
        window = run.find()
        picture = os.path.join(self.case_dir("focus"), "window.png")

        def highlighted():
            self.display.screenshot(window, picture)
            scale = self.display.geometry(window)[2] / FORM[0]
            x, y = (round(v * scale) for v in DEMO_EDGE)
            text = subprocess.run(["convert", picture, "-crop", f"1x1+{x}+{y}", "-depth", "8",
                                   "txt:-"], capture_output=True, text=True, check=True,
                                  timeout=WAIT).stdout
            red, green, blue = map(int, re.search(r"\((\d+),(\d+),(\d+)", text).groups())
            return blue - red > 40
        poll(highlighted, "the window to take the keyboard focus", interval=0.1)
        return window

    def shown(self, name):
        """The output's picture, as gamescope shows it on the Xvfb's root window."""
        path = os.path.join(OPTIONS.artifacts, name)
        self.output.screenshot("root", path)
        return path

    def assert_shown_as_drawn(self, window):
        """gamescope shows the window on its output as the window's own pixels are, unscaled:
        waits until the output shows the window's latest picture."""
        size = self.display.geometry(window)[2:]
        own = os.path.join(OPTIONS.artifacts, "gamescope-window.png")
        seen = []

        def same():
            self.display.screenshot(window, own)
            picture = self.shown("gamescope-shown.png")
            rectangle = shown_rectangle(picture, DECK)
            differing = (None if rectangle is None or rectangle[2:] != size
                         else differing_pixels(picture, rectangle, own))
            seen[:] = [rectangle, differing]
            return differing == 0
        try:
            poll(same, "gamescope to show the window as it is drawn", interval=0.2)
        except AssertionError:
            self.fail(f"the window is {size}; gamescope shows {seen[0]} with {seen[1]} pixels "
                      f"other than the window's: {own}, {self.shown('gamescope-shown.png')}")

    def test_window_is_the_screens_width_and_shown_as_drawn(self):
        run = self.launch(env=self.display.env())
        window = self.focused(run)
        self.assertEqual(self.display.geometry(window)[2:], (DECK[0], round(FORM[1] * DECK[0] /
                                                                            FORM[0])))
        self.assert_shown_as_drawn(window)
        print(f"\n  window {self.display.geometry(window)[2:]}, shown as drawn: "
              f"{os.path.join(OPTIONS.artifacts, 'gamescope-shown.png')}")
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)

    def test_demo_gets_its_options_and_the_environment_as_given(self):
        run = self.launch(env=self.display.env())
        self.focused(run)
        self.display.keys("Return")
        items = distinct_items(self.display.primary_output_sizes())
        self.assert_demo(run, resolution_arguments(preferred_item(items)) + ["-v"])
        recorded = run.demo()
        entries = [entry.decode(errors="surrogateescape")
                   for entry in recorded.environment_entries()]
        self.assertEqual(sorted(entries), sorted(f"{k}={v}" for k, v in run.env.items()))

    def test_window_keeps_the_users_own_scale(self):
        run = self.launch(env=self.display.env(QT_SCALE_FACTOR="1"))
        window = self.focused(run)
        self.assertEqual(self.display.geometry(window)[2:], FORM)

        def stretched():
            return shown_rectangle(self.shown("gamescope-users-scale.png"), DECK)
        # gamescope stretches it over its output, as before.
        rectangle = poll(stretched, "gamescope to show the window", interval=0.2)
        self.assertGreater(rectangle[2], 4 * FORM[0], rectangle)
        print(f"\n  window {FORM}, shown stretched to {rectangle[2:]}: "
              f"{os.path.join(OPTIONS.artifacts, 'gamescope-users-scale.png')}")
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)


GROUPS = {
    "gamescope_marks": GamescopeMarks,
    "gamescope": Gamescope,
}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS, paths=("shim",))
    return run_group(GROUPS[OPTIONS.group])


if __name__ == "__main__":
    sys.exit(main())

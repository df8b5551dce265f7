#!/usr/bin/env python3
"""End-to-end tests of the launcher where gamescope shows it: drawn at the scale that fills the
X screen, sharp, and as before everywhere else.

    gamescope_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP is gamescope_marks: plain Xvfb servers whose root window carries gamescope's marks (its
root properties, set with xprop, and a check window named as its compositor), and servers
without them; or gamescope: the release's gamescope itself, nested on an Xvfb of its output's
size (the Deck's panel, a television, a television with a smaller X screen), compositing on
Mesa's lavapipe with the tests' own preload (--shim), whose picture is read off that Xvfb's root
window. Needs python3-xlib (the system's Python) for the check window.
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
                         add_cases, distinct_items, parse_options, place_launcher, poll,
                         preferred_item, resolution_arguments, run_group, start, stop_group)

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


# gamescope's outputs: the Steam Deck's panel and a television.
DECK = (1280, 800)
TELEVISION = (1920, 1080)
OUTPUTS = [
    # name, gamescope's output, the X screen it gives its Xwayland (None: its own choice)
    ("1280x800", DECK, DECK),
    ("1920x1080", TELEVISION, None),
    ("1280x720_on_1920x1080", TELEVISION, (1280, 720)),
]
# The controls in the form's logical pixels (x, y, width, height), as laid out.
RESOLUTIONS_BOX = (8, 24, 105, 21)
SWITCHES = [("VSync", (128, 8, 161, 17)), ("Windowed", (128, 23, 161, 17)),
            ("Silent", (128, 38, 161, 17))]
DEMO_BUTTON = (108, 60, 75, 25)
DIE_BUTTON = (189, 60, 75, 25)
# Where a switch's mark lies in it, in logical pixels: the switches overlap, their marks do not.
MARK = (6.5, 8.5)
# Where the box's arrow lies in it: the box takes text, and its list opens from the arrow.
ARROW = (RESOLUTIONS_BOX[2] - 8, RESOLUTIONS_BOX[3] / 2)
# In the form's logical pixels: a point of Demo's frame and of Die's, on their left edges.
DEMO_EDGE = (108.5, 72)
DIE_EDGE = (189.5, 72)
# The widest edge of a glyph's stem on the output, as stem_edge_width measures it, that is still
# crisp, as a glyph drawn on the output's own pixels is.
SHARP_EDGE = 1.8
FIRST_FRAME_STARTS = 10
# A frame held back stays on the output for as long as nothing draws again: a few starts show
# one, each waited on for a while.
HELD_BACK_STARTS = 5
HELD_BACK_WAIT = 3.0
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


def mode_line(size):
    """The timings of a mode of that size at sixty frames a second, as gtf gives them."""
    text = subprocess.run(["gtf", str(size[0]), str(size[1]), "60"], capture_output=True,
                          text=True, check=True, timeout=WAIT).stdout
    return re.search(r'Modeline\s+"[^"]*"\s+(.*)', text).group(1).split()


def grey_line(image, x, y, width, height):
    """The grey values of a one pixel wide or high line of an image, in order."""
    text = subprocess.run(["convert", image, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-colorspace", "gray", "-depth", "8", "txt:-"],
                          capture_output=True, text=True, check=True, timeout=WAIT).stdout
    points = sorted((int(m.group(2)), int(m.group(1)), int(m.group(3))) for m in
                    re.finditer(r"^(\d+),(\d+): \(\s*(\d+)", text, re.M))
    return [value for _, _, value in points]


def pixel(image, x, y):
    """The (red, green, blue) of one pixel of an image."""
    text = subprocess.run(["convert", image, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                          capture_output=True, text=True, check=True, timeout=WAIT).stdout
    return tuple(map(int, re.search(r"\((\d+),(\d+),(\d+)", text).groups()))


def highlighted(image, x, y):
    """Whether the pixel is in the style's highlight colour, which marks the focus."""
    red, _, blue = pixel(image, x, y)
    return blue - red > 40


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


def differing_pixels(picture, rectangle, window_picture, scaled=False):
    """How many pixels of the output's picture within the rectangle differ from the window's;
    scaled, where gamescope stretches the window: brought back to the window's size, how many
    differ by more than filtering makes them."""
    x, y, width, height = rectangle
    size = subprocess.run(["identify", "-format", "%wx%h!", window_picture], capture_output=True,
                          text=True, check=True, timeout=WAIT).stdout
    crop = subprocess.run(["convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           *(["-resize", size] if scaled else []), "png:-"],
                          capture_output=True, check=True, timeout=WAIT).stdout
    result = subprocess.run(["compare", *(["-fuzz", "45%"] if scaled else []), "-metric", "AE",
                             "png:-", window_picture, "null:"],
                            input=crop, capture_output=True, timeout=WAIT)
    counted = re.match(rb"\s*(\d+)", result.stderr)
    return int(counted.group(1)) if counted else None


def stem_edge_width(picture, rectangle):
    """The 10-90 % width in px of the left edge of the first glyph's stem on the middle row of
    Demo's button, as the picture shows the window in the rectangle."""
    x0, y0, width, _ = rectangle
    scale = width / FORM[0]
    left = round(x0 + (DEMO_BUTTON[0] + 4) * scale)
    right = round(x0 + (DEMO_BUTTON[0] + DEMO_BUTTON[2] / 2) * scale)
    values = grey_line(picture, left, round(y0 + (DEMO_BUTTON[1] + DEMO_BUTTON[3] / 2) * scale),
                       right - left, 1)
    background = values[0]
    middle = next(i for i, v in enumerate(values) if v < (background + min(values)) / 2)
    # The stem's own darkest, where its edge ends: a blurred stem never reaches the ink's.
    bottom = middle
    while bottom + 1 < len(values) and values[bottom + 1] <= values[bottom]:
        bottom += 1
    ink = values[bottom]
    high = background - 0.1 * (background - ink)
    low = background - 0.9 * (background - ink)
    start = max(i for i in range(middle + 1) if values[i] >= high)
    end = next(i for i in range(middle, len(values)) if values[i] <= low)

    def crossing(i, level):
        return i + (values[i] - level) / (values[i] - values[i + 1])
    return crossing(end - 1, low) - crossing(start, high)


def text_edge_widths(picture, rectangle):
    """The 10-90 % widths in px of the edges where text begins, along every row of the rectangle:
    each step from the background down to ink within a few pixels."""
    x, y, width, height = rectangle
    text = subprocess.run(["convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-colorspace", "gray", "-depth", "8", "txt:-"],
                          capture_output=True, text=True, check=True, timeout=WAIT).stdout
    rows = {}
    for m in re.finditer(r"^(\d+),(\d+): \(\s*(\d+)", text, re.M):
        rows.setdefault(int(m.group(2)), {})[int(m.group(1))] = int(m.group(3))
    widths = []
    for row in rows.values():
        values = [row[i] for i in sorted(row)]
        i = 0
        while i + 1 < len(values):
            if values[i] >= 200 and values[i + 1] < values[i]:
                end = i + 1
                while end + 1 < len(values) and values[end + 1] < values[end] and end - i < 8:
                    end += 1
                if values[end] <= 60:
                    high = values[i] - 0.1 * (values[i] - values[end])
                    low = values[i] - 0.9 * (values[i] - values[end])
                    span = values[i:end + 1]
                    first = max(k for k in range(len(span)) if span[k] >= high)
                    last = next(k for k in range(len(span)) if span[k] <= low)
                    widths.append(
                        (last - 1 + (span[last - 1] - low) / (span[last - 1] - span[last]))
                        - (first + (span[first] - high) / (span[first] - span[first + 1])))
                i = end
            i += 1
    return widths


class Nested:
    """The release's gamescope, nested on an Xvfb of its output's size and compositing on Mesa's
    lavapipe through the tests' preload; the launcher runs on its X display."""

    def __init__(self, case, output, screen, options, shim_env, name):
        self.size = output
        self.options = options
        self.output = case.start_xvfb("x".join(map(str, output)))
        # A mode with a refresh rate, as a panel has: gamescope divides by the rate of the
        # screen it is nested on whenever it reads it again, and Xvfb's own mode has none.
        mode = f"panel_{output[0]}x{output[1]}_60"
        connected = re.search(r"^(\S+) connected", self.output.run("xrandr"), re.M).group(1)
        self.output.run("xrandr", "--newmode", mode, *mode_line(output))
        self.output.run("xrandr", "--addmode", connected, mode)
        self.output.run("xrandr", "--output", connected, "--mode", mode)
        scratch = os.path.join(case.scratch, name)
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        told = os.path.join(scratch, "display")
        self.log = os.path.join(OPTIONS.artifacts, f"{name}.log")
        sizes = ["-W", str(output[0]), "-H", str(output[1])]
        if screen is not None:
            sizes += ["-w", str(screen[0]), "-h", str(screen[1])]
        with open(self.log, "wb") as log:
            # A session of its own, ended whole with what it started.
            process = start([case.program, *sizes, "-r", "60", *options, "--", "sh", "-c", TELL,
                             "sh", told],
                            before_exec=os.setsid, stdout=log, stderr=subprocess.STDOUT,
                            env=self.output.env(XDG_RUNTIME_DIR=runtime, LD_PRELOAD=OPTIONS.shim,
                                                VK_ICD_FILENAMES=case.icds[0], **shim_env))
        case.addClassCleanup(stop_group, process)
        self.process = process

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

    def shown(self, name):
        """The output's picture, as gamescope shows it on the Xvfb's root window."""
        path = os.path.join(OPTIONS.artifacts, name)
        self.output.screenshot("root", path)
        return path

    def shown_size(self, size):
        """The size gamescope shows a window of that size at: stretched to fit its output, no
        more than --max-scale allows."""
        ratio = min(self.size[0] / size[0], self.size[1] / size[1])
        if "--max-scale" in self.options:
            ratio = min(ratio, float(self.options[self.options.index("--max-scale") + 1]))
        return round(size[0] * ratio), round(size[1] * ratio)

    def wait_dark(self):
        """Waits until the output shows no window: what a case shows is then its own."""
        def dark():
            if self.process.poll() is not None:
                with open(self.log, errors="replace") as log:
                    raise AssertionError(f"gamescope ended ({self.process.returncode}):\n"
                                         f"{log.read()[-3000:]}")
            return shown_rectangle(self.shown("gamescope-between-starts.png"), self.size) is None
        poll(dark, "gamescope to show no window", interval=0.1)


class Gamescope(LauncherTest):
    """The release's gamescope at each output, one per output and options for the group, each
    case with a launcher of its own in it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = gamescope_program()
        if cls.program is None:
            if in_release("gamescope"):
                raise AssertionError("this release has gamescope, but it is not installed "
                                     "(bash tools/test.sh installs it)")
            raise unittest.SkipTest("this release has no gamescope package")
        cls.icds = lavapipe_icds()
        cls.gamescopes = {}

    def setUp(self):
        self.assertTrue(os.path.isfile(OPTIONS.shim),
                        "the tests' preload for gamescope was not built (the Vulkan, libdrm "
                        "and wlroots headers: libvulkan-dev, libdrm-dev, libwlroots-dev)")
        self.assertTrue(self.icds, "Mesa's lavapipe is not installed (mesa-vulkan-drivers)")

    def gamescope(self, output=DECK, screen=DECK, options=(), shim_env=None):
        """The group's gamescope with that output, X screen and options, started at first use;
        self.display becomes its X display."""
        key = (output, screen, tuple(options), tuple(sorted((shim_env or {}).items())))
        cls = type(self)
        if key not in cls.gamescopes:
            name = f"gamescope-{len(cls.gamescopes) + 1}-{output[0]}x{output[1]}"
            cls.gamescopes[key] = Nested(cls, output, screen, tuple(options), shim_env or {}, name)
        nested = cls.gamescopes[key]
        self.display = nested.display
        return nested

    def start_in(self, nested, executable=None, **env):
        """Starts the launcher on gamescope's X display once the output shows no window."""
        nested.wait_dark()
        return self.launch(executable, display=nested.display, env=nested.display.env(**env))

    def focused(self, run):
        """Waits until gamescope has given the launcher's window the keyboard focus and the
        toolkit has taken it: Demo, the first focus, is drawn in the style's highlight colour.
        Keys pressed before would be lost. Returns the window."""
        window = run.find()
        picture = os.path.join(self.case_dir("focus"), "window.png")

        def demo_marked():
            run.display.screenshot(window, picture)
            scale = run.display.geometry(window)[2] / FORM[0]
            return highlighted(picture, *(round(v * scale) for v in DEMO_EDGE))
        poll(demo_marked, "the window to take the keyboard focus", interval=0.1)
        return window

    def shows(self, nested, window, name, timeout=WAIT):
        """Waits until the output shows the window's latest picture: its own pixels where
        gamescope shows it unscaled, within filtering where it stretches it. Returns (whether
        it did, the output's picture, and what it showed last: where, and how many pixels
        differed)."""
        size = nested.display.geometry(window)[2:]
        expected = nested.shown_size(size)
        own = os.path.join(OPTIONS.artifacts, f"{name}-own.png")
        picture = os.path.join(OPTIONS.artifacts, f"{name}.png")
        seen = [None, None]

        def same():
            nested.display.screenshot(window, own)
            nested.shown(f"{name}.png")
            rectangle = shown_rectangle(picture, nested.size)
            differing = None
            if expected == size and rectangle is not None and rectangle[2:] == size:
                differing = differing_pixels(picture, rectangle, own)
            elif (expected != size and rectangle is not None and
                  all(abs(a - b) <= 2 for a, b in zip(rectangle[2:], expected))):
                differing = differing_pixels(picture, rectangle, own, scaled=True)
                # Filtering leaves a few pixels apart; a frame drawn since, many more.
                if differing is not None and differing <= size[0] * size[1] // 200:
                    differing = 0
            seen[:] = [rectangle, differing]
            return differing == 0
        try:
            poll(same, "gamescope to show the window as it is drawn", timeout=timeout,
                 interval=0.2)
        except AssertionError:
            return False, picture, seen
        return True, picture, seen

    def assert_shows(self, nested, window, name):
        """The output shows the window's latest picture; returns the picture and where."""
        shown, picture, seen = self.shows(nested, window, name)
        if not shown:
            self.fail(f"the window is {nested.display.geometry(window)[2:]}, to be shown at "
                      f"{nested.shown_size(nested.display.geometry(window)[2:])}; gamescope shows "
                      f"{seen[0]} with {seen[1]} pixels other than the window's: {picture}")
        return picture, seen[0]

    def tap(self, window, scale, rectangle, at=None):
        """A touch on a control, as gamescope hands it to its X screen: a click of the pointer
        at the control's centre (or at a point of it, in logical pixels)."""
        x, y, width, height = rectangle
        dx, dy = at or (width / 2, height / 2)
        self.display.xdotool("mousemove", "--window", str(window), str(round(scale * (x + dx))),
                             str(round(scale * (y + dy))), "click", "1")

    def open_list(self, run, window):
        """Waits for the box's open list; returns its window."""
        def popup():
            found = self.display.run("xdotool", "search", "--all", "--onlyvisible", "--pid",
                                     str(run.process.pid), "--name", "", check=False).split()
            return next((int(w) for w in found if int(w) != window), None)
        return poll(popup, "the open list")

    def held_back(self, snapshots):
        """How many of a few starts at the Deck's size gamescope showed a frame other than the
        window's latest: the first, or the one drawn for the focus on Die."""
        nested = self.gamescope(shim_env=None if snapshots else {"QUIBREL_SHIM_NO_SNAPSHOT": "1"})
        name = "gamescope-snapshots-" + ("on" if snapshots else "off")
        # With the snapshots the latest frame comes as fast as ever; without, a frame held back
        # never does.
        timeout = WAIT if snapshots else HELD_BACK_WAIT
        count = 0
        for _ in range(HELD_BACK_STARTS):
            run = self.start_in(nested)
            window = self.focused(run)
            shown = self.shows(nested, window, name, timeout)[0]
            if shown:
                # The focus on Die: a frame drawn into a buffer that was committed before.
                own = os.path.join(OPTIONS.artifacts, f"{name}-own.png")
                before = os.path.join(self.case_dir("before"), "window.png")
                shutil.copyfile(own, before)
                self.display.keys("Tab")

                def redrawn():
                    self.display.screenshot(window, own)
                    return differing_pixels(own, (0, 0, *self.display.geometry(window)[2:]), before)
                poll(redrawn, "the window to draw the focus on Die", interval=0.1)
                shown = self.shows(nested, window, name, timeout)[0]
            count += not shown
            run.kill()
        return count

    def test_a_frame_held_back_is_seen_only_without_the_snapshots(self):
        held = {snapshots: self.held_back(snapshots) for snapshots in (False, True)}
        print(f"\n  a frame held back: {held[False]} of {HELD_BACK_STARTS} starts without the "
              f"snapshots, {held[True]} of {HELD_BACK_STARTS} with them")
        self.assertGreater(held[False], 0, "without the snapshots gamescope showed every start's "
                                           "latest frame: the tests could not see one held back")
        self.assertEqual(held[True], 0, "with the snapshots gamescope held a frame back")

    def test_demo_gets_its_options_and_the_environment_as_given(self):
        nested = self.gamescope()
        run = self.start_in(nested)
        self.focused(run)
        self.display.keys("Return")
        items = distinct_items(self.display.primary_output_sizes())
        self.assert_demo(run, resolution_arguments(preferred_item(items)) + ["-v"])
        recorded = run.demo()
        self.assertFalse([v for v in SCALE_VARIABLES if v.encode() in recorded.environment()])
        entries = [entry.decode(errors="surrogateescape")
                   for entry in recorded.environment_entries()]
        self.assertEqual(sorted(entries), sorted(f"{k}={v}" for k, v in run.env.items()))

    def test_window_keeps_the_users_own_scale(self):
        nested = self.gamescope()
        run = self.start_in(nested, QT_SCALE_FACTOR="1")
        window = self.focused(run)
        self.assertEqual(self.display.geometry(window)[2:], FORM)
        # gamescope stretches it over its output, as before.
        picture, rectangle = self.assert_shows(nested, window, "gamescope-users-scale")
        self.assertGreater(rectangle[2], 4 * FORM[0], rectangle)
        edge = stem_edge_width(picture, rectangle)
        print(f"\n  at the user's QT_SCALE_FACTOR=1: window {FORM[0]}x{FORM[1]}, shown "
              f"{rectangle[2]}x{rectangle[3]}; the left edge of Demo's D, 10-90 %: {edge:.2f} px: "
              f"{picture}")
        self.assertGreater(edge, SHARP_EDGE, f"Demo's D is sharp, stretched: {picture}")
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)

    def test_max_scale_2_as_shown(self):
        nested = self.gamescope(options=("--max-scale", "2"))
        for env, name in (({}, "filling"), ({"QT_SCALE_FACTOR": "1"}, "users-scale")):
            run = self.start_in(nested, **env)
            window = self.focused(run)
            drawn = self.display.geometry(window)[2:]
            picture, rectangle = self.assert_shows(nested, window, f"gamescope-max-scale-2-{name}")
            print(f"\n  --max-scale 2{' at QT_SCALE_FACTOR=1' if env else ''}: window drawn "
                  f"{drawn[0]}x{drawn[1]}, shown {rectangle[2]}x{rectangle[3]} at {rectangle[:2]}: "
                  f"{picture}")
            self.display.keys("Tab", "Return")
            self.assert_nothing_started(run)

    def test_window_focus_and_open_list_as_shown(self):
        nested = self.gamescope()
        run = self.start_in(nested)
        window = self.focused(run)
        scale = self.display.geometry(window)[2] / FORM[0]
        window_picture, rectangle = self.assert_shows(nested, window, "gamescope-window")
        # Tab moves the focus to Die, and its mark with it.
        self.display.keys("Tab")
        focus_picture, rectangle = self.assert_shows(nested, window, "gamescope-focus-on-die")
        ratio = rectangle[2] / self.display.geometry(window)[2]

        def on_output(point):
            return tuple(round(r + v * scale * ratio) for r, v in zip(rectangle[:2], point))
        self.assertTrue(highlighted(focus_picture, *on_output(DIE_EDGE)), focus_picture)
        self.assertFalse(highlighted(focus_picture, *on_output(DEMO_EDGE)), focus_picture)
        # Tab order wraps from Die to the box.
        self.display.keys("Tab", "alt+Down")
        popup = self.open_list(run, window)
        own = os.path.join(OPTIONS.artifacts, "gamescope-open-list-own.png")
        list_picture = os.path.join(OPTIONS.artifacts, "gamescope-open-list.png")
        x, y, width, height = self.display.geometry(popup)
        where = (*on_output((x / scale, y / scale)), round(width * ratio), round(height * ratio))

        def list_shown():
            self.display.screenshot(popup, own)
            nested.shown("gamescope-open-list.png")
            return differing_pixels(list_picture, where, own, scaled=ratio != 1) == 0
        poll(list_shown, "gamescope to show the open list as it is drawn", interval=0.2)
        print(f"\n  shown: the window {window_picture}, the focus on Die {focus_picture}, the open "
              f"list at {where} {list_picture}")
        self.display.keys("Escape", "shift+Tab", "Return")
        self.assert_nothing_started(run)

    def test_error_box_shown_legible_and_dismissed_by_the_keyboard(self):
        nested = self.gamescope()
        # A copy of the launcher with no demo beside it.
        bare = place_launcher(self.case_dir("no-demo"))
        run = self.start_in(nested, bare)
        self.focused(run)
        self.display.keys("Return")
        box = run.find("Error")
        picture, rectangle = self.assert_shows(nested, box, "gamescope-error-box")
        drawn = self.display.geometry(box)[2:]
        x, y, width, height = rectangle
        # Whole on the output, and as big as drawn or bigger.
        self.assertTrue(x >= 0 and y >= 0 and x + width <= nested.size[0] and
                        y + height <= nested.size[1], rectangle)
        self.assertGreaterEqual(width, drawn[0], rectangle)
        edges = sorted(text_edge_widths(picture, rectangle))
        self.assertTrue(edges, f"no text on the box as shown: {picture}")
        median = edges[len(edges) // 2]
        print(f"\n  the error box: drawn {drawn[0]}x{drawn[1]}, shown {width}x{height} at {x},{y} "
              f"on the {nested.size[0]}x{nested.size[1]} output; its text's edges, 10-90 %: median "
              f"{median:.2f} px of {len(edges)}: {picture}")
        self.assertLessEqual(median, SHARP_EDGE, f"the box's text is blurred: {picture}")
        # Dismissed with the keyboard once gamescope has given it the focus.
        poll(lambda: self.display.run("xdotool", "getwindowfocus").strip() == str(box),
             "the box to have the keyboard focus")
        self.display.keys("Return")
        self.assert_nothing_started(run)


def fills_the_screen(self, output, screen):
    nested = self.gamescope(output, screen)
    width, height = self.display.screen_size()
    if screen is not None:
        self.assertEqual((width, height), screen)
    run = self.start_in(nested)
    window = self.focused(run)
    drawn = self.display.geometry(window)[2:]
    # As wide as the X screen, in the form's proportions.
    self.assertEqual(drawn[0], width, drawn)
    self.assertLessEqual(abs(drawn[1] - FORM[1] * drawn[0] / FORM[0]), 1, drawn)
    name = f"gamescope-{output[0]}x{output[1]}-screen-{width}x{height}"
    picture, rectangle = self.assert_shows(nested, window, name)
    if output == (width, height):
        self.assertEqual(rectangle[2:], drawn, "gamescope does not show the window 1:1")
    edge = stem_edge_width(picture, rectangle)
    print(f"\n  output {output[0]}x{output[1]}, X screen {width}x{height}: window "
          f"{drawn[0]}x{drawn[1]}, shown {rectangle[2]}x{rectangle[3]}; the left edge of Demo's "
          f"D, 10-90 %: {edge:.2f} px: {picture}")
    self.assertLessEqual(edge, SHARP_EDGE, f"Demo's D is blurred: {picture}")
    self.display.keys("Tab", "Return")
    self.assert_nothing_started(run)


def first_frame(self, output, screen):
    nested = self.gamescope(output, screen)
    shown, failures = 0, []
    for start_count in range(FIRST_FRAME_STARTS):
        run = self.start_in(nested)
        window = run.find()
        # No key and no pointer: the window's first frames alone.
        ok, picture, seen = self.shows(nested, window, f"gamescope-first-frame-{output[0]}x"
                                                       f"{output[1]}-{start_count + 1}")
        shown += ok
        if not ok:
            failures.append((start_count + 1, *seen, picture))
            run.kill()
            continue
        # Ended as a user ends it.
        self.focused(run)
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)
    width, height = self.display.screen_size()
    print(f"\n  first frame shown without input: {shown} of {FIRST_FRAME_STARTS} starts at "
          f"{output[0]}x{output[1]}, X screen {width}x{height}")
    self.assertEqual(shown, FIRST_FRAME_STARTS,
                     f"not shown as drawn (start, where, pixels apart, picture): {failures}")


def touched(self, output, screen):
    nested = self.gamescope(output, screen)
    run = self.start_in(nested)
    window = self.focused(run)
    scale = self.display.geometry(window)[2] / FORM[0]
    items = distinct_items(self.display.primary_output_sizes())
    chosen = next((item for item in items if item != preferred_item(items)), items[0])
    # A tap on the box's arrow opens its list; a tap on an item takes it and closes the list.
    self.tap(window, scale, RESOLUTIONS_BOX, ARROW)
    popup = self.open_list(run, window)
    x, y, width, height = self.display.geometry(popup)
    slot = height / len(items)
    self.display.xdotool("mousemove", str(x + width // 2),
                         str(round(y + slot * (items.index(chosen) + 0.5))), "click", "1")
    poll(lambda: "IsViewable" not in self.display.run("xwininfo", "-id", str(popup),
                                                      check=False), "the list to close")
    # Each switch changes under a tap: VSync goes off, the other two on.
    for _, switch in SWITCHES:
        self.tap(window, scale, switch, MARK)
    self.tap(window, scale, DEMO_BUTTON)
    self.assert_demo(run, resolution_arguments(chosen) + ["-win", "-s"])

    run = self.start_in(nested)
    window = self.focused(run)
    self.tap(window, scale, DIE_BUTTON)
    self.assert_nothing_started(run)


add_cases(Gamescope, "window_fills_the_screen_sharp_at", OUTPUTS, fills_the_screen)
add_cases(Gamescope, "first_frame_shown_without_input_at", OUTPUTS, first_frame)
add_cases(Gamescope, "each_control_answers_a_touch_at", OUTPUTS, touched)


GROUPS = {
    "gamescope_marks": GamescopeMarks,
    "gamescope": Gamescope,
}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS, paths=("shim",))
    return run_group(GROUPS[OPTIONS.group])


if __name__ == "__main__":
    sys.exit(main())

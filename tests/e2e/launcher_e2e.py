#!/usr/bin/env python3
"""End-to-end tests of the launcher: the built executable on real X servers, used through the
keyboard and the mouse with xdotool as a user would, starting a stand-in demo that records its
arguments, working directory, descriptors and session.

    launcher_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP names one of the groups in GROUPS at the end of this file.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (BUSY_LOOP, DEFAULT, DEMO, LAUNCHER, OPENBOX, OPTIONS,  # noqa: E402
                         SYSTEM_PATH, TITLE, WAIT, Display, LauncherTest, add_cases,
                         assert_centred, bare_env, distinct_items, parse_options, place_demo,
                         place_launcher, poll, preferred_item, resolution_arguments, run_group,
                         start, start_dummy_xorg, start_x_server, stop, stop_pid)


# ---------------------------------------------------------------------------------------------
# Keyboard: focus, tab order, switches, keys that do nothing, arguments, the window itself


class Keyboard(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")

    def keys_then_demo(self, keys, arguments, launcher_args=()):
        run = self.launch(argv=[self.launcher, *launcher_args])
        window = run.show()
        self.assertEqual(self.display.geometry(window)[2:], (274, 93))
        self.display.keys(*keys.split())
        self.assert_demo(run, arguments)

    def test_window_size_hints_and_title(self):
        run = self.launch()
        window = run.show()
        self.assertEqual(self.display.geometry(window)[2:], (274, 93))
        hints = self.display.property(window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 274 by 93", hints)
        self.assertIn("program specified maximum size: 274 by 93", hints)
        for name in ("WM_NAME", "_NET_WM_NAME"):
            self.assertIn(f'= "{TITLE}"', self.display.property(window, name))
        # Motif hints: flags, functions, decorations. Close asked for; minimize and maximize not.
        motif = self.display.property(window, "_MOTIF_WM_HINTS").split("=")[1]
        flags, functions, decorations = (int(v, 16) for v in motif.split(",")[:3])
        self.assertEqual(flags & 3, 3)
        self.assertTrue(functions & 0x20, "close")
        self.assertFalse(functions & (0x01 | 0x08 | 0x10), "no minimize or maximize function")
        self.assertFalse(decorations & (0x01 | 0x20 | 0x40), "no minimize or maximize button")
        self.display.keys("Tab", "Return")  # Die
        self.assert_nothing_started(run)


add_cases(Keyboard, "switches", [
    # name, keys from the start (focus on Demo), demo arguments
    ("enter_right_after_start", "Return", DEFAULT),
    ("space_right_after_start", "space", DEFAULT),
    ("silent", "shift+Tab space Tab Return", ["-w1280", "-h720", "-v", "-s"]),
    ("run_in_window", "shift+Tab shift+Tab space Tab Tab Return",
     ["-w1280", "-h720", "-win", "-v"]),
    ("vsync_off", "Tab Tab Tab space Tab Tab Tab Return", ["-w1280", "-h720"]),
    ("all_on", "shift+Tab space shift+Tab space Tab Tab Return",
     ["-w1280", "-h720", "-win", "-v", "-s"]),
    # Demo, Die, Resolutions, VSync, Run in window, Silent, Demo
    ("tab_order_forward", "Tab Tab Tab space Tab space Tab space Tab Return",
     ["-w1280", "-h720", "-win", "-s"]),
    # Demo, Silent, Run in window, VSync, Resolutions, Die, Demo
    ("tab_order_backward",
     "shift+Tab space shift+Tab space shift+Tab space shift+Tab shift+Tab shift+Tab Return",
     ["-w1280", "-h720", "-win", "-s"]),
], lambda self, keys, arguments: self.keys_then_demo(keys, arguments))

add_cases(Keyboard, "does_nothing", [
    ("escape_in_every_control",
     "Escape Tab Escape Tab Escape Tab Escape Tab Escape Tab Escape Tab Escape Return"),
    ("enter_on_a_switch", "shift+Tab Return shift+Tab Return shift+Tab Return Tab Tab Tab Return"),
    ("enter_in_resolutions", "Tab Tab Return Tab Tab Tab Tab Return"),
], lambda self, keys: self.keys_then_demo(keys, DEFAULT))

add_cases(Keyboard, "arguments_ignored", [
    ("platform_offscreen", ["-platform", "offscreen"]),
    ("toolkit_options", ["-display", ":4242", "-geometry", "640x480+0+0", "-qwindowtitle", "X"]),
    ("demo_like_switches", ["-w640", "-h480", "-win", "-s", "800x600"]),
], lambda self, args: self.keys_then_demo("Return", DEFAULT, launcher_args=args))


# ---------------------------------------------------------------------------------------------
# Typed resolution texts


SHELL_TEXT = "a$(touch pwned)x;`touch pwned`|&<>*?~#'\"\\ %!{}[]$HOME"
NOT_ASCII_TEXT = "größe×1080 x ½"


class Typing(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")
        cls.display.bind_characters(NOT_ASCII_TEXT)

    def type_then_demo(self, text, extra_keys, resolution_args):
        run = self.launch()
        run.show()
        self.display.keys("Tab", "Tab", "ctrl+a")  # Demo, Die, Resolutions; all its text
        if text:
            self.display.type(text)
        else:
            self.display.keys("BackSpace")
        self.display.keys(*extra_keys.split())
        self.display.keys("Tab", "Tab", "Tab", "Tab", "Return")  # to Demo
        self.assert_demo(run, [*resolution_args, "-v"])
        self.assertEqual(sorted(os.listdir(run.cwd)), [], "nothing made in the working directory")

    def test_text_longer_than_32767_characters(self):
        run = self.launch()
        run.show()
        self.display.keys("Tab", "Tab", "ctrl+a")
        self.display.type("a1")
        # Each round selects all, copies and pastes twice: the text doubles, to 2 * 2^14.
        self.display.keys(*["ctrl+a", "ctrl+c", "ctrl+v", "ctrl+v"] * 14, "End")
        self.display.type("xb2")
        self.display.keys("Tab", "Tab", "Tab", "Tab", "Return")
        self.assert_demo(run, ["-w" + "a1" * 2 ** 14, "-hb2", "-v"])


add_cases(Typing, "text", [
    # name, typed text, keys after it, the resulting -w/-h arguments
    ("size", "1024x768", "", ["-w1024", "-h768"]),
    ("blanks_kept", " 640 x 480 ", "", ["-w 640 ", "-h 480 "]),
    ("split_at_first_x", "axbxc", "", ["-wa", "-hbxc"]),
    ("only_x", "x", "", ["-w", "-h"]),
    ("capital_x_does_not_split", "800X600", "", []),
    ("emptied", "", "", []),
    ("shell_characters", SHELL_TEXT, "", ["-wa$(touch pwned)", "-h" + SHELL_TEXT.split("x", 1)[1]]),
    ("not_ascii", NOT_ASCII_TEXT, "", ["-wgröße×1080 ", "-h ½"]),
    ("completed_from_the_list", "12", "", ["-w1280", "-h720"]),
    ("escape_keeps_the_text", "640x480", "Escape", ["-w640", "-h480"]),
], lambda self, text, keys, args: self.type_then_demo(text, keys, args))


# ---------------------------------------------------------------------------------------------
# Where the demo is found, how it is started, and the error when it cannot be


class DemoStart(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")
        cls.bare = place_launcher(os.path.join(cls.scratch, "bare"))  # no demo beside it

    def test_error_box_is_a_modal_child_of_the_window(self):
        run = self.launch(self.bare)
        window = run.show()
        self.display.keys("Return")
        box = run.find("Error")
        self.assertIn(f"window id # {hex(window)}",
                      self.display.property(box, "WM_TRANSIENT_FOR"))
        self.assertIn("_NET_WM_STATE_MODAL", self.display.property(box, "_NET_WM_STATE"))
        self.display.screenshot(box, os.path.join(OPTIONS.artifacts, "error-box.png"))
        self.display.xdotool("windowfocus", "--sync", str(box))
        self.display.keys("Return")  # OK
        self.assert_nothing_started(run)

    def test_demo_runs_on_after_the_launcher_ends(self):
        run = self.launch(env=self.display.env(QT_QPA_PLATFORM="xcb", QUIBREL_STANDIN_LINGER="60"))
        run.show()
        self.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        demo = run.demo().pid
        self.addCleanup(lambda: stop_pid(demo))
        with open(f"/proc/{demo}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        state, parent = fields[0], int(fields[1])
        self.assertIn(state, (b"S", b"R"), "the demo still runs once the launcher has ended")
        self.assertNotEqual(parent, run.process.pid)

    def found(self, how):
        """Starts the launcher as the case says; returns the run and the demo expected to run."""
        case = self.case_dir("where")
        work = os.path.join(case, "work")
        on_path = os.path.join(case, "on path")
        os.makedirs(work)
        if how == "absolute_path_from_elsewhere":
            run, demo = self.launch(cwd=work), self.demo_file
        elif how == "relative_path_from_elsewhere":
            run = self.launch(cwd=work, argv=[os.path.relpath(self.launcher, work)])
            demo = self.demo_file
        elif how == "through_a_symbolic_link":
            link = os.path.join(case, "link")
            os.symlink(self.launcher, link)
            run, demo = self.launch(link, cwd=work), self.demo_file
        elif how == "beside_before_path":
            place_demo(on_path)
            run = self.launch(cwd=work, path=f"{on_path}:{SYSTEM_PATH}")
            demo = self.demo_file
        elif how == "on_path":
            demo = place_demo(on_path)
            run = self.launch(self.bare, cwd=work, path=f"/nonexistent:{on_path}:{SYSTEM_PATH}")
        elif how == "current_directory_when_path_names_it":
            demo = place_demo(work)
            run = self.launch(self.bare, cwd=work, path=f".:{SYSTEM_PATH}")
        else:
            raise ValueError(how)
        return run, demo

    def found_then_started(self, how, keys, arguments):
        run, demo = self.found(how)
        run.show()
        self.display.keys(*keys.split())
        self.assert_demo(run, arguments, exe=demo)

    def not_startable(self, how):
        case = self.case_dir("error")
        work = os.path.join(case, "work")
        os.makedirs(work)
        path = SYSTEM_PATH
        launcher = self.bare
        if how == "not_executable_beside":
            launcher = place_launcher(os.path.join(case, "app"))
            place_demo(os.path.dirname(launcher), mode=0o644)
        elif how == "not_executable_on_path":
            place_demo(os.path.join(case, "bin"), mode=0o644)
            path = f"{case}/bin:{SYSTEM_PATH}"
        elif how == "not_a_program_beside":
            launcher = place_launcher(os.path.join(case, "app"))
            place_demo(os.path.dirname(launcher), content=b"\x7fELF but not really\n")
        elif how == "only_in_current_directory":
            place_demo(work)
        elif how != "missing":
            raise ValueError(how)
        run = self.launch(launcher, cwd=work, path=path)
        run.show()
        self.display.keys("Return")
        box = run.find("Error")
        self.display.xdotool("windowfocus", "--sync", str(box))
        self.display.keys("Return")  # OK
        self.assert_nothing_started(run)


add_cases(DemoStart, "found", [
    # name, how the launcher is started and where the demo is, keys, demo arguments
    ("beside_the_launcher_started_from_elsewhere", "absolute_path_from_elsewhere", "Return",
     DEFAULT),
    ("beside_the_launcher_started_by_relative_path", "relative_path_from_elsewhere",
     "shift+Tab space shift+Tab space Tab Tab Return", ["-w1280", "-h720", "-win", "-v", "-s"]),
    ("beside_the_file_a_symbolic_link_names", "through_a_symbolic_link", "Return", DEFAULT),
    ("beside_the_launcher_before_path", "beside_before_path", "Return", DEFAULT),
    ("on_path", "on_path", "Tab Tab Tab space Tab Tab Tab Return", ["-w1280", "-h720"]),
    ("in_the_current_directory_when_path_names_it", "current_directory_when_path_names_it",
     "Return", DEFAULT),
], lambda self, how, keys, arguments: self.found_then_started(how, keys, arguments))

add_cases(DemoStart, "error_box", [
    ("missing", "missing"),
    ("not_executable_beside", "not_executable_beside"),
    ("not_executable_on_path", "not_executable_on_path"),
    ("not_a_program", "not_a_program_beside"),
    ("only_in_the_current_directory", "only_in_current_directory"),
], lambda self, how: self.not_startable(how))


# ---------------------------------------------------------------------------------------------
# Under a real window manager: ending the launcher, the frame, the screenshot


class WithOpenbox(LauncherTest):
    """An Xvfb with openbox managing its windows."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")
        cls.start_window_manager("openbox", OPENBOX, cls.display.env(),
                                 os.path.join(cls.scratch, "openbox.log"))

    def managed(self, run):
        """Waits until openbox has framed the launcher window and made it the active one."""
        window = run.show(focus=False)
        poll(lambda: f"# {hex(window)}" in self.display.root_property("_NET_ACTIVE_WINDOW"),
             "the launcher window to become active")
        return window

    def assert_frame_centred(self, window):
        assert_centred(self, lambda: self.display.frame_offset_from_centre(window))


class WindowManager(WithOpenbox):
    def test_frame_allows_no_resizing_and_screenshot(self):
        run = self.launch()
        window = self.managed(run)
        self.assertEqual(self.display.geometry(window)[2:], (274, 93))
        actions = self.display.property(window, "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        for action in ("RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"):
            self.assertNotIn(f"_NET_WM_ACTION_{action}", actions)
        path = os.path.join(OPTIONS.artifacts, "launcher.png")
        self.display.screenshot(window, path, frame=True)
        size, colours = subprocess.run(["identify", "-format", "%wx%h %k", path],
                                       capture_output=True, text=True, check=True,
                                       timeout=WAIT).stdout.split()
        extents = self.display.frame_extents(window)
        self.assertEqual(size, f"{274 + extents[0] + extents[1]}x{93 + extents[2] + extents[3]}")
        self.assertGreater(int(colours), 16, "the screenshot shows a drawn window")
        self.display.keys("alt+F4")
        self.assert_nothing_started(run)

    def test_whole_frame_centred_on_the_screen(self):
        run = self.launch()
        window = self.managed(run)
        self.assert_frame_centred(window)
        self.display.keys("alt+F4")
        self.assert_nothing_started(run)

    def set_extents(self, window, extents):
        self.display.run("xprop", "-id", str(window), "-f", "_NET_FRAME_EXTENTS", "32c",
                         "-set", "_NET_FRAME_EXTENTS", ",".join(map(str, extents)))

    def test_frame_reported_twice_is_centred_with_the_last_extents(self):
        """A window manager that reports the frame's extents again once the window is placed
        (here openbox, then a second report with other extents on its behalf)."""
        run = self.launch()
        window = self.managed(run)
        self.assert_frame_centred(window)
        self.set_extents(window, (9, 9, 51, 9))
        poll(lambda: "51" in self.display.property(window, "_NET_FRAME_EXTENTS"),
             "the second extents")
        self.assert_frame_centred(window)
        self.display.keys("alt+F4")
        self.assert_nothing_started(run)

    def test_window_the_user_moved_stays_where_it_was_put(self):
        run = self.launch()
        window = self.managed(run)
        self.assert_frame_centred(window)
        centred = self.display.geometry(window)
        self.display.xdotool("windowmove", "--sync", str(window), "40", "50")
        placed = poll(lambda: (lambda g: g if g != centred else None)(
            self.display.geometry(window)), "the window to move")
        # A frame reported anew after the move does not bring the window back; nor does
        # anything else until the launcher has ended (by Die: every event before it was seen).
        self.set_extents(window, self.display.frame_extents(window))
        seen = self.geometries_until_die(run, window)
        self.assertTrue(all(g == placed for g in seen), f"moved from {placed}: {set(seen)}")

    def ended_by(self, action):
        run = self.launch()
        window = self.managed(run)
        if action == "close_box":
            x, y = self.display.close_box(window)
            self.display.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        elif action.startswith("click "):
            x, y = action.split()[1:]
            self.display.xdotool("mousemove", "--window", str(window), x, y, "click", "1")
        else:
            self.display.keys(*action.split())
        return run

    def test_demo_clicked(self):
        self.assert_demo(self.ended_by("click 145 72"), DEFAULT)


class FrameUnderLoad(WithOpenbox):
    def test_frame_centred_every_time_with_every_core_busy(self):
        hogs = [start([sys.executable, "-c", BUSY_LOOP]) for _ in range(os.cpu_count() or 2)]
        for hog in hogs:
            self.addCleanup(stop, hog)
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                run = self.launch()
                window = self.managed(run)
                self.assert_frame_centred(window)
                self.display.keys("alt+F4")
                self.assert_nothing_started(run)


add_cases(WindowManager, "ends_and_starts_nothing", [
    ("die_by_enter", "Tab Return"),
    ("die_by_space", "Tab space"),
    ("die_clicked", "click 226 72"),
    ("close_box_clicked", "close_box"),
    ("alt_f4", "alt+F4"),
], lambda self, action: self.assert_nothing_started(self.ended_by(action)))


# ---------------------------------------------------------------------------------------------
# Without any display


class NoDisplay(LauncherTest):
    def no_display(self, platform, args):
        env = bare_env(**({"QT_QPA_PLATFORM": platform} if platform else {}))
        run = self.launch(display=Display(None), argv=[self.launcher, *args], env=env)
        self.assert_one_line_failure(run)


add_cases(NoDisplay, "status_1_and_one_line", [
    ("xcb_platform", "xcb", []),
    ("default_platform", None, []),
    ("offscreen_platform_argument", None, ["-platform", "offscreen"]),
], lambda self, platform, args: self.no_display(platform, args))


# ---------------------------------------------------------------------------------------------
# Xorg with the dummy video driver: the mode list through RandR


# The narrow sync ranges admit only a few of the driver's own standard modes (at 85 Hz: 640x350,
# 640x400, 640x480, 720x400 near 38-43 kHz, 1280x960 and 1280x1024 near 86-91 kHz); the
# Modelines add one size at three refresh rates and a portrait size.
MONITOR = """\
    HorizSync 37.0-44.0, 80.0-100.0
    VertRefresh 85.0-85.1
    Modeline "wide-84.5" 101.4 1152 1160 1192 1200 900 950 960 1000
    Modeline "wide-85.0" 102.0 1152 1160 1192 1200 900 950 960 1000
    Modeline "wide-85.5" 102.6 1152 1160 1192 1200 900 950 960 1000
    Modeline "portrait" 72.0 768 776 792 800 1024 1030 1040 1059
"""

# Added at run time, each preferred size: name, size, timings.
RUN_TIME_MODES = [
    ("run-800x600-60", "800x600", "40.000 800 840 968 1056 600 601 605 628 +hsync +vsync"),
    ("run-1024x768-60", "1024x768", "65.000 1024 1048 1184 1344 768 771 777 806 -hsync -vsync"),
    ("run-1024x768-75", "1024x768", "78.750 1024 1040 1136 1312 768 769 772 800 +hsync +vsync"),
    ("run-1920x1080-60", "1920x1080",
     "148.500 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync"),
    ("run-1280x720-60", "1280x720", "74.250 1280 1390 1430 1650 720 725 730 750 +hsync +vsync"),
    ("run-1280x720-50", "1280x720", "74.250 1280 1720 1760 1980 720 725 730 750 +hsync +vsync"),
]


class XorgModes(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        process, name = start_dummy_xorg(cls.scratch, MONITOR)
        cls.processes.append(process)
        cls.display = Display(name)
        lines = cls.display.run("xrandr").splitlines()
        cls.output = next(line.split()[0] for line in lines if " connected primary" in line)
        cls.configured = distinct_items(cls.display.primary_output_sizes())
        cls.own = next(line.split()[0] for line in lines if "*" in line)
        for name, _, timings in RUN_TIME_MODES:
            cls.display.run("xrandr", "--newmode", name, *timings.split())

    def setUp(self):
        self.restore_one_output()

    def restore_one_output(self):
        """The server as every test starts from: the first output alone, showing the server's
        own mode, primary, with every run-time mode added to it."""
        lines = self.display.run("xrandr").splitlines()
        shown = [line.split()[0] for line in lines
                 if re.match(r"\S+ (dis)?connected (primary )?\d+x\d+\+", line)]
        off = [a for name in shown if name != self.output for a in ("--output", name, "--off")]
        self.display.run("xrandr", "--output", self.output, "--mode", self.own, "--pos", "0x0",
                         "--primary", *off)
        for name, _, _ in RUN_TIME_MODES:
            self.add_mode(self.output, name)

    def oracle(self):
        return distinct_items(self.display.primary_output_sizes())

    def enter_right_after_start(self):
        run = self.launch()
        run.show()
        self.display.keys("Return")
        return run

    def test_mode_set_has_what_the_cases_need(self):
        sizes = self.display.primary_output_sizes()
        self.assertTrue(any(sizes.count(s) > 1 for s in sizes), f"a size at several rates: {sizes}")
        self.assertTrue(any(w < h for w, h in sizes), f"a portrait mode: {sizes}")
        own = {"1152x900", "768x1024"} | {size for _, size, _ in RUN_TIME_MODES}
        self.assertGreaterEqual(len(set(self.configured) - own), 2,
                                f"sizes the driver adds itself: {self.configured}")
        self.assertIsNone(preferred_item(self.configured), self.configured)

    def test_list_read_with_the_keyboard(self):
        items = self.oracle()
        read = []
        for downs in range(len(items) + 1):
            run = self.launch()
            run.show()
            # To Resolutions, to its first item, down the list, back to Demo.
            self.display.keys("Tab", "Tab", *["Up"] * len(items), *["Down"] * downs,
                              "Tab", "Tab", "Tab", "Tab", "Return")
            self.assertEqual(run.finish(), 0, run.stderr())
            width, height = (a.decode() for a in run.demo().args[1:3])
            read.append(f"{width[2:]}x{height[2:]}")
        self.assertEqual(read[:-1], items)
        self.assertEqual(read[-1], items[-1], "nothing after the last item")

    def completion(self, typed, arguments):
        run = self.launch()
        run.show()
        self.display.keys("Tab", "Tab", "ctrl+a")
        self.display.type(typed)
        self.display.keys("Tab", "Tab", "Tab", "Tab", "Return")
        self.assert_demo(run, [*arguments, "-v"])

    def test_preferred_mode_and_its_fallbacks(self):
        # Each stage takes away the preferred size of the one before, until none is left.
        stages = [("1280x720", []),
                  ("1920x1080", ["run-1280x720-60", "run-1280x720-50"]),
                  ("1024x768", ["run-1920x1080-60"]),
                  ("800x600", ["run-1024x768-60", "run-1024x768-75"]),
                  (None, ["run-800x600-60"])]
        for expected, removed in stages:
            with self.subTest(preselected=expected or "nothing"):
                for name in removed:
                    self.display.run("xrandr", "--delmode", self.output, name)
                preferred = preferred_item(self.oracle())
                self.assertEqual(preferred, expected, f"the server's modes: {self.oracle()}")
                self.assert_demo(self.enter_right_after_start(),
                                 [*resolution_arguments(preferred), "-v"])

    def test_primary_output_that_shows_nothing_is_passed_over(self):
        # The driver makes 16 outputs; only the first is connected. Setting a mode on another
        # connects it for good, so the second and third here are the first two that no test
        # has connected yet. Each output gets a preferred size of its own, so the preselected
        # one tells whose list was read.
        lines = self.display.run("xrandr").splitlines()
        outputs = [line for line in lines if re.match(r"\S+ (dis)?connected", line)]
        first = outputs[0].split()[0]
        self.assertEqual(first, self.output)
        disconnected = [line.split()[0] for line in outputs[1:]
                        if re.match(r"\S+ disconnected", line)]
        self.assertGreaterEqual(len(disconnected), 2, outputs)
        second, third = disconnected[:2]
        own = self.own
        # The first output's preferred size is 800x600, which no other output has.
        for name, size, _ in RUN_TIME_MODES:
            if size != "800x600":
                self.display.run("xrandr", "--delmode", first, name)
        stages = [
            ("disconnected_primary_without_modes", [["--output", third, "--primary"]],
             first, "800x600"),
            ("disconnected_primary_with_modes", [["--addmode", third, "run-1920x1080-60"]],
             first, "800x600"),
            ("connected_output_driving_a_crtc_before_the_first_connected",
             [["--addmode", second, own], ["--addmode", second, "run-1024x768-60"],
              ["--output", second, "--mode", own, "--right-of", first],
              ["--output", first, "--off"]], second, "1024x768"),
        ]
        for name, commands, chosen, expected in stages:
            with self.subTest(name):
                for command in commands:
                    self.display.run("xrandr", *command)
                items = distinct_items(self.display.primary_output_sizes(chosen))
                self.assertEqual(preferred_item(items), expected, items)
                self.assert_demo(self.enter_right_after_start(),
                                 [*resolution_arguments(expected), "-v"])


    def outputs(self):
        """The first three outputs' names."""
        lines = self.display.run("xrandr").splitlines()
        names = [line.split()[0] for line in lines if re.match(r"\S+ (dis)?connected", line)]
        return names[0], names[1], names[2]

    def output_area(self, output):
        line = next(line for line in self.display.run("xrandr").splitlines()
                    if line.startswith(output + " "))
        w, h, x, y = map(int, re.search(r"(\d+)x(\d+)\+(\d+)\+(\d+)", line).groups())
        return x, y, w, h

    def add_mode(self, output, name, timings=None):
        if timings:
            self.display.run("xrandr", "--newmode", name, *timings.split(), check=False)
        self.display.run("xrandr", "--addmode", output, name, check=False)

    def assert_centred_on(self, window, output):
        x, y, w, h = self.output_area(output)
        gx, gy, gw, gh = self.display.geometry(window)
        self.assertLessEqual(abs((2 * gx + gw) - (2 * x + w)), 2, (output, (gx, gy, gw, gh)))
        self.assertLessEqual(abs((2 * gy + gh) - (2 * y + h)), 2, (output, (gx, gy, gw, gh)))

    def test_window_and_list_on_the_primary_output(self):
        first, second, _ = self.outputs()
        # A size that only the second output has: its list is the one shown when "1152x"
        # completes to it (the first output's list has 1152x900 instead).
        self.add_mode(second, "only-1152x864",
                      "81.62 1152 1216 1336 1520 864 865 868 895 -hsync +vsync")
        mode = ["--output", second, "--mode", "only-1152x864"]
        layouts = [
            ("primary_right", [[*mode, "--right-of", first, "--primary"]], second, "864"),
            ("primary_left", [[*mode, "--left-of", first, "--primary"]], second, "864"),
            ("no_output_at_the_origin",
             [[*mode, "--pos", "0x400", "--primary", "--output", first, "--pos", "1152x0"]],
             second, "864"),
            ("no_primary", [[*mode, "--right-of", first], ["--noprimary"]], first, "900"),
        ]
        for name, commands, chosen, height in layouts:
            with self.subTest(name):
                self.restore_one_output()
                for command in commands:
                    self.display.run("xrandr", *command)
                run = self.launch()
                window = run.show()
                self.assert_centred_on(window, chosen)
                self.display.keys("Tab", "Tab", "ctrl+a")
                self.display.type("1152x")
                self.display.keys("Tab", "Tab", "Tab", "Tab", "Return")
                self.assert_demo(run, ["-w1152", "-h" + height, "-v"])

    def test_screen_shrinking_under_the_window(self):
        first, second, _ = self.outputs()
        self.display.run("xrandr", "--output", first, "--mode", "run-1920x1080-60")
        run = self.launch()
        window = run.show()
        self.assert_centred_on(window, first)
        self.display.run("xrandr", "--output", first, "--mode", "run-1024x768-60")
        self.assertEqual(self.output_area(first), (0, 0, 1024, 768))

        def inside_and_centred():
            x, y, w, h = self.display.geometry(window)
            return (x >= 0 and y >= 0 and x + w <= 1024 and y + h <= 768 and
                    abs(2 * x + w - 1024) <= 2 and abs(2 * y + h - 768) <= 2)
        poll(inside_and_centred, "the window wholly on the smaller screen and centred")
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)

    def test_window_placed_on_another_screen_stays_when_the_primary_shrinks(self):
        first, second, _ = self.outputs()
        self.add_mode(second, "only-1152x864",
                      "81.62 1152 1216 1336 1520 864 865 868 895 -hsync +vsync")
        self.display.run("xrandr", "--output", first, "--mode", "run-1920x1080-60", "--primary",
                         "--output", second, "--mode", "only-1152x864", "--pos", "1920x0")
        run = self.launch()
        window = run.show()
        self.assert_centred_on(window, first)
        self.display.xdotool("windowmove", "--sync", str(window), "2100", "300")
        placed = self.display.geometry(window)
        self.assertEqual(placed[:2], (2100, 300))
        self.display.run("xrandr", "--output", first, "--mode", "run-1024x768-60", "--output",
                         second, "--pos", "1024x0")
        poll(lambda: self.output_area(second)[:2] == (1024, 0), "the second output to move")
        # The second output moved under the window: still wholly on it, the window stays.
        seen = self.geometries_until_die(run, window)
        self.assertTrue(all(g == placed for g in seen), f"moved from {placed}: {set(seen)}")


add_cases(XorgModes, "completion", [
    # name, typed, the resulting -w/-h: the first item in list order that begins with the typed
    # text, letter case ignored, with the typed characters as typed.
    ("first_of_several", "7", ["-w720", "-h400"]),
    ("narrowed", "76", ["-w768", "-h1024"]),
    ("by_height", "1280x1", ["-w1280", "-h1024"]),
    ("typed_capital_kept", "1280X9", []),
    ("no_item", "5x", ["-w5", "-h"]),
], lambda self, typed, arguments: self.completion(typed, arguments))


# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# Hostile conditions at start: closed or broken standard descriptors, a session bus that accepts
# and never answers, paths longer than 4095 bytes, a removed current directory, a lost display


# Accepts connections on a Unix socket ("@name": abstract) and holds them without a word.
SILENT_SOCKET = r"""
import socket, sys
name = sys.argv[1]
server = socket.socket(socket.AF_UNIX)
server.bind("\0" + name[1:] if name.startswith("@") else name)
server.listen(64)
print("listening", flush=True)
held = []
while True:
    held.append(server.accept()[0])
"""

# A silent bus stalled the window for over half a minute; a start that answers shows it in well
# under a second, under the sanitizers in a few.
SILENT_BUS_BOUND = 10.0


def deep_directory(base, depth=45, name="d" * 100):
    """Makes a directory depth levels below base, one step at a time (its path is longer than
    the system takes in one piece); returns it open."""
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    return fd


def copy_into(directory_fd, source, name):
    with open(source, "rb") as file:
        data = file.read()
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o755, dir_fd=directory_fd)
    with os.fdopen(fd, "wb") as file:
        file.write(data)
    return os.stat(name, dir_fd=directory_fd)


def file_id(info):
    return f"{info.st_dev}:{info.st_ino}".encode()


class Hostile(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")

    def closed_descriptors(self, closed, stderr_broken):
        """Starts with some standard descriptors closed or standard error on a pipe nobody reads,
        and a warning from the toolkit at start (no runtime directory): the window shows, the
        demo starts with default signal handling and /dev/null on what the launcher lacked."""
        reader, writer = os.pipe()
        os.close(reader)
        self.addCleanup(os.close, writer)

        def close_them():
            for fd in closed:
                os.close(fd)
        run = self.launch(before_exec=close_them, runtime_dir=False,
                          stderr=writer if stderr_broken else None)
        run.show()
        self.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        record = run.demo()
        stdio = record.stdio()
        for fd in closed:
            self.assertEqual(stdio[fd], "/dev/null", f"descriptor {fd}")
        self.assertEqual(int(record.fields["ignored"]), 0, "the demo ignores no signal")
        self.assertEqual(int(record.fields["blocked"]), 0, "the demo blocks no signal")

    def test_no_display_and_a_broken_standard_error_end_with_status_1(self):
        reader, writer = os.pipe()
        os.close(reader)
        self.addCleanup(os.close, writer)
        run = self.launch(display=Display(None), env=bare_env(), stderr=writer)
        self.assertEqual(run.finish(), 1)

    def hold_connections(self, name):
        process = start([sys.executable, "-c", SILENT_SOCKET, name], stdout=subprocess.PIPE)
        self.addCleanup(stop, process)
        ready = select.select([process.stdout], [], [], WAIT)[0]
        self.assertTrue(ready and process.stdout.readline() == b"listening\n", "socket ready")

    def silent_session_bus(self, kind):
        case = self.case_dir("bus")
        runtime = os.path.join(case, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = self.display.env(QT_QPA_PLATFORM="xcb")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if kind == "path":
            name = os.path.join(case, "bus")
            env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={name}"
        elif kind == "abstract":
            name = f"@quibrel-e2e-{os.getpid()}-{type(self).case_count}"
            env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:abstract={name[1:]},guid=0123456789abcdef"
        else:
            name = os.path.join(runtime, "bus")
        self.hold_connections(name)
        began = time.monotonic()
        run = self.launch(env=env, runtime_dir=runtime)
        run.show()
        shown = time.monotonic() - began
        self.assertLess(shown, SILENT_BUS_BOUND, "the window waited for the silent bus")
        self.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        given = {k.encode(): v.encode() for k, v in run.env.items()}
        self.assertEqual(run.demo().environment(), given,
                         "the demo gets the environment the launcher was given")

    def test_no_session_bus_leaves_no_bus_behind(self):
        """Without a session bus address and without a bus in the runtime directory, the D-Bus
        library would autolaunch one (dbus-launch and a dbus-daemon) for the toolkit, which
        outlives the launcher; a compositor that waits for all it started then never ends."""
        if not shutil.which("dbus-launch"):
            self.skipTest("needs dbus-launch (dbus-x11), which the D-Bus library autolaunches")
        env = self.display.env(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        run = self.launch(env=env)
        run.show()
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)
        # Whatever the launcher started carries its environment, and with it this run's record.
        marker = f"QUIBREL_STANDIN_RECORD={run.record}".encode()
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    if marker not in environ.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/comm") as comm:
                    left.append(f"{pid} {comm.read().strip()}")
            except OSError:
                continue
        for entry in left:
            stop_pid(int(entry.split()[0]))
        self.assertEqual(left, [], "processes of the launcher's that outlived it")

    def test_accessible_when_the_session_bus_answers(self):
        """The check of the bus leaves a bus that answers to the toolkit: the window is found
        through the accessibility bus that it leads to."""
        atspi = "/usr/bin/python3"
        probe = subprocess.run([atspi, "-c", "import pyatspi"], capture_output=True)
        if probe.returncode != 0 or not shutil.which("dbus-daemon"):
            self.skipTest("needs dbus-daemon and python3-pyatspi")
        reader, writer = os.pipe()
        case = self.case_dir("bus")
        # The accessibility bus it starts puts its socket in the runtime directory (else in
        # one fixed place per user): one of its own, beside any other test's.
        runtime = os.path.join(case, "runtime")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(case, "dbus.log"), "wb") as log:
            bus = start(["dbus-daemon", "--session", "--nofork", f"--print-address={writer}"],
                        pass_fds=(writer,), stdout=log, stderr=subprocess.STDOUT,
                        env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
        os.close(writer)
        self.addCleanup(stop, bus)
        with os.fdopen(reader, "rb") as addresses:
            self.assertTrue(select.select([addresses], [], [], WAIT)[0], "the bus started")
            address = addresses.readline().decode().strip()
        env = self.display.env(QT_QPA_PLATFORM="xcb", DBUS_SESSION_BUS_ADDRESS=address,
                               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        run = self.launch(env=env)
        run.show()
        listing = ("import pyatspi\n"
                   "for app in pyatspi.Registry.getDesktop(0):\n"
                   "    print(app.name, '|'.join(child.name for child in app))\n")

        seen = []

        def listed():
            result = subprocess.run([atspi, "-c", listing], env=self.display.env(
                DBUS_SESSION_BUS_ADDRESS=address), capture_output=True, timeout=WAIT)
            seen[:] = result.stdout.decode(errors="replace").splitlines()
            return f"{LAUNCHER} {TITLE}" in seen
        try:
            poll(listed, "the window in the accessibility tree", interval=0.2)
        except AssertionError as error:
            raise AssertionError(f"{error}; listed: {seen}") from None
        self.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        self.assertEqual(run.demo().environment()[b"DBUS_SESSION_BUS_ADDRESS"], address.encode())

    def test_paths_longer_than_4095_bytes(self):
        case = self.case_dir("long")
        deep = deep_directory(case)
        self.addCleanup(os.close, deep)
        copy_into(deep, self.launcher, LAUNCHER)
        demo = copy_into(deep, OPTIONS.demo, DEMO)
        work = os.stat(".", dir_fd=deep)
        for how, argv, expected in [
                ("launcher_and_demo_in_it_started_by_relative_path", ["./" + LAUNCHER], demo),
                ("only_the_current_directory", [self.launcher], os.stat(self.demo_file))]:
            with self.subTest(how):
                run = self.launch(cwd=deep, argv=argv)
                run.show()
                self.display.keys("Return")
                self.assertEqual(run.finish(), 0, run.stderr())
                record = run.demo()
                self.assertEqual(record.fields["exe_id"], file_id(expected))
                self.assertEqual(record.fields["cwd_id"], file_id(work))

    def test_removed_current_directory_refuses_the_start(self):
        work = os.path.join(self.case_dir("removed"), "work")
        os.makedirs(work)
        run = self.launch(cwd=work)
        run.show()
        os.rmdir(work)
        self.display.keys("Return")
        box = run.find("Error")
        self.display.xdotool("windowfocus", "--sync", str(box))
        self.display.keys("Return")  # OK
        self.assert_nothing_started(run)

    def lost_display(self, error_box):
        """The X server dies under the open window, or under the error box of a demo that could
        not start: status 1 and the toolkit's message."""
        process, name = start_x_server(
            ["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24"],
            os.path.join(self.case_dir("lost"), "xvfb.log"))
        self.addCleanup(stop, process)
        display = Display(name)
        # Older toolkits end the process from their event reader, with fontconfig's caches still
        # held: in the sanitizer build, leaks are not looked for on that way out.
        env = display.env(QT_QPA_PLATFORM="xcb", ASAN_OPTIONS=os.environ.get(
            "ASAN_OPTIONS", "") + ":detect_leaks=0")
        # Without a demo beside it or on PATH, Demo brings up the error box.
        launcher = place_launcher(self.case_dir("no-demo")) if error_box else self.launcher
        run = self.launch(launcher, display=display, env=env, path=self.case_dir("empty-bin"))
        window = run.find()
        if error_box:
            display.xdotool("windowfocus", "--sync", str(window))
            display.keys("Return")
            run.find("Error")
        stop(process)
        # Newer toolkits end the event loop rather than the process, also from inside the box's
        # own loop: the status is the launcher's to give.
        self.assertEqual(run.finish(), 1, run.stderr())
        # The toolkit words it as its event reader or its request path finds the break.
        self.assertRegex(run.stderr(),
                         r"The X11 connection broke( \(error \d+\)|: .+ \(code \d+\))")
        self.assertFalse(run.demo_started(), "a demo was started")


add_cases(Hostile, "lost_display_ends_with_status_1_and_the_toolkits_message", [
    # name, whether the error box is open when the display goes
    ("under_the_window", False),
    ("under_the_error_box", True),
], lambda self, error_box: self.lost_display(error_box))

add_cases(Hostile, "standard_descriptors", [
    # name, descriptors closed, standard error on a pipe without reader
    ("standard_error_closed", (2,), False),
    ("all_three_closed", (0, 1, 2), False),
    ("standard_error_without_reader", (), True),
], lambda self, closed, broken: self.closed_descriptors(closed, broken))

add_cases(Hostile, "silent_session_bus_neither_delays_the_window_nor_reaches_the_demo", [
    ("socket_path", "path"),
    ("abstract_socket", "abstract"),
    ("runtime_directory_bus", "runtime_dir"),
], lambda self, kind: self.silent_session_bus(kind))


GROUPS = {
    "keyboard": Keyboard,
    "typing": Typing,
    "demo_start": DemoStart,
    "window_manager": WindowManager,
    "frame_under_load": FrameUnderLoad,
    "no_display": NoDisplay,
    "xorg_modes": XorgModes,
    "hostile": Hostile,
}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    root_only = OPTIONS.group == "xorg_modes" and os.geteuid() != 0
    return run_group(GROUPS[OPTIONS.group], "Xorg with the dummy video driver runs as root only"
                     if root_only else None)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of the launcher on the desktops people run: weston with and without
Xwayland, a screen reader's view through AT-SPI, a HiDPI X screen, the desktop's start-up
notification, and the one line when no window can open.

    desktop_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

Groups that need a private /tmp (weston picks its X display number from the lock files there)
run themselves again inside a mount namespace of their own, which needs root; groups that read
the accessibility tree run themselves again under a private D-Bus session (dbus-run-session),
where they start at-spi2-core's bus launcher. Everything started is ended in every outcome.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys

# The source tree stays free of compiled files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_ID, DEFAULT, OPTIONS, SYSTEM_PATH, TITLE, WAIT,  # noqa: E402
                         DesktopTest, Display, LauncherTest, Skip, add_cases, bare_env,
                         distinct_items, in_private_tmp, nick, on_private_bus, parse_options,
                         poll, preferred_item, resolution_arguments, run_group, start,
                         start_x_server, stop)

WAYLAND_SOCKET = "quibrel-wayland"


def silent_x_server(test):
    """A listening socket where an X server would be, which never answers; its display name."""
    import socket
    for number in range(600, 700):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{number}")
        except OSError:
            listener.close()
            continue
        listener.listen(4)
        test.addCleanup(listener.close)
        return f":{number}"
    test.skipTest("no free display number for a silent server")


# ---------------------------------------------------------------------------------------------
# weston, headless, pixman renderer


class Weston:
    """A headless weston with the pixman renderer, optionally with Xwayland; the Wayland socket
    lies in a runtime directory of its own and is named by its absolute path."""

    def __init__(self, scratch, name, xwayland, size=(1920, 1080), scale=1):
        if shutil.which("weston") is None:
            raise Skip("weston is not installed")
        self.runtime = os.path.join(scratch, f"{name}-runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = os.path.join(self.runtime, WAYLAND_SOCKET)
        self.log_path = os.path.join(scratch, f"{name}.log")
        argv = ["weston", "--backend=headless-backend.so", "--use-pixman",
                f"--width={size[0]}", f"--height={size[1]}", f"--scale={scale}",
                f"--socket={WAYLAND_SOCKET}", "--no-config", "--idle-time=0",
                *(["--xwayland"] if xwayland else [])]
        with open(self.log_path, "wb") as log:
            self.process = start(argv, env=bare_env(XDG_RUNTIME_DIR=self.runtime), stdout=log,
                                 stderr=subprocess.STDOUT)
        try:
            poll(lambda: self.alive() and os.path.exists(self.socket), "weston's socket")
            self.display = None
            if xwayland:
                number = poll(lambda: self.alive() and re.search(
                    r"xserver listening on display :(\d+)", self.log()), "Xwayland's display")
                self.display = Display(":" + number.group(1))
        except BaseException:
            self.stop()
            raise

    def alive(self):
        if self.process.poll() is not None:
            raise AssertionError(f"weston ended ({self.process.returncode}):\n{self.log()[-3000:]}")
        return True

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def env(self, x=True, **extra):
        """A session's environment on this compositor: its Wayland display, and its X display
        when it has one (and x is true). No platform is chosen."""
        env = bare_env(WAYLAND_DISPLAY=self.socket, XDG_SESSION_TYPE="wayland", **extra)
        if x and self.display is not None:
            env["DISPLAY"] = self.display.name
        return env

    def stop(self):
        stop(self.process)


# ---------------------------------------------------------------------------------------------
# weston with Xwayland: the launcher is an X client, the list is the X display's


class WestonWithXwayland(DesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.weston = cls.started(lambda: Weston(cls.scratch, "weston-xwayland", xwayland=True))
        cls.display = cls.weston.display
        # Xwayland starts with the first X client and learns the output's modes just after.
        cls.modes = poll(lambda: distinct_items(cls.display.primary_output_sizes())
                         if len(cls.display.primary_output_sizes()) > 1 else None,
                         "Xwayland's list of modes")

    def test_x_window_lists_the_x_displays_modes(self):
        import pyatspi  # imported by the screen reader once the bus is up
        run = self.launch(env=self.weston.env())
        window = run.find()  # on the X display: an X window
        self.assertEqual(self.display.geometry(window)[2:], (274, 93))
        self.assertIn(f'"{APP_ID}"', self.display.property(window, "WM_CLASS"))
        accessible = self.reader.window(run)
        self.assertEqual(self.reader.items(accessible), self.modes)
        print(f"\n  Xwayland {self.display.name}: window {hex(window)} at "
              f"{self.display.geometry(window)}, {len(self.modes)} sizes: {' '.join(self.modes)}")
        self.reader.do(self.reader.find(accessible, pyatspi.ROLE_PUSH_BUTTON, "Die"), "Press")
        self.assert_nothing_started(run)

    def test_demo_starts_the_demo_with_the_chosen_options(self):
        import pyatspi  # imported by the screen reader once the bus is up
        # Xwayland hands XTEST's key presses to no window, so the controls are worked through
        # their accessible actions.
        run = self.launch(env=self.weston.env())
        run.find()
        accessible = self.reader.window(run)
        self.reader.do(self.reader.find(accessible, pyatspi.ROLE_CHECK_BOX, "Run in window"),
                       "Toggle")
        poll(lambda: self.reader.has(self.reader.find(accessible, pyatspi.ROLE_CHECK_BOX,
                                                      "Run in window"), pyatspi.STATE_CHECKED),
             "Run in window ticked")
        self.reader.do(self.reader.find(accessible, pyatspi.ROLE_PUSH_BUTTON, "Demo"), "Press")
        self.assert_demo(run, ["-w1280", "-h720", "-win", "-v"])

    def choice_through_the_list_reaches_the_demo(self, platform):
        import pyatspi  # imported by the screen reader once the bus is up
        run = self.launch(env=self.weston.env(**({"QT_QPA_PLATFORM": platform} if platform
                                                  else {})))
        accessible = self.reader.window(run)
        item = next(i for i in self.modes if i != preferred_item(self.modes))
        # Qt before 6.5 natively on Wayland opens the list only once an input event has come
        # (without a seat it would crash), and none comes here.
        opens = platform != "wayland" or self.reader.toolkit_version(run) >= (6, 5)
        self.reader.choose(accessible, item, opens=opens)
        self.reader.do(self.reader.find(accessible, pyatspi.ROLE_PUSH_BUTTON, "Demo"), "Press")
        self.assert_demo(run, [*resolution_arguments(item), "-v"])
        self.assertNotIn("popup", run.stderr())

    def test_native_wayland_window_chosen_by_the_user_lists_the_x_displays_modes(self):
        import pyatspi  # imported by the screen reader once the bus is up
        run = self.launch(env=self.weston.env(QT_QPA_PLATFORM="wayland"))
        accessible = self.reader.window(run)
        self.assertIsNone(self.display.find_window(run.process.pid, TITLE), "no X window")
        self.assertEqual(self.reader.items(accessible), self.modes)
        self.reader.do(self.reader.find(accessible, pyatspi.ROLE_PUSH_BUTTON, "Demo"), "Press")
        self.assert_demo(run, DEFAULT)


add_cases(WestonWithXwayland, "choice_through_the_list_reaches_the_demo", [
    # name, the platform chosen; no key or pointer event reaches the window before
    ("on_x", None),
    ("natively", "wayland"),
], lambda self, platform: self.choice_through_the_list_reaches_the_demo(platform))


# ---------------------------------------------------------------------------------------------
# weston without Xwayland, the launcher without DISPLAY: native Wayland, the output's size


class WestonWithoutXwayland(DesktopTest):
    def compositor(self, scale=1):
        # The headless output's size is given in its logical pixels: at scale 2, 960x540 is an
        # output of 1920x1080 device pixels.
        size = (1920 // scale, 1080 // scale)
        weston = Weston(self.case_dir("weston"), "weston", xwayland=False, size=size, scale=scale)
        self.addCleanup(weston.stop)
        return weston

    def window_with_the_output_size(self, scale, x_display=None):
        import pyatspi  # imported by the screen reader once the bus is up
        weston = self.compositor(scale)
        env = weston.env(WAYLAND_DEBUG="client")
        if x_display == "silent":
            env["DISPLAY"] = silent_x_server(self)
        run = self.launch(env=env)
        accessible = self.reader.window(run)
        self.assertEqual(self.reader.items(accessible), ["1920x1080"],
                         "the output's size in device pixels")
        self.reader.do(self.reader.find(accessible, pyatspi.ROLE_PUSH_BUTTON, "Demo"), "Press")
        self.assert_demo(run, ["-w1920", "-h1080", "-v"])
        # The protocol log (WAYLAND_DEBUG) shows what the compositor was told; libwayland names
        # an object "interface@id" or, in later releases, "interface#id".
        self.assertRegex(run.stderr(),
                         rf'xdg_toplevel[@#]\d+\.set_app_id\("{re.escape(APP_ID)}"\)')
        self.assertRegex(run.stderr(), rf'xdg_toplevel[@#]\d+\.set_title\("{re.escape(TITLE)}"\)')
        print(f"\n  weston scale {scale}: native Wayland window, one size: 1920x1080")

    def test_missing_wayland_plugin_named_in_one_line(self):
        weston = self.compositor()
        plugins = sorted(glob.glob("/usr/lib/*/qt6/plugins/platforms"))
        # libqwayland-generic.so and libqwayland-egl.so, or in later releases libqwayland.so.
        if not plugins or not glob.glob(os.path.join(plugins[0], "libqwayland*.so")):
            self.skipTest("Qt's Wayland platform plugin is not installed to be taken away")
        # The plugin directory as if qt6-wayland were not installed, for the launcher alone.
        without = self.case_dir("platforms-without-wayland")
        for plugin in glob.glob(os.path.join(plugins[0], "*.so")):
            if not os.path.basename(plugin).startswith("libqwayland"):
                shutil.copy2(plugin, without)
        argv = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                'mount --bind "$0" "$1" && exec "$2"', without, plugins[0], self.launcher]
        run = self.launch(env=weston.env(), argv=argv)
        line = self.assert_one_line_failure(run)
        self.assertIn(f"the Wayland display {weston.socket} needs Qt's Wayland platform plugin, "
                      "which is not installed: install qt6-wayland", line)
        print(f"\n  without the plugin: {line}")


add_cases(WestonWithoutXwayland, "window_offers_the_output_size_and_starts_the_demo", [
    # name, the output's scale, what DISPLAY names
    ("scale_1", 1, None),
    ("scale_2", 2, None),
    ("beside_an_x_display_that_does_not_answer", 1, "silent"),
], lambda self, scale, x_display: self.window_with_the_output_size(scale, x_display))


# ---------------------------------------------------------------------------------------------
# A screen reader's view on X


class Accessibility(DesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")

    def test_every_control_role_name_and_state(self):
        import pyatspi  # imported by the screen reader once the bus is up
        self.maxDiff = None
        run = self.launch(env=bare_env(DISPLAY=self.display.name))
        window = self.reader.window(run)
        self.assertEqual(window.getRole(), pyatspi.ROLE_DIALOG, nick(window.getRole()))
        self.assertEqual(window.name, TITLE)
        shown = {pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE, pyatspi.STATE_SHOWING,
                 pyatspi.STATE_VISIBLE}
        control = shown | {pyatspi.STATE_FOCUSABLE}
        # The states compared ("focused" follows the window manager, not the launcher).
        compared = control | {pyatspi.STATE_CHECKED, pyatspi.STATE_CHECKABLE}
        seen = [(c.getRole(), c.name, self.reader.states(c) & compared,
                 self.reader.relations(c), self.reader.actions(c))
                for c in self.reader.controls(window)]
        # Every state and action, for comparing the tree between toolkits.
        for c in self.reader.controls(window):
            print(f"\n  {nick(c.getRole()):12} {c.name!r} "
                  f"{' '.join(sorted(nick(state) for state in self.reader.states(c)))} "
                  f"{self.reader.actions(c)}", end="")
        print()
        toggle = ["Toggle", "SetFocus"]
        press = ["Press", "SetFocus"]
        window_is_controlled = (pyatspi.RELATION_CONTROLLER_FOR, TITLE)
        label_for = pyatspi.RELATION_LABEL_FOR
        labelled_by = pyatspi.RELATION_LABELLED_BY
        self.assertEqual(sorted(seen), sorted([
            (pyatspi.ROLE_LABEL, "Resolutions", shown, {(label_for, "Resolutions")}, []),
            (pyatspi.ROLE_LABEL, "Press this button->", shown, {(label_for, "Demo")}, []),
            (pyatspi.ROLE_COMBO_BOX, "Resolutions", control, {(labelled_by, "Resolutions")},
             ["ShowMenu", "Press"]),
            (pyatspi.ROLE_CHECK_BOX, "Use VSync", control | {pyatspi.STATE_CHECKED}, set(),
             toggle),
            (pyatspi.ROLE_CHECK_BOX, "Run in window", control, set(), toggle),
            (pyatspi.ROLE_CHECK_BOX, "Silent", control, set(), toggle),
            (pyatspi.ROLE_PUSH_BUTTON, "Demo", control,
             {window_is_controlled, (labelled_by, "Press this button->")}, press),
            (pyatspi.ROLE_PUSH_BUTTON, "Die", control, {window_is_controlled}, press),
        ]))
        self.reader.do(self.reader.find(window, pyatspi.ROLE_PUSH_BUTTON, "Die"), "Press")
        self.assert_nothing_started(run)

    def test_switches_and_demo_worked_through_their_actions(self):
        import pyatspi  # imported by the screen reader once the bus is up
        run = self.launch(env=bare_env(DISPLAY=self.display.name))
        window = self.reader.window(run)
        silent = self.reader.find(window, pyatspi.ROLE_CHECK_BOX, "Silent")
        self.reader.do(silent, "Toggle")
        poll(lambda: self.reader.has(silent, pyatspi.STATE_CHECKED), "Silent ticked")
        self.assertEqual(silent.name, "Silent")
        self.assertEqual(self.reader.items(window), ["1280x720"])
        self.reader.do(self.reader.find(window, pyatspi.ROLE_PUSH_BUTTON, "Demo"), "Press")
        self.assert_demo(run, ["-w1280", "-h720", "-v", "-s"])
        self.assertEqual(run.stderr(), "", "a normal run with a screen reader says nothing")


# ---------------------------------------------------------------------------------------------
# HiDPI: a 3840x2160 X screen at Xft.dpi 192


# The captioned controls, as laid out at scale 1: name, x, y, the right end of the room the
# caption has (the next control, or the window's edge), height.
CAPTIONS = [
    ("Resolutions", 8, 8, 120, 13),
    ("Press this button->", 8, 65, 108, 13),
    ("Use VSync", 144, 8, 274, 17),
    ("Run in window", 144, 23, 274, 17),
    ("Silent", 144, 38, 274, 17),
    ("Demo", 112, 64, 179, 17),
    ("Die", 193, 64, 260, 17),
]


def ink_columns(image, scale, box):
    """The first and last column of dark pixels (text) inside box, in the image's pixels."""
    name, x, y, right, height = box
    crop = f"{(right - x) * scale}x{height * scale}+{x * scale}+{y * scale}"
    text = subprocess.run(["convert", image, "-crop", crop, "+repage", "-colorspace", "gray",
                           "-threshold", "45%", "-negate", "-scale", "x1!", "-threshold", "0",
                           "txt:-"],
                          capture_output=True, text=True, check=True, timeout=WAIT).stdout
    dark = [int(m.group(1)) for m in re.finditer(r"^(\d+),0: \(\s*(?:65535|255)", text, re.M)]
    assert dark, f"no caption drawn for {name}"
    return dark[0], dark[-1]


class HiDpi(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("3840x2160")
        cls.display.run("sh", "-c", "echo 'Xft.dpi: 192' | xrdb -merge")
        cls.plain = cls.start_xvfb("1280x720")

    def shown(self, display):
        run = self.launch(display=display, env=bare_env(DISPLAY=display.name))
        return run, run.find()

    def test_window_twice_as_large_with_no_caption_clipped(self):
        run, window = self.shown(self.display)
        self.assertEqual(self.display.geometry(window)[2:], (548, 186))
        hidpi = os.path.join(OPTIONS.artifacts, "launcher-hidpi.png")
        self.display.screenshot(window, hidpi)
        plain_run, plain_window = self.shown(self.plain)
        plain = os.path.join(self.scratch, "launcher-plain.png")
        self.plain.screenshot(plain_window, plain)
        for box in CAPTIONS:
            with self.subTest(caption=box[0]):
                first, last = ink_columns(plain, 1, box)
                first2, last2 = ink_columns(hidpi, 2, box)
                # Each caption spans twice its width at scale 1, give or take hinting; a clipped
                # one would lose at least part of a letter (several pixels at this size).
                self.assertLessEqual(abs(first2 - 2 * first), 3, box)
                self.assertLessEqual(abs((last2 - first2) - 2 * (last - first)), 4, box)
                self.assertLess(last2, (box[3] - box[1]) * 2 - 1, "room left after the caption")
        print(f"\n  HiDPI window {hex(window)}: {self.display.geometry(window)}, "
              f"screenshot {hidpi}")
        for launched in (run, plain_run):
            launched.kill()


# ---------------------------------------------------------------------------------------------
# Start-up notification and the environment the demo gets


class StartupNotification(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")

    def test_ends_when_the_window_maps_and_the_demo_gets_the_environment_as_given(self):
        events = os.path.join(self.scratch, "root-events")
        with open(events, "wb") as out:
            watcher = start(["xev", "-root", "-event", "property"], env=self.display.env(),
                            stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(stop, watcher)

        def watching():
            self.display.run("xprop", "-root", "-f", "QUIBREL_PING", "8s",
                             "-set", "QUIBREL_PING", "1")
            with open(events, errors="replace") as seen:
                return "QUIBREL_PING" in seen.read()
        poll(watching, "xev watching the root window", interval=0.1)
        startup_id = "quibrel-test-launch_TIME4242"
        env = bare_env(DISPLAY=self.display.name, DESKTOP_STARTUP_ID=startup_id,
                       QUIBREL_EXTRA="kept as given")
        run = self.launch(env=dict(env))
        window = run.show()
        self.assertEqual(self.display.property(window, "WM_CLASS").split("=")[1].strip(),
                         f'"{APP_ID}", "{os.path.basename(self.launcher)}"')
        poll(lambda: "_NET_STARTUP_INFO_BEGIN" in open(events, errors="replace").read(),
             "the start-up notification's end on the root window")
        # The window carries the sizes a window shows, from before it maps; docks and
        # switchers take the larger ones from the icon theme (checked in the package).
        icons = re.findall(r"Icon \((\d+ x \d+)\)", self.display.run(
            "xprop", "-len", "4000000", "-id", str(window), "_NET_WM_ICON"))
        self.assertEqual(icons, [f"{n} x {n}" for n in (16, 24, 32, 48)])
        self.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        given = dict(env, PATH=SYSTEM_PATH,
                     XDG_RUNTIME_DIR=os.path.join(os.path.dirname(run.record), "runtime"),
                     QUIBREL_STANDIN_RECORD=run.record)
        recorded = [entry.decode(errors="surrogateescape")
                    for entry in run.demo().environment_entries()]
        self.assertEqual(sorted(recorded), sorted(f"{k}={v}" for k, v in given.items()))


# ---------------------------------------------------------------------------------------------
# No window can open: one line that names the real cause, status 1


def _alarm_blocked_and_ignored():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})
    signal.signal(signal.SIGALRM, signal.SIG_IGN)


class DisplayFailures(LauncherTest):
    def failed(self, env, before_exec=None):
        run = self.launch(display=Display(None), env=env, before_exec=before_exec)
        return self.assert_one_line_failure(run)

    def refusing_server(self):
        """An Xvfb that wants a cookie, and a client authority file without it."""
        auth = os.path.join(self.scratch, "server-auth")
        open(auth, "wb").close()
        subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".",
                        "00112233445566778899aabbccddeeff"], check=True, timeout=WAIT)
        process, name = start_x_server(["Xvfb", "-nolisten", "tcp", "-auth", auth],
                                       os.path.join(self.scratch, "xvfb-auth.log"))
        self.addCleanup(stop, process)
        return name

    def silent_server(self):
        return silent_x_server(self)

    def check(self, situation, chosen, expected, before_exec=None):
        env = bare_env(XAUTHORITY=os.path.join(self.scratch, "no-cookies"))
        if situation == "refusing":
            env["DISPLAY"] = self.refusing_server()
        elif situation == "silent":
            env["DISPLAY"] = self.silent_server()
        elif situation == "no_server":
            env["DISPLAY"] = ":599"
        if chosen:
            env["QT_QPA_PLATFORM"] = chosen
        line = self.failed(env, before_exec)
        self.assertRegex(line, f"^{re.escape(self.launcher)}: cannot open a display: {expected}$")
        print(f"\n  {line}")

    def test_silent_x_display_ends_it_whatever_alarm_it_was_started_with(self):
        # The wait's bound is an alarm: one blocked and ignored by the caller is the launcher's
        # own while it waits.
        self.check("silent", None, r"the X display :\d+ did not answer within 3 s",
                   _alarm_blocked_and_ignored)


add_cases(DisplayFailures, "one_line_and_status_1", [
    # name, what DISPLAY names, the platform chosen, the cause named
    ("nothing_to_connect_to", "unset", None,
     r"nothing to connect to: no X11 or Wayland display is set .*"),
    ("x_display_refusing", "refusing", None,
     r"the X display :\d+ refused the connection: Authorization required.*"),
    ("x_display_not_answering", "silent", None, r"the X display :\d+ did not answer within 3 s"),
    ("x_chosen_display_not_answering", "silent", "xcb",
     r"the X display :\d+ did not answer within 3 s"),
    ("no_x_server", "no_server", None, r"no X server at the X display :599"),
], lambda self, situation, chosen, expected: self.check(situation, chosen, expected))


# ---------------------------------------------------------------------------------------------
# The X display is opened by libxcb's rules: wherever xdpyinfo opens a display, the window opens


class XDisplayRules(LauncherTest):
    def tcp_server_with_cookie(self):
        """An Xvfb on TCP that wants a cookie; returns its display number and the cookie."""
        cookie = "00112233445566778899aabbccddeeff"
        auth = os.path.join(self.scratch, "server-auth")
        open(auth, "wb").close()
        subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".", cookie], check=True,
                       timeout=WAIT)
        # -noreset: once the check below has closed the only connection, a resetting server
        # would drop a connection that arrives while it resets.
        process, name = start_x_server(["Xvfb", "-noreset", "-listen", "tcp", "-auth", auth],
                                       os.path.join(self.scratch, "xvfb-tcp.log"))
        self.addCleanup(stop, process)
        return name.lstrip(":"), cookie

    def test_window_opens_where_the_cookie_is_filed_under_a_loopback_address(self):
        # libxcb files the cookie of a TCP connection to 127.0.0.2 under that address; only
        # 127.0.0.1 counts as the local host's name.
        number, cookie = self.tcp_server_with_cookie()
        client_auth = os.path.join(self.scratch, "client-auth")
        open(client_auth, "wb").close()
        subprocess.run(["xauth", "-q", "-f", client_auth, "add", f"127.0.0.2:{number}", ".",
                        cookie], check=True, timeout=WAIT)
        display = Display(f"127.0.0.2:{number}")
        env = bare_env(DISPLAY=display.name, XAUTHORITY=client_auth)
        opened = subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=WAIT)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        display.env = lambda **extra: {**env, **extra}
        run = self.launch(display=display, env=dict(env))
        self.assertIsNotNone(run.find())
        self.assertNotIn("cannot open a display", run.stderr())

    def test_window_opens_on_a_server_that_ends_with_its_last_client(self):
        # Such a server (Xvfb -terminate, a session run by xinit) ends when the launcher's
        # display check closes its connection, unless the toolkit is connected by then.
        process, name = start_x_server(["Xvfb", "-terminate", "-nolisten", "tcp"],
                                       os.path.join(self.scratch, "xvfb-terminate.log"))
        self.addCleanup(stop, process)
        display = Display(name)
        run = self.launch(display=display)

        # No client of the test's own may come and go before the toolkit is connected: its
        # going would end the server. The toolkit's X event thread is there once it is.
        def toolkit_connected():
            if run.process.poll() is not None:
                raise AssertionError(f"launcher ended ({run.process.returncode}):\n{run.stderr()}")
            names = []
            for comm in glob.glob(f"/proc/{run.process.pid}/task/*/comm"):
                try:
                    with open(comm) as name:
                        names.append(name.read().strip())
                except FileNotFoundError:  # a thread that has just ended
                    pass
            return "QXcbEventQueue" in names
        poll(toolkit_connected, "the toolkit's connection to the X server")
        self.assertIsNotNone(run.find())
        self.assertIsNone(process.poll(), "the X server ended")


# ---------------------------------------------------------------------------------------------


GROUPS = {
    "weston_xwayland": (WestonWithXwayland, True, True),
    "weston_wayland": (WestonWithoutXwayland, True, True),
    "accessibility": (Accessibility, False, True),
    "hidpi": (HiDpi, False, False),
    "startup_notification": (StartupNotification, False, False),
    "display_failures": (DisplayFailures, False, False),
    "x_display_rules": (XDisplayRules, False, False),
}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    group, private_tmp, private_bus = GROUPS[OPTIONS.group]
    for needed, enter in ((private_tmp, in_private_tmp), (private_bus, on_private_bus)):
        if needed and (reason := enter()):
            return run_group(group, reason)
    return run_group(group)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of where the launcher window appears under the X11 window managers people
run, each on its own Xvfb at 1920x1080, and under two stand-in managers for the fallback: one
that never answers a frame request and one that reports its frame only after mapping.

    window_managers_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP is a window manager's name (openbox, xfwm4, kwin_x11, metacity, marco, mutter, fluxbox,
icewm, i3), mutter_xwayland (mutter as a headless Wayland compositor, the launcher on its
Xwayland) or one of the stand-ins (silent_manager, late_extents_manager). The frame's places
are read from the root window's SubstructureNotify events from before the launcher starts.
Needs python3-xlib (the system's Python).
"""

import os
import select
import shutil
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass, field

from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.protocol import event as xevent

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (OPENBOX, OPTIONS, WAIT, Display, LauncherTest,  # noqa: E402
                         SubstructureRecorder, assert_centred, bare_env, parse_options, poll,
                         run_group, start, stop_group)

SCREEN = (1920, 1080)
# The launcher's own account of how its window found its place.
PLACEMENT_LOG = "quibrel.placement.debug=true"
LATE_ANSWER = "no answer to the frame request within"
# How long a freshly started manager is given for its first answer to a frame request; one
# that lists the request and never answers (fluxbox) costs this much once.
FIRST_ANSWER_WAIT = 2.0
I3_CONFIG = """\
font pango:monospace 8
focus_follows_mouse no
bindsym Mod1+F4 kill
"""


def jumps(places):
    """The moves of a frame by more than 1 px after its first map, from where to where. A
    manager that maps its frame at the screen's corner and then places it (KWin, mutter from
    48 on) makes the first move its own."""
    moves = list(zip(places, places[1:]))
    if places[0] == (0, 0):
        moves = moves[1:]
    return [(a, b) for a, b in moves if max(abs(b[0] - a[0]), abs(b[1] - a[1])) > 1]


# ---------------------------------------------------------------------------------------------
# The window managers


def _package_state(package):
    """'installed', 'available' (in this release, not installed) or 'missing' (not in it)."""
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                            text=True)
    if "install ok installed" in status.stdout:
        return "installed"
    policy = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True)
    return "available" if "Candidate:" in policy.stdout and \
        "Candidate: (none)" not in policy.stdout else "missing"


def _package_program(package, name):
    """The program NAME that PACKAGE installs, wherever the release puts it, or None."""
    listing = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    for path in listing.stdout.splitlines():
        if os.path.basename(path) == name and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


# Services a desktop starts beside its manager: Plasma 6 keeps KWin's global shortcuts (Alt+F4
# among them) in a service of their own, where Plasma 5's KWin loaded them itself.
COMPANIONS = {"kwin_x11": ("kglobalacceld", "kglobalacceld")}


def _release():
    try:
        with open("/etc/os-release") as file:
            fields = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
        return fields.get("PRETTY_NAME", "this release").strip('"')
    except OSError:
        return "this release"


@dataclass(frozen=True)
class Manager:
    """A window manager as its desktop starts it on X11, and what it cannot give, with why."""

    package: str
    argv: tuple
    files: dict = field(default_factory=dict)  # in its home: relative path, content
    unmoved: str = None     # why its frame moves after it was first mapped
    no_close_box: str = None  # why a click on its close box cannot be tested

    def limits(self):
        """What it cannot give, by name, with why."""
        return {what: why for what, why in (("unmoved", self.unmoved),
                                            ("close box", self.no_close_box)) if why}


class WindowManagerCase(LauncherTest):
    """One window manager on its own Xvfb at 1920x1080, started as its desktop starts it, with
    a private home, runtime directory and D-Bus session."""

    MANAGER = None  # a Manager
    FRAMES = True   # puts a frame window of its own around each window it manages
    ROOT_IMAGE = True  # the screen can be read from the root window

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.start_session()

    @classmethod
    def start_session(cls):
        """Starts the X server, then the manager on it."""
        cls.connect(cls.start_xvfb(f"{SCREEN[0]}x{SCREEN[1]}"))
        cls.start_manager()

    @classmethod
    def connect(cls, display):
        cls.display = display
        cls.x = xdisplay.Display(display.name)
        cls.addClassCleanup(cls.x.close)

    @classmethod
    def manager_env(cls, on_display=True):
        home = os.path.join(cls.scratch, "home")
        runtime = os.path.join(cls.scratch, "runtime")
        for path in (home, runtime):
            os.makedirs(path, mode=0o700, exist_ok=True)
        paths = dict(HOME=home, XDG_RUNTIME_DIR=runtime,
                     XDG_CONFIG_HOME=os.path.join(home, ".config"),
                     XDG_CACHE_HOME=os.path.join(home, ".cache"),
                     XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        return cls.display.env(**paths) if on_display else bare_env(**paths)

    @classmethod
    def start_manager(cls):
        manager = cls.MANAGER
        argv = list(manager.argv)
        state = _package_state(manager.package)
        if state != "installed" or not shutil.which(argv[0]):
            if state == "missing":
                raise unittest.SkipTest(f"{_release()} has no package {manager.package}")
            raise unittest.SkipTest(f"{manager.package} is not installed (tools/common.sh "
                                    "installs it)")
        # mutter runs as an X11 window manager only where its release still builds that in.
        options = [a for a in argv[1:] if a.startswith("--")]
        if "--x11" in options:
            usage = subprocess.run([argv[0], "--help"], capture_output=True, text=True,
                                   timeout=WAIT)
            if "--x11" not in usage.stdout + usage.stderr:
                raise unittest.SkipTest(f"{argv[0]} in {_release()} has no --x11 mode")
        env = cls.manager_env()
        for relative, content in manager.files.items():
            path = os.path.join(env["HOME"], relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(content)
        cls.manager_name = name = argv[0]
        argv = [os.path.join(env["HOME"], a[2:]) if a.startswith("~/") else a for a in argv]
        companion = COMPANIONS.get(argv[0])
        companion = companion and _package_program(*companion)
        if companion:
            argv = ["sh", "-c", '"$0" & exec "$@"', companion, *argv]
        # A D-Bus session of its own, as a desktop session gives it one.
        cls.manager = cls.start_window_manager(name, ["dbus-run-session", "--", *argv], env,
                                               cls.kept_log())
        cls.wait_until_managing()

    @classmethod
    def kept_log(cls):
        """The manager's log, kept with the screenshots."""
        return os.path.join(OPTIONS.artifacts, f"manager-{OPTIONS.group}.log")

    @classmethod
    def wait_until_managing(cls):
        """Waits until the manager, which has announced itself, has framed and mapped a probe
        window: then it manages windows as it will the launcher's."""
        root = cls.x.screen().root
        deadline = time.monotonic() + WAIT

        def next_event(until):
            while not cls.x.pending_events():
                now = time.monotonic()
                if now >= deadline or cls.manager.poll() is not None:
                    with open(cls.kept_log(), errors="replace") as log:
                        raise AssertionError(f"{cls.manager_name} did not start "
                                             f"({cls.manager.poll()}):\n{log.read()[-3000:]}")
                if now >= until:
                    return None
                select.select([cls.x], [], [], min(until, deadline) - now)
            return cls.x.next_event()

        # A manager still starting may drop a window mapped meanwhile (openbox does): a probe
        # that is not framed soon is replaced by another, each given twice as long.
        patience = 0.25
        while True:
            probe = root.create_window(0, 0, 64, 64, 0, cls.x.screen().root_depth,
                                       event_mask=X.StructureNotifyMask)
            probe.set_wm_name("probe")
            probe.map()
            cls.x.flush()
            until = time.monotonic() + patience
            event = next_event(until)
            while event is not None and not (event.type == X.MapNotify and
                                             event.window.id == probe.id):
                event = next_event(until)
            probe.destroy()
            cls.x.sync()
            if event is not None:
                break
            patience *= 2
        # A manager answers its first frame request slowly (it loads what it draws frames
        # with): one is asked here, as the launcher will, and waited for within the bound.
        supported = root.get_full_property(cls.x.intern_atom("_NET_SUPPORTED"), Xatom.ATOM)
        request = cls.x.intern_atom("_NET_REQUEST_FRAME_EXTENTS")
        if supported is not None and request in supported.value:
            extents = cls.x.intern_atom("_NET_FRAME_EXTENTS")
            probe = root.create_window(0, 0, 64, 64, 0, cls.x.screen().root_depth,
                                       event_mask=X.PropertyChangeMask)
            root.send_event(xevent.ClientMessage(window=probe, client_type=request,
                                                 data=(32, [0, 0, 0, 0, 0])),
                            event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            cls.x.flush()
            until = time.monotonic() + FIRST_ANSWER_WAIT
            event = next_event(until)
            while event is not None and not (event.type == X.PropertyNotify and
                                             event.atom == extents):
                event = next_event(until)
            probe.destroy()
            cls.x.sync()

    # -- a run of the launcher

    def launch_framed(self):
        """Starts the launcher, its placement telling its account; returns the run, the
        recorder of the root's substructure from before the start, the window and its frame
        (the window itself under a manager that frames nothing), once the frame is mapped."""
        recorder = SubstructureRecorder(self.display.name)
        self.addCleanup(recorder.close)
        run = self.launch(env=self.display.env(QT_QPA_PLATFORM="xcb",
                                               QT_LOGGING_RULES=PLACEMENT_LOG))
        window = run.find()
        frame = self.display.top_level(window)
        # The window is viewable: a manager that frames windows has framed it, unless it no
        # longer runs.
        if self.FRAMES and frame == window:
            self.fail(f"the window is not framed\n{self.diagnosis(run, window, frame)}")
        recorder.wait_for("the frame's first map",
                          lambda events: ("map", frame) in events)
        return run, recorder, window, frame

    def assert_centred_from_first_frame(self, run, recorder, window, frame, end):
        """The frame is centred within 1 px once the manager reports it; ended by `end`, the
        frame was never moved by more than 1 px after its first map, but from the screen's
        corner by a manager that maps it there and then places it."""
        self.wait_until_centred(run, window, frame)
        # The frame as the manager draws it, title and all, for a person to look at; and as the
        # screen shows it, since a compositing manager (KWin) draws its title bar elsewhere.
        shot = os.path.join(OPTIONS.artifacts, f"frame-{OPTIONS.group}")
        self.display.run("import", "-window", str(frame), f"{shot}.png")
        x, y, width, height = self.display.frame(window) or self.display.geometry(frame)
        if self.ROOT_IMAGE:
            self.display.run("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                             "+repage", f"{shot}-screen.png")
        end()
        # Every move the launcher asked for came before it ended; the frame's unmapping or
        # destruction comes after every move of it.
        recorder.wait_for("the frame to go", lambda events: any(
            e[0] in ("unmap", "destroy") and e[1] == frame for e in events))
        places = recorder.frame_places(frame)
        report = f"{type(self).__name__}: frame mapped at {places[0]}, moved to {places[1:]}"
        print(report, flush=True)
        for what, why in self.MANAGER.limits().items():
            print(f"known limit, {what}: {why}", flush=True)
        # A manager's known limit is reported, not asserted: another release may have lifted it.
        # The launcher waits for the manager's frame for a bounded time only: an answer later
        # than that (a busy machine) has the frame centred after the first map, as designed.
        # However a manager moves the frame, the launcher never sends it off the screen.
        self.assertTrue(all(x >= 0 and y >= 0 for x, y in places), report)
        late = LATE_ANSWER in run.stderr()
        if late:
            print("the launcher had no answer to its frame request within its bound", flush=True)
        if self.MANAGER.unmoved is None and not late:
            self.assertEqual(jumps(places), [], report)

    def wait_until_centred(self, run, window, frame):
        """Waits until the frame is centred within 1 px."""
        assert_centred(self, lambda: self.display.frame_offset_from_centre(window),
                       explain=lambda: self.diagnosis(run, window, frame))

    def diagnosis(self, run, window, frame):
        """What X, the manager and the launcher say of the window, for a failure's message."""
        with open(self.kept_log(), errors="replace") as log:
            manager_log = log.read()[-2000:]
        manager = self.manager.poll()
        return (f"manager: {'running' if manager is None else f'ended ({manager})'}\n"
                f"window properties:\n{self.display.run('xprop', '-id', str(window))}\n"
                f"frame: {self.display.run('xwininfo', '-id', str(frame))}\n"
                f"manager's log:\n{manager_log}\nlauncher's messages:\n{run.stderr()}")

    def test_centred_from_first_frame_escape_kept_enter_starts_the_demo(self):
        run, recorder, window, frame = self.launch_framed()

        def escape_then_enter():
            self.focus(window)
            # Escape closes nothing; Enter presses Demo, which has the focus.
            self.display.keys("Escape", "Return")
            self.assertEqual(run.finish(), 0, run.stderr())
        self.assert_centred_from_first_frame(run, recorder, window, frame, escape_then_enter)
        self.assertEqual(run.demo().args[1:], [b"-w1920", b"-h1080", b"-v"])

    # -- the window's keys and the manager's close

    def test_close_box_ends(self):
        if self.MANAGER.no_close_box:
            self.skipTest(self.MANAGER.no_close_box)
        run, _, window, frame = self.launch_framed()
        # Where the watch still moves the frame, the close box is found once it is in place.
        self.wait_until_centred(run, window, frame)
        self.focus(window)
        x, y = self.display.close_box(window)
        self.display.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        self.assert_nothing_started(run)

    def focus(self, window):
        """Waits until the manager has made the window its active one and given it the
        keyboard focus (asking for it as a pager or task bar does, if need be): before that, a
        key the manager binds may reach nothing."""
        active = self.x.intern_atom("_NET_ACTIVE_WINDOW")
        root = self.x.screen().root

        def is_active():
            value = root.get_full_property(active, Xatom.WINDOW)
            return value is not None and len(value.value) > 0 and value.value[0] == window

        def focused():
            focus = self.x.get_input_focus().focus
            if isinstance(focus, int) or focus is None:
                return False
            return self.display.top_level(focus.id) == self.display.top_level(window)
        if not is_active():
            message = xevent.ClientMessage(
                window=self.x.create_resource_object("window", window), client_type=active,
                data=(32, [2, X.CurrentTime, 0, 0, 0]))
            root.send_event(message,
                            event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            self.x.flush()
        poll(lambda: is_active() and focused(), "the launcher window to be active and focused")

    def test_alt_f4_ends(self):
        run, _, window, _ = self.launch_framed()
        self.focus(window)
        # A manager binds its keys as it starts (KWin through its global shortcuts service,
        # after it manages windows): a press before that reaches nothing, and is pressed again,
        # each time after a longer wait, so that a slow close on a busy machine is not pressed
        # over.
        patience = 2
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.display.keys("alt+F4")
            try:
                run.process.wait(timeout=patience)
                break
            except subprocess.TimeoutExpired:
                patience *= 2
        self.assert_nothing_started(run)


# Each manager as its desktop starts it on X11.
MANAGERS = {
    "openbox": Manager("openbox", OPENBOX),
    "xfwm4": Manager("xfwm4", ("xfwm4", "--replace")),
    "kwin_x11": Manager("kwin-x11", ("kwin_x11", "--replace")),
    "metacity": Manager("metacity", ("metacity", "--replace")),
    "marco": Manager("marco", ("marco", "--replace")),
    "mutter": Manager(
        "mutter", ("mutter", "--x11", "--replace"),
        no_close_box="mutter run as a plain X11 window manager draws its title bar without "
                     "buttons"),
    # Without the style's wallpaper: setting it fails on Xvfb with a message window.
    "fluxbox": Manager(
        "fluxbox", ("fluxbox",), files={".fluxbox/overlay": "background: none\n"},
        unmoved="fluxbox tells no frame it keeps before the first map: 1.3.5 lists "
                "_NET_REQUEST_FRAME_EXTENTS but answers it only for windows it already "
                "manages, 1.3.7 answers it with a handle under the window that it leaves off a "
                "window of fixed size once it maps it; the watch moves the frame by the "
                "difference after the first map"),
    "icewm": Manager("icewm", ("icewm",)),
    # i3 floats a window of fixed size; its own configuration, not the first-run wizard's,
    # with the close key the other desktops have.
    "i3": Manager(
        "i3-wm", ("i3", "-c", "~/.config/i3/config"), files={".config/i3/config": I3_CONFIG},
        unmoved="i3 places a floating window itself, whatever place it asks for, and 4.22 "
                "centres it as if it had no title bar; it reports no _NET_FRAME_EXTENTS, so "
                "the watch centres the frame it finds around the window after the first map",
        no_close_box="i3 draws no buttons on a floating window's title bar"),
}

GROUPS = {name: type(f"Under_{name}", (WindowManagerCase,), {"MANAGER": manager})
          for name, manager in MANAGERS.items()}


class StandInCase(WindowManagerCase):
    """The fallback: the watch centres the frame that a manager reports only after mapping."""

    FRAMES = False

    @classmethod
    def start_manager(cls):
        cls.manager_name = "stand_in_manager.py"
        program = os.path.join(os.path.dirname(os.path.abspath(__file__)), cls.manager_name)
        cls.manager = cls.start_window_manager(cls.manager_name,
                                               [sys.executable, program, cls.MODE],
                                               cls.display.env(), cls.kept_log())
        cls.wait_until_managing()

    def test_centred_once_the_frame_is_reported_after_mapping(self):
        run, recorder, window, _ = self.launch_framed()
        poll(lambda: self.display.frame_extents(window) == (4, 4, 30, 4),
             "the frame reported after mapping")
        assert_centred(self, lambda: self.display.frame_offset_from_centre(window))
        self.focus(window)
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)

    def focus(self, window):
        # The stand-in keeps no active window: the focus is given as with no manager.
        self.display.xdotool("windowfocus", "--sync", str(window))

    test_centred_from_first_frame_escape_kept_enter_starts_the_demo = None
    test_alt_f4_ends = None
    test_close_box_ends = None


class XwaylandCase(WindowManagerCase):
    """GNOME's Wayland session as an X11 program sees it: mutter as a headless Wayland
    compositor on a virtual monitor of 1920x1080, and the launcher on the Xwayland that mutter
    starts, whose windows mutter manages with its X11 window manager."""

    MANAGER = Manager("mutter", ("mutter", "--headless", "--wayland", "--virtual-monitor",
                                 f"{SCREEN[0]}x{SCREEN[1]}"))
    # Xwayland is rootless: the compositor, not the root window, holds the screen's image.
    ROOT_IMAGE = False

    @classmethod
    def start_session(cls):
        manager = cls.MANAGER
        argv = list(manager.argv)
        if _package_state(manager.package) != "installed" or not shutil.which(argv[0]):
            raise unittest.SkipTest(f"{manager.package} is not installed (tools/common.sh "
                                    "installs it)")
        usage = subprocess.run([argv[0], "--help"], capture_output=True, text=True, timeout=WAIT)
        if "--headless" not in usage.stdout + usage.stderr or not shutil.which("Xwayland"):
            raise unittest.SkipTest(f"{argv[0]} in {_release()} runs no headless Wayland "
                                    "session with Xwayland")
        # mutter gives the program it starts the display and its authority, which it tells;
        # the session ends with that program.
        told = os.path.join(cls.scratch, "display")
        cls.manager_name = argv[0]
        with open(cls.kept_log(), "wb") as log:
            cls.manager = start(["dbus-run-session", "--", *argv, "--", "sh", "-c",
                                 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" >"$0.new" && '
                                 'mv "$0.new" "$0" && exec sleep 1d', told],
                                before_exec=os.setsid, env=cls.manager_env(on_display=False),
                                stdout=log, stderr=subprocess.STDOUT)
        cls.processes.append(cls.manager)
        cls.addClassCleanup(stop_group, cls.manager)

        def display_told():
            if cls.manager.poll() is not None:
                with open(cls.kept_log(), errors="replace") as log:
                    raise AssertionError(f"mutter ended:\n{log.read()[-3000:]}")
            if not os.path.exists(told):
                return None
            with open(told) as file:
                return file.read().split("\n")[:2]
        name, authority = poll(display_told, "mutter's Xwayland display")
        # Every client of this run (the launcher, the X utilities, this driver) shows its
        # authority to Xwayland.
        os.environ["XAUTHORITY"] = authority
        display = Display(name)
        display.settle_keyboard()
        cls.connect(display)
        poll(lambda: "window id" in display.root_property("_NET_SUPPORTING_WM_CHECK"),
             "mutter's X11 window manager")
        cls.wait_until_managing()

    def test_centred_from_first_frame_where_it_stays(self):
        run, recorder, window, frame = self.launch_framed()

        def close():
            # As mutter's close box does: the window is asked to close itself.
            target = self.x.create_resource_object("window", window)
            target.send_event(xevent.ClientMessage(
                window=target, client_type=self.x.intern_atom("WM_PROTOCOLS"),
                data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0])))
            self.x.flush()
            self.assert_nothing_started(run)
        self.assert_centred_from_first_frame(run, recorder, window, frame, close)

    # Keys and the pointer reach Xwayland's clients through the compositor's seat, which a
    # headless session has not.
    test_centred_from_first_frame_escape_kept_enter_starts_the_demo = None
    test_alt_f4_ends = None
    test_close_box_ends = None


GROUPS["mutter_xwayland"] = XwaylandCase
GROUPS["silent_manager"] = type("SilentManager", (StandInCase,), {"MODE": "silent"})
GROUPS["late_extents_manager"] = type("LateExtentsManager", (StandInCase,), {"MODE": "late"})


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    return run_group(GROUPS[OPTIONS.group])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of the launcher on sway and kwin_wayland, each run headless with Xwayland in
a session of its own: the launcher on Xwayland, framed by the compositor, and natively on
Wayland, both read and worked through AT-SPI.

    compositors_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP is sway or kwin_wayland. As weston's groups do, each runs itself again in a mount
namespace with a private /tmp (Xwayland takes its display number from the lock files there;
this needs root) and under a private D-Bus session, where KWin and the screen reader meet.
"""

import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as support  # noqa: E402
from e2e_support import (APP_ID, OPTIONS, TITLE, WAIT, DesktopTest, Display,  # noqa: E402
                         Skip, add_cases, bare_env, distinct_items, in_private_tmp,
                         on_private_bus, parse_options, poll, preferred_item,
                         resolution_arguments, run_group, start, stop_group)

SCREEN = (1920, 1080)
# Run by the compositor once its Wayland and X displays are up: it tells them, with the X
# authority and sway's IPC socket, in a file that appears whole.
TELL = """\
printf '%s\\n%s\\n%s\\n%s\\n' "$WAYLAND_DISPLAY" "$DISPLAY" "${XAUTHORITY-}" "${SWAYSOCK-}" \\
    >"$1.new" && mv "$1.new" "$1"
"""


class Session:
    """A headless compositor with Xwayland at 1920x1080, in a process group, home and runtime
    directory of its own; the X display is the one the compositor hands its clients."""

    def __init__(self, scratch, kind):
        program = {"sway": "sway", "kwin_wayland": "kwin_wayland"}[kind]
        if shutil.which(program) is None:
            raise Skip(f"{program} is not installed (tools/common.sh installs it where "
                               "the release has it)")
        if shutil.which("Xwayland") is None:
            raise Skip("Xwayland is not installed")
        self.kind = kind
        home = os.path.join(scratch, f"{kind}-home")
        self.runtime = os.path.join(scratch, f"{kind}-runtime")
        for path in (home, self.runtime):
            os.makedirs(path, mode=0o700)
        tell = os.path.join(scratch, "tell.sh")
        with open(tell, "w") as file:
            file.write(TELL)
        told = os.path.join(scratch, f"{kind}-displays")
        env = bare_env(HOME=home, XDG_RUNTIME_DIR=self.runtime,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        env.pop("XAUTHORITY", None)
        if kind == "sway":
            config = os.path.join(scratch, "sway.conf")
            with open(config, "w") as file:
                file.write(f"output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]}\n"
                           f"xwayland enable\nexec sh {tell} {told}\n")
            env.update(WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                       WLR_LIBINPUT_NO_DEVICES="1")
            argv = ["sway", "-c", config]
        else:
            argv = ["kwin_wayland", "--virtual", "--width", str(SCREEN[0]), "--height",
                    str(SCREEN[1]), "--xwayland", "--no-lockscreen", "--socket",
                    "quibrel-wayland", f"sh {tell} {told}"]
        self.log_path = os.path.join(OPTIONS.artifacts, f"compositor-{kind}.log")
        with open(self.log_path, "wb") as log:
            try:
                self.process = start(argv, before_exec=os.setsid, env=env, stdout=log,
                                     stderr=subprocess.STDOUT)
            except PermissionError:
                # A file capability outside this system's bounding set (Debian 12's KWin
                # carries CAP_SYS_RESOURCE, which containers often drop) makes the kernel
                # refuse the program; a copy without it runs as a desktop without it would.
                argv[0] = shutil.copy(shutil.which(argv[0]), os.path.join(scratch, argv[0]))
                self.process = start(argv, before_exec=os.setsid, env=env, stdout=log,
                                     stderr=subprocess.STDOUT)
        try:
            def displays_told():
                if self.process.poll() is not None:
                    # sway before 1.8 takes root for a setuid start and refuses it.
                    if "Unable to drop root" in self.log():
                        raise Skip(f"this release's {program} refuses to run as root")
                    raise AssertionError(f"{program} ended ({self.process.returncode}):\n"
                                         f"{self.log()[-3000:]}")
                if not os.path.exists(told):
                    return None
                with open(told) as file:
                    return file.read().split("\n")[:4]
            wayland, x, authority, self.ipc = poll(displays_told, f"{program}'s displays")
            self.socket = os.path.join(self.runtime, wayland)
            # Every X client of this run (the launcher, the X utilities) shows the authority
            # that the compositor gave its Xwayland.
            if authority:
                os.environ["XAUTHORITY"] = authority
            self.display = Display(x)
        except BaseException:
            self.stop()
            raise

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def env(self, **extra):
        """A session's environment: its Wayland display and its X display; no platform chosen."""
        return bare_env(WAYLAND_DISPLAY=self.socket, XDG_SESSION_TYPE="wayland",
                        DISPLAY=self.display.name, **extra)

    def sway_nodes(self):
        """Every node of sway's tree (swaymsg -t get_tree)."""
        tree = json.loads(subprocess.run(
            ["swaymsg", "-s", self.ipc, "-r", "-t", "get_tree"], capture_output=True,
            check=True, timeout=WAIT).stdout)
        nodes, found = [tree], []
        while nodes:
            node = nodes.pop()
            found.append(node)
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def title_bar_height(self, window):
        """The height of the title bar that the compositor draws above the X window, or None
        while it draws none."""
        if self.kind == "sway":
            node = next((n for n in self.sway_nodes() if n.get("window") == window), None)
            return node and node["deco_rect"]["height"] or None
        extents = self.display.frame_extents(window)
        return extents and extents[2] or None

    def stop(self):
        stop_group(self.process)


class CompositorTest(DesktopTest):
    KIND = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.session = cls.started(lambda: Session(cls.scratch, cls.KIND))
        cls.display = cls.session.display
        # Xwayland learns the output's modes once it runs, which its first client starts.
        cls.modes = poll(lambda: distinct_items(cls.display.primary_output_sizes())
                         if len(cls.display.primary_output_sizes()) > 1 else None,
                         "Xwayland's list of modes")
        cls.preferred = preferred_item(cls.modes)

    def button(self, accessible, name):
        return self.reader.find(accessible, support.pyatspi.ROLE_PUSH_BUTTON, name)

    def test_x_window_framed_by_the_compositor_lists_the_x_displays_modes(self):
        run = self.launch(env=self.session.env())
        window = run.find()
        self.assertEqual(self.display.geometry(window)[2:], (274, 93))
        title = poll(lambda: self.session.title_bar_height(window), "the compositor's title bar")
        accessible = self.reader.window(run)
        self.assertEqual(self.reader.items(accessible), self.modes)
        self.assertEqual(self.reader.box_text(accessible), self.preferred)
        print(f"\n  {self.KIND} Xwayland {self.display.name}: window {hex(window)}, title bar "
              f"{title} px, {len(self.modes)} sizes, {self.preferred} preselected")
        self.reader.do(self.button(accessible, "Die"), "Press")
        self.assert_nothing_started(run)

    def test_x_controls_found_and_demo_starts_with_the_chosen_options(self):
        pyatspi = support.pyatspi
        run = self.launch(env=self.session.env())
        run.find()
        accessible = self.reader.window(run)
        for role, name in ((pyatspi.ROLE_LABEL, "Resolutions"),
                           (pyatspi.ROLE_LABEL, "Press this button->"),
                           (pyatspi.ROLE_COMBO_BOX, "Resolutions"),
                           (pyatspi.ROLE_CHECK_BOX, "Use VSync"),
                           (pyatspi.ROLE_CHECK_BOX, "Run in window"),
                           (pyatspi.ROLE_CHECK_BOX, "Silent"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Demo"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Die")):
            self.reader.find(accessible, role, name)
        windowed = self.reader.find(accessible, pyatspi.ROLE_CHECK_BOX, "Run in window")
        self.reader.do(windowed, "Toggle")
        poll(lambda: self.reader.has(windowed, pyatspi.STATE_CHECKED), "Run in window ticked")
        self.reader.do(self.button(accessible, "Demo"), "Press")
        self.assert_demo(run, [*resolution_arguments(self.preferred), "-win", "-v"])

    def choice_through_the_list_reaches_the_demo(self, platform):
        run = self.launch(env=self.session.env(**({"QT_QPA_PLATFORM": platform} if platform
                                                   else {})))
        accessible = self.reader.window(run)
        item = next(i for i in self.modes if i != self.preferred)

        def one_window():
            # sway lists top-level windows, not popups: an open list is no window of its own.
            if self.KIND == "sway":
                views = [n.get("name") for n in self.session.sway_nodes()
                         if n.get("pid") == run.process.pid]
                self.assertEqual(views, [TITLE], "the open list is a popup")
        # Qt before 6.5 natively on Wayland opens the list only once an input event has come
        # (without a seat it would crash), and none comes here.
        opens = platform != "wayland" or self.reader.toolkit_version(run) >= (6, 5)
        self.reader.choose(accessible, item, one_window, opens=opens)
        self.reader.do(self.button(accessible, "Demo"), "Press")
        self.assert_demo(run, [*resolution_arguments(item), "-v"])
        self.assertNotIn("popup", run.stderr())

    def test_native_window_maps_and_demo_starts_the_demo(self):
        run = self.launch(env=self.session.env(QT_QPA_PLATFORM="wayland"))
        accessible = self.reader.window(run)
        self.assertIsNone(self.display.find_window(run.process.pid, TITLE), "no X window")
        if self.KIND == "sway":
            poll(lambda: any(n.get("app_id") == APP_ID and n.get("visible")
                             for n in self.session.sway_nodes()), "sway's view of the window")
        self.assertEqual(self.reader.items(accessible), self.modes)
        self.reader.do(self.button(accessible, "Demo"), "Press")
        self.assert_demo(run, [*resolution_arguments(self.preferred), "-v"])


add_cases(CompositorTest, "choice_through_the_list_reaches_the_demo", [
    # name, the platform chosen; no key or pointer event reaches the window before
    ("on_x", None),
    ("natively", "wayland"),
], lambda self, platform: self.choice_through_the_list_reaches_the_demo(platform))

GROUPS = {kind: type(f"On_{kind}", (CompositorTest,), {"KIND": kind})
          for kind in ("sway", "kwin_wayland")}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    for enter in (in_private_tmp, on_private_bus):
        if reason := enter():
            return run_group(GROUPS[OPTIONS.group], reason)
    return run_group(GROUPS[OPTIONS.group])


if __name__ == "__main__":
    sys.exit(main())

"""What every end-to-end driver shares: processes, X servers and the utilities run against
them (the frame around a window, its close box), the stand-in demo's record, one start of the
launcher, the waits, and the test case that groups of runs build on.

A driver fills OPTIONS (parse_options), defines its groups as LauncherTest subclasses and runs
one of them (run_group). Every wait is bounded by WAIT seconds; everything started is ended in
every outcome.
"""

import argparse
import ctypes
import importlib.util
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass

TITLE = "Quibrel - Dornip - Plovarke"
# The name the desktop knows the launcher by: its X class and its Wayland app ID.
APP_ID = "net.quibrel.Launcher"
DEMO = "Quibrel.exe"
LAUNCHER = "quibrel-launcher"
PREFERRED = ["1280x720", "1920x1080", "1024x768", "800x600"]
SYSTEM_PATH = "/usr/bin:/bin"
# The bound of every wait, generous for the sanitizer build; waits end as soon as they can.
WAIT = 30.0
KEY_DELAY_MS = "20"
# The demo's arguments on an Xvfb at 1280x720, its only mode, with nothing changed.
DEFAULT = ["-w1280", "-h720", "-v"]
# A process that keeps one core busy, for the tests under load.
BUSY_LOOP = "while True:\n    pass\n"
# openbox with its stock configuration, outside a session manager.
OPENBOX = ["openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"]

OPTIONS = argparse.Namespace(launcher=None, demo=None, artifacts=None)


# ---------------------------------------------------------------------------------------------
# Processes and X servers


def _end_with_parent():
    """Runs in each child before exec: it is killed should this driver die without cleaning up."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start(argv, before_exec=None, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)

    def prepare():
        _end_with_parent()
        if before_exec is not None:
            before_exec()
    return subprocess.Popen(argv, preexec_fn=prepare, **kwargs)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_group(process):
    """Ends a process group: asked first, then killed with whatever is left of it."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass


def stop_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def poll(condition, what, timeout=WAIT, interval=0.03):
    """Returns condition()'s first true value; fails once timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)



def assert_centred(case, offset, explain=None):
    """Fails CASE unless OFFSET() (a frame's centre against the screen's, in px; None while the
    frame is not known) comes within 1 px on both axes while polling. EXPLAIN() adds to the
    failure's message."""
    offsets = []

    def centred():
        value = offset()
        if value is None:
            return False
        offsets.append(value)
        return all(abs(v) <= 1 for v in value)
    try:
        poll(centred, "the frame to be centred")
    except AssertionError:
        case.fail(f"the frame's centre is off the screen's by {offsets[-1:]} px"
                  + (f"\n{explain()}" if explain else ""))


def start_x_server(argv, log_path):
    """Starts an X server that picks a free display itself; returns (process, ":N")."""
    read_end, write_end = os.pipe()
    with open(log_path, "wb") as log:
        process = start([*argv, "-displayfd", str(write_end)], pass_fds=(write_end,),
                        stdout=log, stderr=subprocess.STDOUT)
    os.close(write_end)
    received = b""
    deadline = time.monotonic() + WAIT
    try:
        while not received.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            received += chunk
    finally:
        os.close(read_end)
    if not received.strip().isdigit():
        stop(process)
        with open(log_path, errors="replace") as log:
            raise RuntimeError(f"{argv[0]} did not start:\n{log.read()[-3000:]}")
    return process, ":" + received.strip().decode()


def dummy_xorg_conf(monitor):
    """An Xorg configuration with the dummy video driver and one screen, whose monitor has the
    given lines (its sync ranges and modelines, which decide the server's modes)."""
    return f"""\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "card"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
{monitor}EndSection
Section "Screen"
    Identifier "screen"
    Device "card"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "layout"
    Screen "screen"
EndSection
"""


def start_dummy_xorg(directory, monitor):
    """Starts Xorg with the dummy video driver (dummy_xorg_conf), its configuration and logs in
    the directory; returns (process, ":N"). Needs root: Xorg takes a configuration by its full
    path from root alone."""
    config = os.path.join(directory, "xorg.conf")
    with open(config, "w") as file:
        file.write(dummy_xorg_conf(monitor))
    config_dir = os.path.join(directory, "xorg.conf.d")
    os.makedirs(config_dir)
    return start_x_server(
        ["Xorg", "-config", config, "-configdir", config_dir, "-noreset", "-nolisten", "tcp",
         "-novtswitch", "-logfile", os.path.join(directory, "xorg.log")],
        os.path.join(directory, "xorg.out"))


def bare_env(**extra):
    """This driver's environment without any display or toolkit choice, plus the given values."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QT_") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                                    "XDG_SESSION_TYPE", "DESKTOP_STARTUP_ID")}
    env.update(extra)
    return env


class Display:
    """An X display and the X utilities run against it."""

    def __init__(self, name):
        self.name = name

    def env(self, **extra):
        return bare_env(DISPLAY=self.name, **extra)

    def run(self, *argv, check=True):
        result = subprocess.run(argv, env=self.env(), capture_output=True, timeout=WAIT)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}): "
                                 f"{result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def xdotool(self, *argv):
        return self.run("xdotool", *argv)

    def keys(self, *keys):
        if keys:
            self.xdotool("key", "--delay", KEY_DELAY_MS, *keys)

    def settle_keyboard(self):
        """Presses Shift once on a server that has no client yet. The first key XTEST sends
        switches the core keyboard to XTEST's own device, and the server then tells every
        client that the keyboard mapping changed. openbox answers by ungrabbing and grabbing
        again every key it binds, and a key pressed in between (the F4 of Alt+F4) goes to the
        focused window instead."""
        self.keys("shift")

    def type(self, text):
        self.xdotool("type", "--delay", KEY_DELAY_MS, "--", text)

    def bind_characters(self, text):
        """Puts each character of the text beyond ASCII on a spare key of its own, so that typing
        it never changes the keyboard mapping while a client is reading it."""
        spare = [int(keycode) for keycode in
                 re.findall(r"^keycode\s+(\d+) =\s*$", self.run("xmodmap", "-pke"), re.M)]
        characters = sorted({c for c in text if ord(c) > 0x7E})
        assert len(characters) <= len(spare), "spare keys for every character"
        for keycode, character in zip(spare, characters):
            keysym = ord(character) if ord(character) < 0x100 else 0x1000000 + ord(character)
            self.run("xmodmap", "-e", f"keycode {keycode} = {keysym:#x}")

    def find_window(self, pid, title):
        result = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                                 "--name", "^" + re.escape(title) + "$"],
                                env=self.env(), capture_output=True, timeout=WAIT)
        ids = result.stdout.split()
        return int(ids[0]) if result.returncode == 0 and ids else None

    def property(self, window, name):
        return self.run("xprop", "-id", str(window), name)

    def root_property(self, name):
        return self.run("xprop", "-root", name)

    def geometry(self, window):
        """(x, y, width, height) of a window, x and y on the screen."""
        info = self.run("xwininfo", "-id", str(window))
        value = {key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return tuple(value.values())

    def screen_size(self):
        """(width, height) of the screen."""
        info = self.run("xwininfo", "-root")
        return tuple(int(re.search(rf"{key}:\s+(\d+)", info).group(1))
                     for key in ("Width", "Height"))

    def top_level(self, window):
        """The child of the root window that holds the window: the frame of a reparenting window
        manager, or the window itself."""
        current = window
        while True:
            tree = self.run("xwininfo", "-id", str(current), "-children")
            root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
            if parent == root:
                return current
            current = parent

    def frame_extents(self, window):
        """The window's _NET_FRAME_EXTENTS (left, right, top, bottom), or None."""
        value = self.property(window, "_NET_FRAME_EXTENTS").partition("=")[2]
        extents = tuple(int(v) for v in re.findall(r"\d+", value))
        return extents if len(extents) == 4 else None

    def frame(self, window):
        """The frame around the window as the window manager reports it (x, y, width, height on
        the screen): the window's place grown by _NET_FRAME_EXTENTS; from a manager that reports
        none, as it tells its own layout; None before it has."""
        extents = self.frame_extents(window)
        if extents is None:
            return self.managers_own_frame(window)
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = extents
        return x - left, y - top, width + left + right, height + top + bottom

    def managers_own_frame(self, window):
        """The frame around the window as a manager that reports no _NET_FRAME_EXTENTS tells it
        in its own terms: i3's layout tree (i3-msg), whose floating container is the frame on
        the screen. None from any other manager, and before i3 has taken the window."""
        if shutil.which("i3-msg") is None:
            return None
        tree = self.run("i3-msg", "-t", "get_tree", check=False)
        try:
            nodes = [json.loads(tree)]
        except ValueError:
            return None
        while nodes:
            node = nodes.pop()
            for floating in node.get("floating_nodes", []):
                if any(child.get("window") == window for child in floating.get("nodes", [])):
                    rect = floating["rect"]
                    return rect["x"], rect["y"], rect["width"], rect["height"]
            nodes.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return None

    def frame_offset_from_centre(self, window):
        """How far the centre of the frame around the window lies from the screen's centre, in
        px (x, y); None while the frame is not known."""
        frame = self.frame(window)
        if frame is None:
            return None
        x, y, width, height = frame
        screen_width, screen_height = self.screen_size()
        return (2 * x + width - screen_width) / 2, (2 * y + height - screen_height) / 2

    def close_box(self, window):
        """Where the frame's close box is: the rightmost square button window above the window
        where the manager makes its buttons windows, else the title bar's right end, a title
        bar's height square (where the managers' themes put the close box)."""
        client_top = self.geometry(window)[1]
        buttons = []
        tree = self.run("xwininfo", "-id", str(self.top_level(window)), "-tree")
        # Each line: id, name, class, then "WxH+x+y  +X+Y" (size, place in its parent, place on
        # the screen).
        for line in tree.splitlines():
            found = re.search(
                r"^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$", line)
            if found is None or int(found.group(1), 16) == window:
                continue
            width, height, x, y = map(int, found.groups()[1:])
            if (width == height and width >= 8 and y + height <= client_top and
                    "IsViewable" in self.run("xwininfo", "-id", found.group(1))):
                buttons.append((x + width // 2, y + height // 2))
        if buttons:
            return max(buttons)
        x, y, width, _ = self.frame(window)
        top = client_top - y
        return x + width - top // 2, y + top // 2

    def screenshot(self, window, path, frame=False):
        self.run("import", "-window", str(window), *(["-frame"] if frame else []), path)

    def primary_output_sizes(self, output=None):
        """The (width, height) of every mode of the primary output, as xrandr lists them (the
        first connected output when none is primary), or of the output named."""
        lines = self.run("xrandr", "--verbose").splitlines()
        outputs = [i for i, line in enumerate(lines) if re.match(r"\S+ connected", line)]
        primary = [i for i in outputs if re.match(r"\S+ connected primary", lines[i])]
        if output is not None:
            primary = [i for i, line in enumerate(lines) if line.startswith(output + " ")]
        first = (primary or outputs)[0]
        sizes, width = [], None
        for line in lines[first + 1:]:
            if not line[:1].isspace():
                break
            if m := re.match(r"\s+h: width\s+(\d+)", line):
                width = int(m.group(1))
            elif m := re.match(r"\s+v: height\s+(\d+)", line):
                sizes.append((width, int(m.group(1))))
        return sizes


def distinct_items(sizes):
    return [f"{w}x{h}" for w, h in sorted(set(sizes))]


def preferred_item(items):
    return next((p for p in PREFERRED if p in items), None)


def resolution_arguments(item):
    return [] if item is None else ["-w" + item.split("x")[0], "-h" + item.split("x")[1]]


# ---------------------------------------------------------------------------------------------
# The root window's substructure, as X reports it


class SubstructureRecorder:
    """Records every child of the root window's creation, configuration, mapping, reparenting
    and destruction, in order, from a connection of its own read by a thread of its own. Needs
    python3-xlib (the system's Python)."""

    def __init__(self, name):
        from Xlib import X
        from Xlib import display as xdisplay
        self._X = X
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.events = []
        self.lock = threading.Condition()
        self.last = time.monotonic()
        self.done = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        X = self._X
        while not self.done:
            if not self.display.pending_events():
                select.select([self.display], [], [], 0.05)
                if not self.display.pending_events():
                    continue
            event = self.display.next_event()
            record = None
            if event.type == X.CreateNotify:
                record = ("create", event.window.id, event.x, event.y)
            elif event.type == X.ConfigureNotify:
                record = ("configure", event.window.id, event.x, event.y)
            elif event.type == X.MapNotify:
                record = ("map", event.window.id)
            elif event.type == X.UnmapNotify:
                record = ("unmap", event.window.id)
            elif event.type == X.DestroyNotify:
                record = ("destroy", event.window.id)
            elif event.type == X.ReparentNotify:
                record = ("reparent", event.window.id, event.parent.id, event.x, event.y)
            if record is not None:
                with self.lock:
                    self.events.append(record)
                    self.last = time.monotonic()
                    self.lock.notify_all()

    def wait_for(self, what, condition):
        """Waits until condition(events) holds; returns its value."""
        deadline = time.monotonic() + WAIT
        with self.lock:
            while True:
                value = condition(self.events)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}: {self.events[-20:]}")
                self.lock.wait(left)

    def quiet(self, seconds, bound=10.0):
        """Waits until nothing happened for SECONDS, at most BOUND: for a measurement, which
        cannot know what a manager still does."""
        start = time.monotonic()
        with self.lock:
            while time.monotonic() < start + bound:
                left = seconds - (time.monotonic() - max(self.last, start))
                if left <= 0:
                    return
                self.lock.wait(left)

    def close(self):
        self.done = True
        self.thread.join()
        self.display.close()

    def frame_places(self, frame, since=0):
        """The frame's places from event SINCE on: where it was first mapped, then every place
        it was moved to while mapped, until it was unmapped or destroyed."""
        with self.lock:
            events = self.events[since:]
        place, mapped, places = None, False, []
        for kind, window, *rest in events:
            if window != frame:
                continue
            if kind in ("create", "configure"):
                if mapped and (rest[0], rest[1]) != place:
                    places.append((rest[0], rest[1]))
                place = (rest[0], rest[1])
            elif kind == "map" and not mapped:
                mapped = True
                places.append(place)
            elif kind in ("unmap", "destroy") and mapped:
                break
        return places


# ---------------------------------------------------------------------------------------------
# The stand-in demo and one start of the launcher


def record_fields(data):
    """The fields of a stand-in demo's record, "<name> <length>\\n<bytes>\\n" each, in order:
    (name, bytes)."""
    fields, position = [], 0
    while position < len(data):
        newline = data.index(b"\n", position)
        name, length = data[position:newline].split(b" ")
        begin = newline + 1
        end = begin + int(length)
        fields.append((name.decode(), data[begin:end]))
        position = end + 1
    return fields


@dataclass
class DemoRecord:
    args: list
    cwd: bytes
    exe: bytes
    fds: str
    pid: int
    sid: int
    fields: dict

    @staticmethod
    def parse(data):
        fields = record_fields(data)
        value = dict(fields)
        return DemoRecord(args=[v for n, v in fields if n == "arg"], cwd=value["cwd"],
                          exe=value["exe"], fds=value["fds"].decode(), pid=int(value["pid"]),
                          sid=int(value["sid"]), fields=value)

    def environment(self):
        return dict(entry.split(b"=", 1) for entry in self.environment_entries())

    def environment_entries(self):
        """The demo's environment, "NAME=value" each, in its order."""
        return [entry for entry in self.fields["environ"].split(b"\0") if entry]

    def stdio(self):
        return self.fields["stdio"].decode(errors="replace").splitlines()


def place_launcher(directory):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, LAUNCHER)
    shutil.copy2(OPTIONS.launcher, path)
    return path


def place_demo(directory, mode=0o755, content=None):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, DEMO)
    if content is None:
        shutil.copyfile(OPTIONS.demo, path)
    else:
        with open(path, "wb") as file:
            file.write(content)
    os.chmod(path, mode)
    return path


def running_demos(under):
    """Paths of running processes whose program is a stand-in demo copy under a directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe.startswith(under + "/") and os.path.basename(exe).startswith(DEMO):
            found.append(exe)
    return found


class LauncherRun:
    """One start of the launcher: from a working directory, with a PATH and arguments, and an
    extra inherited descriptor that the demo must not get."""

    def __init__(self, display, scope, scratch, executable, cwd, argv=None, path=SYSTEM_PATH,
                 env=None, before_exec=None, stderr=None, runtime_dir=True):
        self.display = display
        self.scope = scope  # where every demo this run could start lies
        # An open directory instead of a path: entered by descriptor, for paths of any length.
        self.cwd = None if isinstance(cwd, int) else os.path.realpath(cwd)
        self.record = os.path.join(scratch, "record")
        self.out_path = os.path.join(scratch, "stdout")
        self.err_path = os.path.join(scratch, "stderr")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        if env is None:
            env = display.env(QT_QPA_PLATFORM="xcb")
        env.pop("XDG_RUNTIME_DIR", None)
        if runtime_dir:
            env["XDG_RUNTIME_DIR"] = runtime if runtime_dir is True else runtime_dir
        env.update(PATH=path, QUIBREL_STANDIN_RECORD=self.record)
        self.env = env
        extra = os.open("/dev/null", os.O_RDONLY)
        here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
        try:
            if self.cwd is None:
                os.fchdir(cwd)
            with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
                self.process = start(argv or [executable], cwd=self.cwd, env=env, stdout=out,
                                     stderr=err if stderr is None else stderr,
                                     pass_fds=(extra,), before_exec=before_exec)
        finally:
            os.fchdir(here)
            os.close(here)
            os.close(extra)

    def stderr(self):
        with open(self.err_path, "rb") as err:
            return err.read().decode(errors="replace")

    def stdout(self):
        with open(self.out_path, "rb") as out:
            return out.read()

    def find(self, title=TITLE):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"launcher ended ({self.process.returncode}) before showing "
                                     f"'{title}':\n{self.stderr()}")
            return self.display.find_window(self.process.pid, title)
        return poll(found, f"the window '{title}'")

    def show(self, focus=True):
        """Waits for the launcher window and gives it the keyboard focus (no window manager)."""
        window = self.find()
        if focus:
            self.display.xdotool("windowfocus", "--sync", str(window))
        return window

    def finish(self):
        try:
            return self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"launcher still running after {WAIT:.0f} s\n"
                                 f"{self.diagnosis()}") from None

    def diagnosis(self):
        """What a launcher that should have ended is doing: each thread's state and the call it
        waits in, its windows and the display's focus, and its messages."""
        pid = self.process.pid
        lines = []
        try:
            threads = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
        except OSError as error:
            threads = []
            lines.append(f"threads: {error}")
        for tid in threads:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)
                name = fields[0].split("(", 1)[1]
                with open(f"/proc/{pid}/task/{tid}/wchan") as wchan:
                    waits = wchan.read()
                with open(f"/proc/{pid}/task/{tid}/syscall") as syscall:
                    call = syscall.read().split()[:1]
            except OSError as error:
                lines.append(f"thread {tid}: {error}")
                continue
            lines.append(f"thread {tid} {name}: state {fields[1].split()[0]}, waits in "
                         f"{waits or '-'}, system call {call}")
        if self.display.name is not None:
            def ask(*argv):
                try:
                    # A display that has stopped answering must not hold the report back.
                    result = subprocess.run(argv, env=self.display.env(), capture_output=True,
                                            timeout=5)
                except (OSError, subprocess.TimeoutExpired) as error:
                    return str(error)
                return (result.stdout or result.stderr).decode(errors="replace").strip()
            for window in filter(str.isdigit, ask("xdotool", "search", "--all", "--pid",
                                                  str(pid), "--name", "").split()):
                shown = re.search(r"Map State: (\S+)", ask("xwininfo", "-id", window))
                lines.append(f"window {window}: {shown.group(1) if shown else 'gone'}")
            lines.append(f"focus: {ask('xdotool', 'getwindowfocus')}; "
                         f"{ask('xprop', '-root', '_NET_ACTIVE_WINDOW')}")
        lines.append(f"messages:\n{self.stderr()}")
        return "\n".join(lines)

    def demo(self):
        poll(lambda: os.path.exists(self.record), "the demo's record")
        with open(self.record, "rb") as file:
            return DemoRecord.parse(file.read())

    def demo_started(self):
        # A started demo is either running or has written its record before it ended.
        return bool(running_demos(self.scope)) or os.path.exists(self.record)

    def kill(self):
        stop(self.process)


# ---------------------------------------------------------------------------------------------
# Shared by the groups


class LauncherTest(unittest.TestCase):
    """Keeps a scratch directory and the started processes per group, and gives each case a
    directory of its own."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="quibrel-e2e-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.processes = []
        cls.addClassCleanup(lambda: [stop(p) for p in reversed(cls.processes)])
        cls.case_count = 0
        # The launcher with the demo beside it, as installed.
        cls.app = os.path.join(cls.scratch, "app")
        cls.launcher = place_launcher(cls.app)
        cls.demo_file = place_demo(cls.app)

    @classmethod
    def start_xvfb(cls, size="1280x720"):
        process, name = start_x_server(
            ["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{size}x24"],
            os.path.join(cls.scratch, "xvfb.log"))
        cls.processes.append(process)
        display = Display(name)
        display.settle_keyboard()
        return display

    @classmethod
    def start_window_manager(cls, name, argv, env, log_path):
        """Starts a window manager on cls.display in a process group of its own (with whatever
        it starts), and waits until it has announced itself on the root window."""
        with open(log_path, "wb") as log:
            process = start(argv, before_exec=os.setsid, env=env, stdout=log,
                            stderr=subprocess.STDOUT)
        cls.processes.append(process)
        cls.addClassCleanup(stop_group, process)

        def announced():
            if process.poll() is not None:
                with open(log_path, errors="replace") as log:
                    raise AssertionError(f"{name} did not start ({process.poll()}):\n"
                                         f"{log.read()[-3000:]}")
            return "window id" in cls.display.root_property("_NET_SUPPORTING_WM_CHECK")
        poll(announced, name)
        return process

    def case_dir(self, name="case"):
        type(self).case_count += 1
        path = os.path.join(self.scratch, f"{type(self).case_count:03d}-{name}")
        os.makedirs(path)
        return path

    def launch(self, executable=None, cwd=None, display=None, **kwargs):
        """Starts the launcher (the installed one unless named) on the group's display unless
        another is given, in a working directory of the case's own unless one is given."""
        scratch = self.case_dir("run")
        if cwd is None:
            cwd = os.path.join(scratch, "work dir é")
            os.makedirs(cwd)
        run = LauncherRun(display or self.display, self.scratch, scratch,
                          executable or self.launcher, cwd, **kwargs)
        self.addCleanup(run.kill)
        return run

    def assert_demo(self, run, arguments, exe=None):
        """The launcher started the demo with these arguments, in its own working directory and
        session, with only 0, 1 and 2 open, and ended with status 0."""
        self.assertEqual(run.finish(), 0, run.stderr())
        record = run.demo()
        self.assertEqual(record.args, [DEMO.encode()] + [os.fsencode(a) for a in arguments])
        self.assertEqual(record.exe, os.fsencode(exe or self.demo_file))
        self.assertEqual(record.cwd, os.fsencode(run.cwd))
        self.assertEqual(record.fds, "0 1 2")
        self.assertEqual(record.sid, record.pid, "the demo leads a session of its own")

    def geometries_until_die(self, run, window):
        """Presses Die (Tab from Demo, then Return) and samples the window's geometry until the
        launcher has ended: every event before the press has then been handled."""
        self.display.keys("Tab", "Return")
        seen = []
        while run.process.poll() is None:
            result = subprocess.run(["xwininfo", "-id", str(window)], env=self.display.env(),
                                    capture_output=True, timeout=WAIT)
            if result.returncode != 0:
                break
            seen.append(self.display.geometry(window))
            time.sleep(0.03)
        self.assert_nothing_started(run)
        return seen

    def assert_nothing_started(self, run):
        """The launcher ended with status 0 and started no demo."""
        self.assertEqual(run.finish(), 0, run.stderr())
        self.assertFalse(run.demo_started(), "a demo was started")

    def assert_one_line_failure(self, run):
        """The launcher ended with status 1, one line on stderr and nothing on stdout, and
        started no demo; returns the line."""
        self.assertEqual(run.finish(), 1, run.stderr())
        self.assertEqual(run.stdout(), b"")
        lines = run.stderr().splitlines(keepends=True)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith("\n") and lines[0].strip(), lines)
        self.assertFalse(run.demo_started(), "a demo was started")
        return lines[0].rstrip("\n")


# ---------------------------------------------------------------------------------------------
# A screen reader's view: at-spi2-core on a private session bus, read with pyatspi

# D-Bus starts the accessibility bus's launcher through this service file.
ATSPI_BUS_SERVICE = "dbus-1/services/org.a11y.Bus.service"
# Imported by ScreenReader once the accessibility bus is up. Roles, states and relations are
# compared as its constants: their display names differ between at-spi2-core releases.
pyatspi = None


class Skip(Exception):
    """A component this group needs cannot run here."""


def atspi_bus_launcher():
    """at-spi2-core's bus launcher, as D-Bus would start it: its service file's Exec line."""
    data_dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    for directory in data_dirs.split(":"):
        try:
            with open(os.path.join(directory, ATSPI_BUS_SERVICE)) as service:
                found = re.search(r"^Exec=(\S+)", service.read(), re.M)
        except OSError:
            continue
        if found and os.access(found.group(1), os.X_OK):
            return found.group(1)
    return None


def nick(constant):
    """An AT-SPI constant's own name, for messages."""
    return getattr(constant, "value_nick", str(constant))


class ScreenReader:
    """Starts at-spi2-core's bus launcher on this process's (private) session bus, turns
    accessibility on as a screen reader does, and reads the tree of a process's windows."""

    def __init__(self, scratch):
        launcher = atspi_bus_launcher()
        if launcher is None:
            raise Skip(f"no {ATSPI_BUS_SERVICE} names a bus launcher (at-spi2-core)")
        # Imported only once the bus launcher owns its name: pyatspi asks for the bus at once.
        if importlib.util.find_spec("pyatspi") is None:
            raise Skip(f"pyatspi cannot be imported by {sys.executable} (python3-pyatspi)")
        # The accessibility bus's socket lies in the runtime directory: one of its own, so that
        # two groups at once never share it.
        runtime = os.path.join(scratch, "at-spi-runtime")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(scratch, "at-spi.log"), "wb") as log:
            self.process = start([launcher, "--launch-immediately"],
                                 env=dict(bare_env(), GSETTINGS_BACKEND="memory",
                                          XDG_RUNTIME_DIR=runtime),
                                 stdout=log, stderr=subprocess.STDOUT)

        def owned():
            result = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.a11y.Bus"], capture_output=True, text=True, timeout=WAIT)
            return "boolean true" in result.stdout
        # Asked before it owns its name, the bus would start a launcher of its own.
        poll(owned, "at-spi2-core's bus launcher")

        def enabled():
            result = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                 "string:IsEnabled", "variant:boolean:true"], capture_output=True, timeout=WAIT)
            return result.returncode == 0
        poll(enabled, "the accessibility bus")
        global pyatspi
        import pyatspi
        # From at-spi2-core 2.61 on, accessibility is on while an AT listens for events, as a
        # screen reader does; the property above stays for the releases before.
        self.listener = lambda event: None
        pyatspi.Registry.registerEventListener(self.listener, "object:state-changed:focused")

    def stop(self):
        stop(self.process)

    def application(self, pid):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def window(self, run, title=TITLE):
        """The launcher's showing window, once its controls are there."""
        def found():
            if run.process.poll() is not None:
                raise AssertionError(f"launcher ended ({run.process.returncode}):\n{run.stderr()}")
            app = self.application(run.process.pid)
            if app is None:
                return None
            for window in app:
                if window is not None and window.name == title \
                        and self.has(window, pyatspi.STATE_SHOWING) and window.childCount >= 8:
                    return window
            return None
        return poll(found, f"the accessible window '{title}'")

    def has(self, accessible, state):
        return state in self.states(accessible)

    def states(self, accessible):
        return set(accessible.getState().getStates())

    def controls(self, window):
        return [window.getChildAtIndex(i) for i in range(window.childCount)]

    def find(self, window, role, name):
        matches = [c for c in self.controls(window) if c.getRole() == role and c.name == name]
        seen = [(nick(c.getRole()), c.name) for c in self.controls(window)]
        assert len(matches) == 1, f"one {nick(role)} '{name}' among {seen}"
        return matches[0]

    def relations(self, accessible):
        return {(r.getRelationType(), r.getTarget(i).name)
                for r in accessible.getRelationSet() for i in range(r.getNTargets())}

    def actions(self, accessible):
        try:
            action = accessible.queryAction()
        except NotImplementedError:
            return []
        return [action.getName(i) for i in range(action.nActions)]

    def do(self, accessible, name):
        action = accessible.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        assert name in names, f"action {name} among {names}"
        action.doAction(names.index(name))

    def resolution_list(self, window):
        box = self.find(window, pyatspi.ROLE_COMBO_BOX, "Resolutions")
        lists = [box.getChildAtIndex(i) for i in range(box.childCount)
                 if box.getChildAtIndex(i).getRole() == pyatspi.ROLE_LIST]
        assert len(lists) == 1, "the box has one list"
        return box, lists[0]

    def items(self, window):
        """The texts of the resolution box's list, in order."""
        _, items = self.resolution_list(window)
        return [items.getChildAtIndex(i).name for i in range(items.childCount)]

    def box_text(self, window):
        """The resolution box's text, as its line edit holds it."""
        box, _ = self.resolution_list(window)
        edit = [box.getChildAtIndex(i) for i in range(box.childCount)
                if box.getChildAtIndex(i).getRole() == pyatspi.ROLE_TEXT]
        assert len(edit) == 1, "the box has one line edit"
        return edit[0].queryText().getText(0, -1)

    def toolkit_version(self, run):
        """The Qt release the launcher runs on, as its accessible application tells it."""
        version = self.application(run.process.pid).get_toolkit_version()
        return tuple(int(part) for part in version.split(".")[:2])

    def choose(self, window, item, while_open=None, opens=True):
        """Opens the resolution box's list through its ShowMenu action (or, unless opens,
        asserts that the action left it closed) and chooses an item through AT-SPI's Selection
        (or the item's action where there is none), as screen readers and voice control do;
        while_open() is called while the list shows. Waits until the box's text is the item
        and the list is closed."""
        box, items = self.resolution_list(window)
        self.do(box, "ShowMenu")
        if opens:
            poll(lambda: self.has(items, pyatspi.STATE_SHOWING), "the open list")
            if while_open is not None:
                while_open()
        else:
            # The action has been answered: the launcher is running and has done it.
            assert not self.has(items, pyatspi.STATE_SHOWING), "the list stays closed"
        index = self.items(window).index(item)
        try:
            selection = items.querySelection()
        except NotImplementedError:
            # Qt before 6.5 offers no Selection on a list; a screen reader there selects an
            # item through the item's own action.
            self.do(items.getChildAtIndex(index), "Toggle")
        else:
            assert selection.selectChild(index), "selectChild"
        poll(lambda: self.box_text(window) == item, f"the box's text {item}")
        poll(lambda: not self.has(items, pyatspi.STATE_SHOWING), "the list closed")


def in_private_tmp():
    """Runs this driver again in a mount namespace of its own with a fresh /tmp, where weston
    never meets another X server's lock files or sockets. Returns a skip reason, or None."""
    if os.environ.get("QUIBREL_PRIVATE_TMP") == "mounted":
        return None  # run again inside, under a private bus
    if "QUIBREL_PRIVATE_TMP" in os.environ:
        if os.environ["QUIBREL_PRIVATE_TMP"] != str(os.getpid()):
            return "not in the mount namespace made for this driver"
        # What this run needs from the old /tmp (a checkout or build tree may lie there) is
        # bound back at the same place, reached through a descriptor of the old /tmp.
        needed = {os.path.relpath(path, "/tmp").split(os.sep)[0]
                  for path in (os.path.abspath(sys.argv[0]), os.getcwd(), OPTIONS.launcher,
                               OPTIONS.demo, os.path.abspath(OPTIONS.artifacts))
                  if path.startswith("/tmp/")}
        old_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
        try:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "quibrel-tmp", "/tmp"],
                           check=True, timeout=WAIT)
            for name in sorted(needed):
                os.mkdir(os.path.join("/tmp", name))
                # Taken as it stands: canonicalised, the source would be the new /tmp's.
                subprocess.run(["mount", "--no-canonicalize", "--bind",
                                f"/proc/self/fd/{old_tmp}/{name}", os.path.join("/tmp", name)],
                               check=True, timeout=WAIT, pass_fds=(old_tmp,))
        finally:
            os.close(old_tmp)
        os.mkdir("/tmp/.X11-unix", 0o1777)
        os.chmod("/tmp/.X11-unix", 0o1777)
        os.environ["QUIBREL_PRIVATE_TMP"] = "mounted"
        return None
    if os.geteuid() != 0:
        return "weston and its private /tmp (a mount namespace) need root"
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, timeout=WAIT)
    if probe.returncode != 0:
        return f"no mount namespace here: {probe.stderr.decode(errors='replace').strip()}"
    # exec keeps the process id, which marks the namespace as made for this very process.
    env = dict(os.environ, QUIBREL_PRIVATE_TMP=str(os.getpid()))
    # The driver that was started, which imports this module.
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                           sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]], env)
    return None


def on_private_bus():
    """Runs this driver again under dbus-run-session, with a session bus of its own."""
    # The marker holds the bus this driver was started with; run again, the driver is never
    # run a third time, whatever the bus.
    before = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    if "QUIBREL_PRIVATE_BUS" in os.environ:
        if os.environ["QUIBREL_PRIVATE_BUS"] == before:
            return "dbus-run-session gave no session bus of its own"
        return None
    if shutil.which("dbus-run-session") is None:
        return "dbus-run-session is not installed"
    env = dict(os.environ, QUIBREL_PRIVATE_BUS=before)
    # The driver that was started, which imports this module.
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable,
                                    os.path.abspath(sys.argv[0]), *sys.argv[1:]], env)
    return None


class DesktopTest(LauncherTest):
    """A group with a screen reader on the private bus; without a display of its own, the
    launcher is started without any X display."""

    display = Display(None)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reader = cls.started(lambda: ScreenReader(cls.scratch))

    @classmethod
    def started(cls, make):
        try:
            component = make()
        except Skip as reason:
            raise unittest.SkipTest(str(reason)) from None
        cls.addClassCleanup(component.stop)
        return component


def add_cases(cls, prefix, table, body):
    """Adds one test method per row of a table: test_<prefix>_<row name>."""
    for name, *row in table:
        def method(self, row=row):
            body(self, *row)
        method.__name__ = f"test_{prefix}_{name}"
        setattr(cls, method.__name__, method)


def parse_options(description, groups=None, paths=()):
    """Fills OPTIONS from the command line: the launcher, the demo, the artifacts' directory,
    the further files named by paths, and one of the groups where there are groups."""
    parser = argparse.ArgumentParser(description=description)
    for name in ("launcher", "demo", *paths, "artifacts"):
        parser.add_argument("--" + name.replace("_", "-"), required=True)
    if groups is not None:
        parser.add_argument("group", choices=sorted(groups))
    parser.parse_args(namespace=OPTIONS)
    for name in ("launcher", "demo", *paths):
        setattr(OPTIONS, name, os.path.realpath(getattr(OPTIONS, name)))
    os.makedirs(OPTIONS.artifacts, exist_ok=True)


def run_group(case, skip_reason=None):
    """Runs one group's tests; returns the driver's status: 77 (skipped), saying why, when the
    group cannot run here or every test of it was skipped; else 0 when all passed, 1 if not."""
    if skip_reason:
        print(f"skipped: {skip_reason}")
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if result.wasSuccessful() and result.skipped and len(result.skipped) >= result.testsRun:
        print("skipped: " + "; ".join(sorted({reason for _, reason in result.skipped})))
        return 77
    return 0 if result.wasSuccessful() else 1

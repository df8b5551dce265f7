#!/usr/bin/env python3
"""End-to-end tests of the launcher: the built executable on real X servers, used through the
keyboard and the mouse with xdotool as a user would, starting a stand-in demo that records its
arguments, working directory, descriptors and session.

    launcher_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

GROUP names one of the groups in GROUPS at the end of this file. Every wait is bounded by
WAIT seconds; everything started is ended in every outcome.
"""

import argparse
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

TITLE = "Quibrel - Dornip - Plovarke"
DEMO = "Quibrel.exe"
LAUNCHER = "quibrel-launcher"
PREFERRED = ["1280x720", "1920x1080", "1024x768", "800x600"]
SYSTEM_PATH = "/usr/bin:/bin"
# The bound of every wait, generous for the sanitizer build; waits end as soon as they can.
WAIT = 30.0
KEY_DELAY_MS = "20"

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


class Display:
    """An X display and the X utilities run against it."""

    def __init__(self, name):
        self.name = name

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QT_") and k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
        env["DISPLAY"] = self.name
        env.update(extra)
        return env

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
# The stand-in demo and one start of the launcher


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
        fields, position = [], 0
        while position < len(data):
            newline = data.index(b"\n", position)
            name, length = data[position:newline].split(b" ")
            begin = newline + 1
            end = begin + int(length)
            fields.append((name.decode(), data[begin:end]))
            position = end + 1
        value = dict(fields)
        return DemoRecord(args=[v for n, v in fields if n == "arg"], cwd=value["cwd"],
                          exe=value["exe"], fds=value["fds"].decode(), pid=int(value["pid"]),
                          sid=int(value["sid"]), fields=value)

    def environment(self):
        return dict(entry.split(b"=", 1) for entry in self.fields["environ"].split(b"\0")
                    if entry)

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


def stop_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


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

    def case_dir(self, name="case"):
        type(self).case_count += 1
        path = os.path.join(self.scratch, f"{type(self).case_count:03d}-{name}")
        os.makedirs(path)
        return path

    def launch(self, executable=None, cwd=None, **kwargs):
        scratch = self.case_dir("run")
        if cwd is None:
            cwd = os.path.join(scratch, "work dir é")
            os.makedirs(cwd)
        run = LauncherRun(self.display, self.scratch, scratch, executable or self.launcher, cwd,
                          **kwargs)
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
        self.assertEqual(run.finish(), 0, run.stderr())
        self.assertFalse(run.demo_started(), "a demo was started")


def add_cases(cls, prefix, table, body):
    """Adds one test method per row of a table: test_<prefix>_<row name>."""
    for name, *row in table:
        def method(self, row=row):
            body(self, *row)
        method.__name__ = f"test_{prefix}_{name}"
        setattr(cls, method.__name__, method)


DEFAULT = ["-w1280", "-h720", "-v"]  # On Xvfb at 1280x720, its only mode.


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
        config = "/etc/xdg/openbox/rc.xml"
        with open(os.path.join(cls.scratch, "openbox.log"), "wb") as log:
            cls.processes.append(start(["openbox", "--sm-disable", "--config-file", config],
                                       env=cls.display.env(), stdout=log,
                                       stderr=subprocess.STDOUT))
        poll(lambda: "window id" in cls.display.root_property("_NET_SUPPORTING_WM_CHECK"),
             "openbox")

    def managed(self, run):
        """Waits until openbox has framed the launcher window and made it the active one."""
        window = run.show(focus=False)
        poll(lambda: f"# {hex(window)}" in self.display.root_property("_NET_ACTIVE_WINDOW"),
             "the launcher window to become active")
        return window

    def frame(self, window):
        """The frame's rectangle on the screen (x, y, width, height), from the window's geometry
        and the extents the window manager reports."""
        x, y, width, height = self.display.geometry(window)
        left, right, top, bottom = (int(v) for v in re.findall(
            r"\d+", self.display.property(window, "_NET_FRAME_EXTENTS").split("=")[1]))
        return x - left, y - top, width + left + right, height + top + bottom

    def frame_offset_from_centre(self, window):
        """How far the centre of the frame around the window lies from the screen's centre,
        in px (x, y)."""
        x, y, width, height = self.frame(window)
        screen = re.search(r"dimensions:\s+(\d+)x(\d+)", self.display.run("xdpyinfo"))
        return ((2 * x + width - int(screen.group(1))) / 2,
                (2 * y + height - int(screen.group(2))) / 2)

    def assert_frame_centred(self, window):
        assert_centred(self, lambda: self.frame_offset_from_centre(window))


class WindowManager(WithOpenbox):
    def close_box_centre(self, window):
        """The centre of the frame's close box: the rightmost square button above the window
        (openbox's title bar ends with it)."""
        y = self.display.geometry(window)[1]
        frame = re.search(r"Parent window id: (0x[0-9a-f]+)",
                          self.display.run("xwininfo", "-id", str(window), "-children")).group(1)
        buttons = []
        for line in self.display.run("xwininfo", "-id", frame, "-tree").splitlines():
            if m := re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$", line):
                w, h, bx, by = map(int, m.groups())
                if w == h and w >= 8 and by < y:
                    buttons.append((bx + w // 2, by + h // 2))
        return max(buttons)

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
        extents = [int(v) for v in re.findall(
            r"\d+", self.display.property(window, "_NET_FRAME_EXTENTS").split("=")[1])]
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
        extents = self.display.property(window, "_NET_FRAME_EXTENTS").split("=")[1]
        self.set_extents(window, tuple(int(v) for v in re.findall(r"\d+", extents)))
        seen = self.geometries_until_die(run, window)
        self.assertTrue(all(g == placed for g in seen), f"moved from {placed}: {set(seen)}")

    def ended_by(self, action):
        run = self.launch()
        window = self.managed(run)
        if action == "close_box":
            x, y = self.close_box_centre(window)
            self.display.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        elif action.startswith("click "):
            x, y = action.split()[1:]
            self.display.xdotool("mousemove", "--window", str(window), x, y, "click", "1")
        else:
            self.display.keys(*action.split())
        return run

    def test_demo_clicked(self):
        self.assert_demo(self.ended_by("click 145 72"), DEFAULT)


BUSY_LOOP = "while True:\n    pass\n"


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
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QT_") and k not in ("DISPLAY", "WAYLAND_DISPLAY",
                                                        "XDG_SESSION_TYPE")}
        if platform:
            env["QT_QPA_PLATFORM"] = platform
        run = LauncherRun(Display(None), self.scratch, self.case_dir("run"), self.launcher,
                          self.case_dir("work"), argv=[self.launcher, *args], env=env)
        self.addCleanup(run.kill)
        self.assertEqual(run.finish(), 1, run.stderr())
        self.assertEqual(run.stdout(), b"")
        lines = run.stderr().splitlines(keepends=True)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith("\n") and lines[0].strip(), lines)
        self.assertFalse(run.demo_started(), "a demo was started")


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
XORG_CONF = """\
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
    HorizSync 37.0-44.0, 80.0-100.0
    VertRefresh 85.0-85.1
    Modeline "wide-84.5" 101.4 1152 1160 1192 1200 900 950 960 1000
    Modeline "wide-85.0" 102.0 1152 1160 1192 1200 900 950 960 1000
    Modeline "wide-85.5" 102.6 1152 1160 1192 1200 900 950 960 1000
    Modeline "portrait" 72.0 768 776 792 800 1024 1030 1040 1059
EndSection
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
        config = os.path.join(cls.scratch, "xorg.conf")
        with open(config, "w") as file:
            file.write(XORG_CONF)
        config_dir = os.path.join(cls.scratch, "xorg.conf.d")
        os.makedirs(config_dir)
        process, name = start_x_server(
            ["Xorg", "-config", config, "-configdir", config_dir, "-noreset", "-nolisten", "tcp",
             "-novtswitch", "-logfile", os.path.join(cls.scratch, "xorg.log")],
            os.path.join(cls.scratch, "xorg.out"))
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
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QT_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = LauncherRun(Display(None), self.scratch, self.case_dir("run"), self.launcher,
                          self.case_dir("work"), env=env, stderr=writer)
        self.addCleanup(run.kill)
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
        run = LauncherRun(display, self.scratch, self.case_dir("run"), launcher,
                          self.case_dir("work"), env=env, path=self.case_dir("empty-bin"))
        self.addCleanup(run.kill)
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


def parse_options(description, groups):
    """Fills OPTIONS from the command line: the launcher, the demo, the artifacts and a group."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("group", choices=sorted(groups))
    parser.parse_args(namespace=OPTIONS)
    OPTIONS.launcher = os.path.realpath(OPTIONS.launcher)
    OPTIONS.demo = os.path.realpath(OPTIONS.demo)
    os.makedirs(OPTIONS.artifacts, exist_ok=True)


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    if OPTIONS.group == "xorg_modes" and os.geteuid() != 0:
        print("skipped: Xorg with the dummy video driver runs as root only")
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[OPTIONS.group])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of the folder for any Linux: the packed folder unpacked, the stand-in demo put
beside its launcher as Quibrel.exe, and the launcher run on an Xvfb through xdotool.

    folder_e2e.py --archive TAR.XZ --demo PATH --artifacts DIR [--root DIR] [--other-qt]

--root DIR   runs the launcher in that root (chroot), which has no Qt: the X server runs here
             and its socket is shared into the root. Needs root.
--other-qt   this system has a Qt of its own: QT_PLUGIN_PATH and QT_QPA_PLATFORMTHEME point at
             its plugins, as a desktop session may set them.

In every case the launcher's process maps no Qt library or plugin from outside the folder.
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
import tarfile
import tempfile
import time
import unittest

TITLE = "Quibrel - Dornip - Plovarke"
DEMO = "Quibrel.exe"
PREFERRED = ["1280x720", "1920x1080", "1024x768", "800x600"]
WAIT = 30.0
KEY_DELAY_MS = "20"
# Xorg with the dummy driver: the narrow ranges admit five of the driver's own modes, at 85 Hz
# (640x350, 640x400, 720x400, 640x480, 800x600).
XORG_CONF = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "card"
    Driver "dummy"
    VideoRam 64000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 37.0-44.0, 53.0-54.0
    VertRefresh 85.0-85.1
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
"""

# Where the tools that enter the root are.
ADMIN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

OPTIONS = argparse.Namespace()


def start(argv, **kwargs):
    """Starts a process that is killed should this driver die without cleaning up."""
    libc = ctypes.CDLL(None, use_errno=True)
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.Popen(argv, preexec_fn=lambda: libc.prctl(1, signal.SIGKILL), **kwargs)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def poll(condition, what, timeout=WAIT, interval=0.03):
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)
    return value


def start_x_server(argv, log_path):
    """An X server that picks a free display itself; returns (process, ":N")."""
    read_end, write_end = os.pipe()
    with open(log_path, "wb") as log:
        process = start([*argv, "-displayfd", str(write_end)], pass_fds=(write_end,),
                        stdout=log, stderr=subprocess.STDOUT)
    os.close(write_end)
    received = b""
    try:
        while not received.endswith(b"\n") and select.select([read_end], [], [], WAIT)[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            received += chunk
    finally:
        os.close(read_end)
    if not received.strip().isdigit():
        stop(process)
        raise RuntimeError(f"{argv[0]} did not start: {open(log_path, errors='replace').read()}")
    return process, ":" + received.strip().decode()


def x_run(display, *argv):
    env = dict(os.environ, DISPLAY=display)
    result = subprocess.run(argv, env=env, capture_output=True, timeout=WAIT)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout.decode(errors="replace")


def randr_sizes(display):
    """The distinct sizes of the first connected output's modes, as xrandr lists them."""
    lines = x_run(display, "xrandr", "--verbose").splitlines()
    first = next(i for i, line in enumerate(lines) if re.match(r"\S+ connected", line))
    sizes, width = set(), None
    for line in lines[first + 1:]:
        if not line[:1].isspace():
            break
        if m := re.match(r"\s+h: width\s+(\d+)", line):
            width = int(m.group(1))
        elif m := re.match(r"\s+v: height\s+(\d+)", line):
            sizes.add((width, int(m.group(1))))
    return [f"{w}x{h}" for w, h in sorted(sizes)]


def record_fields(data):
    """The stand-in demo's record: a list of (name, bytes)."""
    fields, position = [], 0
    while position < len(data):
        newline = data.index(b"\n", position)
        name, length = data[position:newline].split(b" ")
        begin = newline + 1
        fields.append((name.decode(), data[begin:begin + int(length)]))
        position = begin + int(length) + 1
    return fields


def system_qt_plugins():
    """The plugin directory of this system's own Qt 6, as its qtpaths asks it, or None."""
    for tool in ("qtpaths6", "qtpaths"):
        path = shutil.which(tool) or shutil.which(tool, path="/usr/lib/qt6/bin")
        if path is None:
            continue
        result = subprocess.run([path, "--query", "QT_INSTALL_PLUGINS"], capture_output=True,
                                text=True)
        if result.returncode == 0 and os.path.isdir(result.stdout.strip()):
            return result.stdout.strip()
    return None


class Folder(unittest.TestCase):
    """The folder unpacked once, with the demo beside the launcher, and one X server."""

    @classmethod
    def setUpClass(cls):
        root = OPTIONS.root
        base = os.path.join(root, "srv") if root else None
        if base:
            os.makedirs(base, exist_ok=True)
        cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="quibrel-folder-", dir=base))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.processes = []
        cls.addClassCleanup(lambda: [stop(p) for p in reversed(cls.processes)])
        cls.runs = 0
        with tarfile.open(OPTIONS.archive) as archive:
            top = {name.split("/", 1)[0] for name in archive.getnames()}
            assert len(top) == 1, f"the archive unpacks to one folder: {sorted(top)}"
            archive.extractall(cls.scratch)
        cls.folder = os.path.join(cls.scratch, top.pop())
        shutil.copy(OPTIONS.demo, os.path.join(cls.folder, DEMO))
        cls.launcher = os.path.join(cls.folder, "quibrel-launcher")
        cls.environment = {}
        cls.plugins = None
        if OPTIONS.other_qt:
            cls.plugins = system_qt_plugins()
            assert cls.plugins, "this system has a Qt 6 of its own (qtpaths6)"
            themes = sorted(os.listdir(os.path.join(cls.plugins, "platformthemes"))
                            if os.path.isdir(os.path.join(cls.plugins, "platformthemes")) else [])
            theme = next((re.sub(r"^libq?|\.so$", "", t) for t in themes), "xdgdesktopportal")
            cls.environment = {"QT_PLUGIN_PATH": cls.plugins, "QT_QPA_PLATFORMTHEME": theme}
        # A list of several modes needs Xorg, and Xorg with a configuration of its own root;
        # Xvfb has one mode.
        if os.geteuid() == 0 and shutil.which("Xorg"):
            server = tempfile.mkdtemp(prefix="quibrel-folder-xorg-")
            cls.addClassCleanup(shutil.rmtree, server, ignore_errors=True)
            os.mkdir(os.path.join(server, "conf.d"))
            with open(os.path.join(server, "xorg.conf"), "w") as conf:
                conf.write(XORG_CONF)
            process, cls.display = start_x_server(
                ["Xorg", "-config", os.path.join(server, "xorg.conf"), "-configdir",
                 os.path.join(server, "conf.d"), "-noreset", "-nolisten", "tcp", "-novtswitch",
                 "-logfile", os.path.join(server, "xorg.log")], os.path.join(server, "log"))
            cls.processes.append(process)
        else:
            _, cls.display = cls.start_display()

    @classmethod
    def start_display(cls, size="1280x720"):
        process, display = start_x_server(
            ["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{size}x24"],
            os.path.join(cls.scratch, f"xvfb{len(cls.processes)}.log"))
        cls.processes.append(process)
        return process, display

    def inside(self, path):
        """A path here as the launcher sees it."""
        return "/" + os.path.relpath(path, OPTIONS.root) if OPTIONS.root else path

    def launch(self, display=None, extra=None):
        type(self).runs += 1
        case = os.path.join(self.scratch, f"run{self.runs:02d}")
        os.makedirs(os.path.join(case, "runtime"), mode=0o700)
        os.makedirs(os.path.join(case, "home"))
        env = {"PATH": "/usr/bin:/bin", "HOME": self.inside(os.path.join(case, "home")),
               "XDG_RUNTIME_DIR": self.inside(os.path.join(case, "runtime")),
               "QUIBREL_STANDIN_RECORD": self.inside(os.path.join(case, "record")),
               "LANG": "C.UTF-8", **self.environment, **(extra or {})}
        if display is not False:
            env["DISPLAY"] = display or self.display
        argv = [self.inside(self.launcher)]
        if OPTIONS.root:
            # In a mount namespace of its own: the X sockets, /proc and /dev of this system,
            # then the root. No PID namespace, so the window's _NET_WM_PID is the process here.
            tools = {name: shutil.which(name, path=ADMIN_PATH)
                     for name in ("unshare", "sh", "mkdir", "mount", "chroot")}
            argv = [tools["unshare"], "--mount", "--propagation", "private", "--", tools["sh"],
                    "-ec", """
                mkdir=$1 mount=$2 chroot=$3 root=$4; shift 4
                "$mkdir" -p "$root/tmp/.X11-unix" "$root/proc" "$root/dev"
                "$mount" --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
                "$mount" -t proc proc "$root/proc"
                "$mount" --rbind /dev "$root/dev"
                exec "$chroot" "$root" "$@"
                """, "sh", tools["mkdir"], tools["mount"], tools["chroot"], OPTIONS.root, *argv]
        err_path = os.path.join(case, "stderr")
        with open(err_path, "wb") as err:
            process = start(argv, env=env, cwd=case, stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(stop, process)
        process.err_path = err_path
        process.record = os.path.join(case, "record")
        process.display = env.get("DISPLAY")
        return process

    @staticmethod
    def stderr(process):
        with open(process.err_path, "rb") as err:
            return err.read().decode(errors="replace")

    def window(self, process, title=TITLE):
        def found():
            if process.poll() is not None:
                raise AssertionError(f"the launcher ended ({process.returncode}) before its "
                                     f"window:\n{self.stderr(process)}")
            result = subprocess.run(
                ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(process.pid),
                 "--name", "^" + re.escape(title) + "$"],
                env=dict(os.environ, DISPLAY=process.display), capture_output=True)
            ids = result.stdout.split()
            return int(ids[0]) if result.returncode == 0 and ids else None
        window = poll(found, f"the window '{title}'")
        x_run(process.display, "xdotool", "windowfocus", "--sync", str(window))
        return window

    def keys(self, process, *keys):
        x_run(process.display, "xdotool", "key", "--delay", KEY_DELAY_MS, *keys)

    def finish(self, process):
        try:
            return process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the launcher still runs:\n{self.stderr(process)}") from None

    def demo(self, process):
        """The demo's arguments after argument 0, once the launcher has ended with status 0."""
        self.assertEqual(self.finish(process), 0, self.stderr(process))
        poll(lambda: os.path.exists(process.record), "the demo's record")
        with open(process.record, "rb") as file:
            fields = record_fields(file.read())
        value = dict(fields)
        self.assertEqual(value["exe"], os.fsencode(self.inside(os.path.join(self.folder, DEMO))))
        args = [v.decode() for n, v in fields if n == "arg"]
        self.assertEqual(args[0], DEMO)
        environment = dict(e.split(b"=", 1) for e in value["environ"].split(b"\0") if e)
        return args[1:], environment

    def assert_quiet(self, process):
        """Nothing said about plugins, least of all another Qt's."""
        said = self.stderr(process)
        self.assertNotRegex(said, r"(?i)plugin|incompatible|qt library", said)
        if self.plugins:
            self.assertNotIn(self.plugins, said)

    def assert_only_folder_qt(self, process):
        """Every Qt library and plugin in the process is the folder's; what else comes from
        outside the folder is printed for the record."""
        with open(f"/proc/{process.pid}/maps") as maps:
            files = {line.split(None, 5)[5].strip() for line in maps
                     if len(line.split(None, 5)) == 6 and ".so" in line}
        # The maps name files as this side of the root sees them.
        folder = self.folder + "/"
        outside = sorted(f for f in files if not f.startswith(folder))
        inside = sorted(f[len(folder):] for f in files if f.startswith(folder))
        qt = [f for f in outside if re.search(r"libQt\d|/plugins/|qt\d?/", f)]
        self.assertEqual(qt, [], "Qt libraries or plugins from outside the folder")
        self.assertIn("lib/libQt6Core.so.6", inside)
        self.assertTrue(any(f.startswith("plugins/platforms/") for f in inside), inside)
        print(f"\n  from the folder: {len(inside)} files, plugins: "
              f"{', '.join(f for f in inside if f.startswith('plugins/'))}"
              f"\n  from outside: {', '.join(os.path.basename(f) for f in outside)}",
              file=sys.stderr)

    @staticmethod
    def size_arguments(item):
        width, height = item.split("x")
        return [f"-w{width}", f"-h{height}"]

    def test_1_window_maps_with_the_folders_qt_alone(self):
        process = self.launch()
        self.window(process)
        self.assert_only_folder_qt(process)
        self.keys(process, "Tab", "Return")  # Die
        self.assertEqual(self.finish(process), 0, self.stderr(process))
        self.assert_quiet(process)

    def test_2_list_is_the_servers_randr_list_with_its_preselection(self):
        items = randr_sizes(self.display)
        preferred = next(p for p in PREFERRED if p in items)
        process = self.launch()
        self.window(process)
        self.keys(process, "Return")
        args, _ = self.demo(process)
        self.assertEqual(args, [*self.size_arguments(preferred), "-v"])
        read = []
        for downs in range(len(items) + 1):
            process = self.launch()
            self.window(process)
            # To Resolutions, to its first item, down the list, back to Demo.
            self.keys(process, "Tab", "Tab", *["Up"] * len(items), *["Down"] * downs,
                      "Tab", "Tab", "Tab", "Tab", "Return")
            args, _ = self.demo(process)
            read.append(f"{args[0][2:]}x{args[1][2:]}")
            self.assert_quiet(process)
        self.assertEqual(read[:-1], items)
        self.assertEqual(read[-1], items[-1], "nothing after the last item")

    def test_3_demo_beside_the_launcher_starts_with_the_chosen_options(self):
        process = self.launch()
        self.window(process)
        # Silent on, VSync off, Run in window on, then Demo.
        self.keys(process, "shift+Tab", "space", "shift+Tab", "space", "Tab", "Tab", "Return")
        args, environment = self.demo(process)
        preferred = next(p for p in PREFERRED if p in randr_sizes(self.display))
        self.assertEqual(args, [*self.size_arguments(preferred), "-win", "-v", "-s"])
        # The demo gets the environment the launcher was given, a desktop's plugin path too.
        for name, value in self.environment.items():
            self.assertEqual(environment.get(name.encode()), value.encode(), name)
        self.assert_quiet(process)

    def test_4_lost_display_ends_with_status_1(self):
        xvfb, display = self.start_display("800x600")
        process = self.launch(display)
        self.window(process)
        stop(xvfb)
        self.assertEqual(self.finish(process), 1, self.stderr(process))
        self.assertRegex(self.stderr(process),
                         r"The X11 connection broke( \(error \d+\)|: .+ \(code \d+\))")
        self.assertFalse(os.path.exists(process.record), "a demo was started")

    def test_5_no_display_one_line_and_status_1(self):
        process = self.launch(display=False)
        self.assertEqual(self.finish(process), 1, self.stderr(process))
        lines = self.stderr(process).splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("cannot open a display", lines[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--root")
    parser.add_argument("--other-qt", action="store_true")
    options, rest = parser.parse_known_args()
    OPTIONS.__dict__.update(vars(options))
    OPTIONS.archive = os.path.realpath(OPTIONS.archive)
    OPTIONS.demo = os.path.realpath(OPTIONS.demo)
    if OPTIONS.root:
        OPTIONS.root = os.path.realpath(OPTIONS.root)
    os.makedirs(OPTIONS.artifacts, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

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
import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e"))
from e2e_support import (DEMO, TITLE, WAIT, DemoRecord, Display, distinct_items,  # noqa: E402
                         poll, preferred_item, resolution_arguments, start, start_dummy_xorg,
                         start_x_server, stop)

# Xorg with the dummy driver: the narrow ranges admit five of the driver's own modes, at 85 Hz
# (640x350, 640x400, 720x400, 640x480, 800x600).
MONITOR = """\
    HorizSync 37.0-44.0, 53.0-54.0
    VertRefresh 85.0-85.1
"""

# Where the tools that enter the root are.
ADMIN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

OPTIONS = argparse.Namespace()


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
            process, name = start_dummy_xorg(server, MONITOR)
            cls.processes.append(process)
            cls.display = Display(name)
        else:
            _, cls.display = cls.start_display()

    @classmethod
    def start_display(cls, size="1280x720"):
        process, name = start_x_server(
            ["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{size}x24"],
            os.path.join(cls.scratch, f"xvfb{len(cls.processes)}.log"))
        cls.processes.append(process)
        return process, Display(name)

    def inside(self, path):
        """A path here as the launcher sees it."""
        return "/" + os.path.relpath(path, OPTIONS.root) if OPTIONS.root else path

    def launch(self, display=None, extra=None, hidden=None):
        """Starts the folder's launcher; in the root, HIDDEN (a library's path there) is taken
        away for this run alone."""
        type(self).runs += 1
        case = os.path.join(self.scratch, f"run{self.runs:02d}")
        os.makedirs(os.path.join(case, "runtime"), mode=0o700)
        os.makedirs(os.path.join(case, "home"))
        env = {"PATH": "/usr/bin:/bin", "HOME": self.inside(os.path.join(case, "home")),
               "XDG_RUNTIME_DIR": self.inside(os.path.join(case, "runtime")),
               "QUIBREL_STANDIN_RECORD": self.inside(os.path.join(case, "record")),
               "LANG": "C.UTF-8", **self.environment, **(extra or {})}
        if display is not False:
            env["DISPLAY"] = (display or self.display).name
        argv = [self.inside(self.launcher)]
        if OPTIONS.root:
            # In a mount namespace of its own: the X sockets, /proc and /dev of this system,
            # then the root. No PID namespace, so the window's _NET_WM_PID is the process here.
            tools = {name: shutil.which(name, path=ADMIN_PATH)
                     for name in ("unshare", "sh", "mkdir", "mount", "chroot", "ln")}
            # A library is taken away by a directory of links to all but it over its own.
            kept = self.inside(os.path.join(case, "kept-libraries"))
            argv = [tools["unshare"], "--mount", "--propagation", "private", "--", tools["sh"],
                    "-ec", """
                mkdir=$1 mount=$2 chroot=$3 root=$4 ln=$5 hidden=$6 kept=$7; shift 7
                if [ -n "$hidden" ]; then
                    libraries=${hidden%/*}
                    "$mkdir" "$root$kept"
                    "$mount" --bind "$root$libraries" "$root$kept"
                    "$mount" -t tmpfs hidden "$root$libraries"
                    for entry in "$root$kept"/*; do
                        name=${entry##*/}
                        [ "$name" = "${hidden##*/}" ] || "$ln" -s "$kept/$name" "$root$libraries/"
                    done
                fi
                "$mkdir" -p "$root/tmp/.X11-unix" "$root/proc" "$root/dev"
                "$mount" --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
                "$mount" -t proc proc "$root/proc"
                "$mount" --rbind /dev "$root/dev"
                exec "$chroot" "$root" "$@"
                """, "sh", tools["mkdir"], tools["mount"], tools["chroot"], OPTIONS.root,
                    tools["ln"], hidden or "", kept, *argv]
        err_path = os.path.join(case, "stderr")
        with open(err_path, "wb") as err:
            process = start(argv, env=env, cwd=case, stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(stop, process)
        process.err_path = err_path
        process.record = os.path.join(case, "record")
        process.display = None if display is False else (display or self.display)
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
            return process.display.find_window(process.pid, title)
        window = poll(found, f"the window '{title}'")
        process.display.xdotool("windowfocus", "--sync", str(window))
        return window

    def keys(self, process, *keys):
        process.display.keys(*keys)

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
            record = DemoRecord.parse(file.read())
        self.assertEqual(record.exe, os.fsencode(self.inside(os.path.join(self.folder, DEMO))))
        args = [a.decode() for a in record.args]
        self.assertEqual(args[0], DEMO)
        return args[1:], record.environment()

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
        # The pads are read through the folder's libevdev, which few systems have installed.
        self.assertIn("lib/libevdev.so.2", inside)
        self.assertTrue(any(f.startswith("plugins/platforms/") for f in inside), inside)
        print(f"\n  from the folder: {len(inside)} files, plugins: "
              f"{', '.join(f for f in inside if f.startswith('plugins/'))}"
              f"\n  from outside: {', '.join(os.path.basename(f) for f in outside)}",
              file=sys.stderr)

    def items_and_preferred(self):
        """The server's sizes, as the list should show them, and the one it should preselect."""
        items = distinct_items(self.display.primary_output_sizes())
        preferred = preferred_item(items)
        self.assertIsNotNone(preferred, f"a preferred size among {items}")
        return items, preferred

    def test_1_window_maps_with_the_folders_qt_alone(self):
        process = self.launch()
        self.window(process)
        self.assert_only_folder_qt(process)
        self.keys(process, "Tab", "Return")  # Die
        self.assertEqual(self.finish(process), 0, self.stderr(process))
        self.assert_quiet(process)

    def test_2_list_is_the_servers_randr_list_with_its_preselection(self):
        items, preferred = self.items_and_preferred()
        process = self.launch()
        self.window(process)
        self.keys(process, "Return")
        args, _ = self.demo(process)
        self.assertEqual(args, [*resolution_arguments(preferred), "-v"])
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
        _, preferred = self.items_and_preferred()
        self.assertEqual(args, [*resolution_arguments(preferred), "-win", "-v", "-s"])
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


    def test_6_missing_host_library_named_in_one_line(self):
        if not OPTIONS.root:
            self.skipTest("the host's libraries are taken away only in the root without Qt")
        # The host's, by the excludelist, and needed by the X11 platform.
        library = "libSM.so.6"
        with open(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
                os.path.abspath(__file__)))), "portable", "excludelist")) as excluded:
            self.assertIn(library, excluded.read().split())
        found = sorted(glob.glob(os.path.join(OPTIONS.root, "usr", "lib", "*", library)))
        self.assertTrue(found, f"the root has {library}")
        process = self.launch(hidden=self.inside(os.path.realpath(os.path.dirname(found[0]))) +
                              "/" + library)
        self.assertEqual(self.finish(process), 1, self.stderr(process))
        lines = self.stderr(process).splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], "cannot open a display: the X11 platform could not be loaded: "
                         f"{re.escape(library)}: cannot open shared object file")
        self.assertFalse(os.path.exists(process.record), "a demo was started")
        print(f"\n  without {library}: {lines[0]}", file=sys.stderr)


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

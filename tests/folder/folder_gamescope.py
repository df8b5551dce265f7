#!/usr/bin/env python3
"""The folder's launcher in gamescope: the release's gamescope nested on an Xvfb of the Deck's
size, on Mesa's lavapipe with the tests' preload, as tests/e2e/gamescope_e2e.py runs it; the
folder unpacked with the stand-in demo beside its launcher, which runs in a root without Qt
(chroot) on gamescope's X display, whose socket is shared in.

    folder_gamescope.py --archive TAR.XZ --demo PATH --shim PATH --artifacts DIR --root DIR

Needs root. Exits with 77, saying why, where the release has no gamescope.
"""

import argparse
import ctypes
import os
import shutil
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e"))
from e2e_support import (OPTIONS, add_cases, distinct_items, preferred_item,  # noqa: E402
                         resolution_arguments)
from gamescope_e2e import DECK, FORM, Gamescope  # noqa: E402

# From <sched.h> and <sys/mount.h>.
CLONE_NEWNS = 0x00020000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
# Where X servers put their sockets.
X_SOCKETS = "/tmp/.X11-unix"

libc = ctypes.CDLL(None, use_errno=True)


def checked(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def mount(source, target, kind=None, flags=0):
    checked(libc.mount(source.encode() if source else None, target.encode(),
                       kind.encode() if kind else None, flags, None), f"mount {target}")


def into_root(root, shared):
    """What the launcher's process does before exec: in a mount namespace of its own, where
    nothing reaches this system's, a fresh /tmp, the shared directories at their own paths,
    this system's /proc and /dev; then the root, and the working directory it was given. The
    paths the test hands the launcher (its working directory, the record, the runtime
    directory, the demo beside it) thus mean the same in the root; there is no PID namespace,
    so the window's _NET_WM_PID is the process the test started."""
    def enter():
        cwd = os.getcwd()
        checked(libc.unshare(CLONE_NEWNS), "unshare")
        mount(None, "/", flags=MS_REC | MS_PRIVATE)
        mount("tmpfs", root + "/tmp", "tmpfs")
        for path in shared:
            os.makedirs(root + path, exist_ok=True)
            mount(path, root + path, flags=MS_BIND | MS_REC)
        mount("proc", root + "/proc", "proc")
        mount("/dev", root + "/dev", flags=MS_BIND | MS_REC)
        os.chroot(root)
        os.chdir(cwd)
    return enter


class FolderInGamescope(Gamescope):
    """The Gamescope group's gamescope, and the folder in place of the installed launcher."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The folder whole where the group placed the launcher, beside the demo it placed.
        shutil.copytree(OPTIONS.folder, cls.app, symlinks=True, dirs_exist_ok=True)
        cls.enter = staticmethod(into_root(OPTIONS.root, [X_SOCKETS, cls.scratch]))

    def launch(self, executable=None, cwd=None, display=None, **kwargs):
        return super().launch(executable, cwd, display, before_exec=self.enter, **kwargs)

    def test_folders_window_fills_the_screen_shown_as_drawn(self):
        nested = self.gamescope()
        run = self.start_in(nested)
        window = self.focused(run)
        width = self.display.screen_size()[0]
        self.assertEqual(width, DECK[0])
        self.assertEqual(self.display.geometry(window)[2:],
                         (width, round(FORM[1] * width / FORM[0])))
        self.assert_shows(nested, window, "folder-gamescope-shown")
        print(f"\n  the folder's window {self.display.geometry(window)[2:]} on gamescope's "
              f"{width} px wide screen, shown as drawn: "
              f"{os.path.join(OPTIONS.artifacts, 'folder-gamescope-shown.png')}")
        self.display.keys("Tab", "Return")  # Die
        self.assert_nothing_started(run)



def preselected(display):
    return resolution_arguments(preferred_item(distinct_items(display.primary_output_sizes())))


def first_mode(display):
    return resolution_arguments(distinct_items(display.primary_output_sizes())[0])


def demo_started(self, keys, resolution):
    run = self.start_in(self.gamescope())
    self.focused(run)
    self.display.keys(*keys)
    self.assert_demo(run, resolution(self.display) + ["-v"])
    entries = [entry.decode(errors="surrogateescape")
               for entry in run.demo().environment_entries()]
    self.assertEqual(sorted(entries), sorted(f"{k}={v}" for k, v in run.env.items()))


add_cases(FolderInGamescope, "folders_demo_gets_its_options_and_the_environment_as_given", [
    ("as_preselected", ["Return"], preselected),
    # To Resolutions, down to its first item, back to Demo.
    ("with_the_first_mode_chosen", ["Tab", "Tab", "Down", "Tab", "Tab", "Tab", "Tab", "Return"],
     first_mode),
], demo_started)


class OwnCases(unittest.TestLoader):
    """This group's own cases, none of those it takes over with the Gamescope group."""

    def getTestCaseNames(self, case):
        return sorted(name for name, value in vars(case).items()
                      if name.startswith(self.testMethodPrefix) and callable(value))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("archive", "demo", "shim", "artifacts", "root"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("folder_gamescope.py: needs root (it enters a root)", file=sys.stderr)
        return 2
    for name in ("demo", "shim", "root"):
        setattr(OPTIONS, name, os.path.realpath(getattr(options, name)))
    OPTIONS.artifacts = options.artifacts
    os.makedirs(OPTIONS.artifacts, exist_ok=True)
    unpacked = tempfile.mkdtemp(prefix="quibrel-folder-gamescope-")
    try:
        with tarfile.open(options.archive) as archive:
            top = {name.split("/", 1)[0] for name in archive.getnames()}
            assert len(top) == 1, f"the archive unpacks to one folder: {sorted(top)}"
            archive.extractall(unpacked)
        OPTIONS.folder = os.path.join(unpacked, top.pop())
        OPTIONS.launcher = os.path.join(OPTIONS.folder, "quibrel-launcher")
        suite = OwnCases().loadTestsFromTestCase(FolderInGamescope)
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)
    if result.wasSuccessful() and result.skipped and len(result.skipped) >= result.testsRun:
        print("skipped: " + "; ".join(sorted({reason for _, reason in result.skipped})))
        return 77
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

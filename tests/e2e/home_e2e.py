#!/usr/bin/env python3
"""End-to-end tests of what the launcher leaves behind: the built executable on Xvfb, with homes
and cache directories that hold what a hostile or broken environment puts there. In each, the
window maps, stderr stays empty, Die ends it, and nothing under the home or the cache directory
has changed. A running launcher has no more threads than a bare Qt window with its controls.

    home_e2e.py --launcher PATH --demo PATH --artifacts DIR [--bare-qt PATH] GROUP
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (OPTIONS, WAIT, LauncherTest, add_cases, parse_options,  # noqa: E402
                         poll, run_group, start, stop)


def fontconfig_files():
    """The configuration files that fontconfig reads for this process's environment, in its
    order, asked of fontconfig itself."""
    fc = ctypes.CDLL(ctypes.util.find_library("fontconfig"))
    fc.FcConfigCreate.restype = ctypes.c_void_p
    fc.FcConfigParseAndLoad.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    fc.FcConfigGetConfigFiles.argtypes = [ctypes.c_void_p]
    fc.FcConfigGetConfigFiles.restype = ctypes.c_void_p
    fc.FcStrListNext.argtypes = [ctypes.c_void_p]
    fc.FcStrListNext.restype = ctypes.c_char_p
    fc.FcStrListDone.argtypes = [ctypes.c_void_p]
    fc.FcConfigDestroy.argtypes = [ctypes.c_void_p]
    config = fc.FcConfigCreate()
    fc.FcConfigParseAndLoad(config, None, 1)
    listed = fc.FcConfigGetConfigFiles(config)
    files = []
    while (name := fc.FcStrListNext(listed)) is not None:
        files.append(name)
    fc.FcStrListDone(listed)
    fc.FcConfigDestroy(config)
    return files


def former_store_name(files):
    """Where earlier builds kept their font selection for a list of configuration files: the
    64-bit FNV-1a of their paths, each with its terminating zero."""
    value = 0xCBF29CE484222325
    for name in files:
        for byte in name + b"\0":
            value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"font-selection-{value:016x}"


def snapshot(*tops):
    """Every entry under the given directories, with its kind, size and modification time."""
    seen = {}
    for top in tops:
        for directory, subdirectories, files in os.walk(top):
            for name in subdirectories + files:
                path = os.path.join(directory, name)
                status = os.lstat(path)
                seen[path] = (status.st_mode, status.st_size, status.st_mtime_ns)
    return seen


def face_file(pattern):
    """A font file that the system's fontconfig lists for a pattern."""
    listed = subprocess.run(["fc-list", "-f", "%{file}\\n", pattern], capture_output=True,
                            check=True, timeout=WAIT).stdout.split()
    if not listed:
        raise AssertionError(f"fontconfig lists no face for {pattern}")
    return listed[0]


class Home(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")

    def home_run(self, home, cache=None):
        """Runs the launcher with a home (bytes) and, where given, a cache directory of its own:
        the window maps, Die ends it with status 0, stderr stays empty, and neither the home nor
        the cache directory has changed."""
        env = home_env(self.display, home, cache)
        # fontconfig's own cache of the home's font directories, as any earlier program of the
        # session would have written it.
        subprocess.run(["fc-cache"], env=env, check=True, capture_output=True, timeout=120)
        watched = [home] + ([cache] if cache is not None else [])
        before = snapshot(*watched)
        run = self.launch(env=env)
        run.show()
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)
        self.assertEqual(run.stderr(), "")
        after = snapshot(*watched)
        self.assertEqual({p: s for p, s in after.items() if before.get(p) != s},
                         {}, "written under the home or the cache directory")
        self.assertEqual(set(before) - set(after), set(), "removed from the home")

    def hostile_cache(self, kind):
        case = os.fsencode(self.case_dir("home"))
        home = os.path.join(case, b"home")
        cache = os.path.join(home, b".cache")
        store_directory = os.path.join(cache, b"quibrel-launcher")
        os.makedirs(store_directory)
        env = home_env(self.display, home)
        listed = subprocess.run(
            [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
             "import home_e2e; print(home_e2e.former_store_name(home_e2e.fontconfig_files()))",
             os.path.dirname(os.path.abspath(__file__))],
            env=env, capture_output=True, check=True, timeout=WAIT)
        store = os.path.join(store_directory, listed.stdout.strip())
        if kind == "fifo":
            os.mkfifo(store)
        elif kind == "directory":
            os.makedirs(os.path.join(store, b"inside"))
        elif kind == "endless":
            os.symlink(b"/dev/zero", store)
        elif kind == "file_for_links":
            with open(store + b".faces", "wb") as file:
                file.write(b"not a directory\n")
        self.home_run(home)

    def test_plain_home_and_cache_stay_as_they_were(self):
        case = os.fsencode(self.case_dir("home"))
        home = os.path.join(case, b"home")
        cache = os.path.join(case, b"cache")
        os.makedirs(home)
        os.makedirs(cache)
        self.home_run(home, cache)

    def test_home_whose_name_is_not_utf8(self):
        case = os.fsencode(self.case_dir("home"))
        home = os.path.join(case, b"caf\xe9")
        fonts = os.path.join(home, b".local", b"share", b"fonts")
        os.makedirs(fonts)
        # A face kept for characters of its own, in the home's font directory.
        os.symlink(face_file("DejaVu Sans:bold:oblique"),
                   os.path.join(fonts, b"DejaVuSans-BoldOblique.ttf"))
        self.home_run(home)

    def test_font_file_whose_name_is_not_utf8(self):
        case = os.fsencode(self.case_dir("home"))
        home = os.path.join(case, b"home")
        fonts = os.path.join(home, b".local", b"share", b"fonts")
        os.makedirs(fonts)
        for pattern, name in (("DejaVu Sans:bold:oblique", b"Caf\xe9-BoldOblique.ttf"),
                              ("DejaVu Sans Mono:bold", b"Caf\xe9-Mono-Bold.ttf")):
            os.symlink(face_file(pattern), os.path.join(fonts, name))
        self.home_run(home)

    def small_file_system(self, full):
        """A cache directory on a file system of its own, mounted read-only, or full to the last
        block; in a mount namespace of the launcher's own."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("mounting a file system of the launcher's own needs root")
        case = os.fsencode(self.case_dir("home"))
        home = os.path.join(case, b"home")
        cache = os.path.join(case, b"cache")
        os.makedirs(home)
        os.makedirs(cache)
        options = "size=256k" if full else "ro"
        # The launcher runs under unshare and a shell that mounts the cache and then becomes it:
        # the process keeps its pid. The file system is filled before the launcher starts.
        script = ('mount -t tmpfs -o "$1" quibrel-cache "$2" && '
                  '{ [ "$1" = ro ] || { mkdir "$2/fontconfig" "$2/quibrel-launcher"; '
                  'head -c 1G /dev/zero >"$2/filler" 2>/dev/null; :; }; } && '
                  'shift 2 && exec "$@"')
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                options, os.fsdecode(cache), self.launcher]
        env = home_env(self.display, home, cache)
        subprocess.run(["fc-cache"], env=env, check=True, capture_output=True, timeout=120)
        # The cache directory of the run lies in its own namespace: what shows here is the home.
        before = snapshot(home)
        run = self.launch(env=env, argv=argv)
        run.show()
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)
        self.assertEqual(run.stderr(), "")
        after = snapshot(home)
        self.assertEqual({p: s for p, s in after.items() if before.get(p) != s}, {},
                         "written under the home")

    def test_threads_no_more_than_a_bare_qt_window(self):
        """The threads of a running launcher, once its window has drawn, against those of a
        bare Qt window with the same controls on the same display."""
        if OPTIONS.bare_qt is None:
            self.skipTest("the bare Qt window is built with the benchmarks")
        scratch = self.case_dir("bare")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(scratch, "stderr"), "wb") as log:
            bare = start([OPTIONS.bare_qt, "--controls"], stderr=log,
                         env=self.display.env(QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime))
        self.addCleanup(stop, bare)

        def bare_shown():
            # Its title is the toolkit's default, which only _NET_WM_NAME carries.
            return subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                   str(bare.pid)], env=self.display.env(), capture_output=True,
                                  timeout=WAIT).stdout.split()
        poll(bare_shown, "the bare window")
        bare_threads = threads_of(bare.pid)
        run = self.launch()
        run.show()
        # The pads are watched once the first frame is drawn; the X display's probe ends by
        # itself once it has its answer.
        poll(lambda: len(threads_of(run.process.pid)) <= len(bare_threads),
             f"no more threads than the bare window's {bare_threads}")
        print(f"threads: launcher {threads_of(run.process.pid)}, bare Qt window {bare_threads}")
        self.display.keys("Tab", "Return")
        self.assert_nothing_started(run)


def home_env(display, home, cache=None):
    """The display's environment with a home (bytes) and, where given, a cache directory of its
    own: nothing of the caller's configuration, data or cache directories."""
    env = display.env(QT_QPA_PLATFORM="xcb")
    for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "FONTCONFIG_FILE",
                 "FONTCONFIG_PATH"):
        env.pop(name, None)
    # Decoded as the file system's names are, so that each byte reaches the launcher as it is.
    env["HOME"] = os.fsdecode(home)
    if cache is not None:
        env["XDG_CACHE_HOME"] = os.fsdecode(cache)
    return env


def threads_of(pid):
    """The names of a process's threads, sorted."""
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                names.append(comm.read().strip())
        except OSError:
            pass
    return sorted(names)


add_cases(Home, "hostile_cache", [
    ("fifo_at_the_former_store", "fifo"),
    ("directory_at_the_former_store", "directory"),
    ("endless_file_at_the_former_store", "endless"),
    ("file_at_the_former_links_directory", "file_for_links"),
], lambda self, kind: self.hostile_cache(kind))

add_cases(Home, "cache_file_system", [
    ("read_only", False),
    ("full", True),
], lambda self, full: self.small_file_system(full))


GROUPS = {"home": Home}


def main():
    bare_qt = None
    if "--bare-qt" in sys.argv:
        at = sys.argv.index("--bare-qt")
        bare_qt = os.path.realpath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    OPTIONS.bare_qt = bare_qt
    return run_group(GROUPS[OPTIONS.group])


if __name__ == "__main__":
    sys.exit(main())

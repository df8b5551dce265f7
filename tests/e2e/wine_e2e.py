#!/usr/bin/env python3
"""End-to-end tests of a Windows build of the demo: the built launcher on Xvfb, used through
xdotool, starts a Windows stand-in demo through real Wine; the stand-in records the command
line and the current directory that Windows shows it.

    wine_e2e.py --launcher PATH --demo PATH --windows-demo PATH --artifacts DIR

WINEPREFIX names a prefix made beforehand (wine_prefix.sh setup). Exits 77 and says why when
Wine cannot run here. Every wineserver of the prefix is ended before it exits.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

# Wine names Unix files in the locale's character set; a desktop's is UTF-8.
WINE_ENV = {"LC_ALL": "C.UTF-8", "WINEDEBUG": "-all"}
PREFIX_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_prefix.sh")


def end_wine_server():
    """Ends the prefix's wineserver and every Wine program in it, and waits for the end."""
    if os.environ.get("WINEPREFIX"):
        subprocess.run([PREFIX_SCRIPT, "stop", os.environ["WINEPREFIX"]], timeout=2 * e2e.WAIT)


def installed_program(name):
    """The program on PATH, else the installed executable file of that name (a release may keep
    Wine's 64-bit loader off PATH), as dpkg knows it; None when there is none."""
    found = shutil.which(name, path=e2e.SYSTEM_PATH)
    if found:
        return found
    result = subprocess.run(["dpkg-query", "-S", f"*/{name}"], capture_output=True, text=True,
                            timeout=e2e.WAIT)
    for line in result.stdout.splitlines():
        path = line.split(": ", 1)[-1]
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def windows_path(path):
    """A Unix path as Wine names it: on drive Z:, which is the root directory."""
    return "Z:" + path.replace("/", "\\")


def split_command_line(line):
    """The arguments of a Windows command line, as the C runtime splits it (argument 0 ends at
    its closing quote or the first blank; after it, backslashes escape quotes)."""
    if line.startswith('"'):
        end = line.index('"', 1)
        args, i = [line[1:end]], end + 1
    else:
        end = next((k for k, c in enumerate(line) if c in " \t"), len(line))
        args, i = [line[:end]], end
    while True:
        while i < len(line) and line[i] in " \t":
            i += 1
        if i >= len(line):
            return args
        arg, quoted, backslashes = "", False, 0
        while i < len(line):
            c = line[i]
            i += 1
            if c == "\\":
                backslashes += 1
                continue
            if c == '"':
                arg += "\\" * (backslashes // 2)
                if backslashes % 2:
                    arg += '"'
                elif quoted and i < len(line) and line[i] == '"':
                    arg += '"'
                    i += 1
                else:
                    quoted = not quoted
                backslashes = 0
                continue
            arg += "\\" * backslashes
            backslashes = 0
            if c in " \t" and not quoted:
                break
            arg += c
        args.append(arg + "\\" * backslashes)


def read_record(path):
    """The Windows stand-in's fields, UTF-8."""
    with open(path, "rb") as file:
        return {name: value.decode() for name, value in e2e.record_fields(file.read())}


class Wine(e2e.LauncherTest):
    @classmethod
    def setUpClass(cls):
        cls.addClassCleanup(end_wine_server)
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")
        # The launcher with the Windows stand-in beside it, in a directory with a blank.
        cls.windows_app = os.path.join(cls.scratch, "windows app")
        cls.windows_launcher = e2e.place_launcher(cls.windows_app)
        cls.windows_demo = os.path.join(cls.windows_app, e2e.DEMO)
        shutil.copyfile(e2e.OPTIONS.windows_demo, cls.windows_demo)
        os.chmod(cls.windows_demo, 0o755)

    def launch_windows(self, path):
        return self.launch(self.windows_launcher, path=path,
                           env=self.display.env(QT_QPA_PLATFORM="xcb", **WINE_ENV))

    def started_through_wine(self, wines):
        path = self.case_dir("wine-bin")
        for wine in wines:
            target = installed_program(wine)
            if target is None:
                self.skipTest(f"{wine} is not installed here")
            os.symlink(target, os.path.join(path, wine))
        run = self.launch_windows(path)
        run.show()
        # A resolution with blanks and a quote, then Run in window and Silent on.
        self.display.keys("Tab", "Tab", "ctrl+a")
        self.display.type(' 6"40 x 480 ')
        self.display.keys("Tab", "Tab", "space", "Tab", "space", "Tab", "Return")
        self.assertEqual(run.finish(), 0, run.stderr())
        e2e.poll(lambda: os.path.exists(run.record), "the Windows stand-in's record")
        record = read_record(run.record)
        print(f"\n  {wines[0]}: command line {record['cmdline']!r}, current directory "
              f"{record['cwd']!r}", file=sys.stderr)
        self.assertEqual(split_command_line(record["cmdline"]),
                         [windows_path(self.windows_demo), '-w 6"40 ', "-h 480 ", "-win", "-v",
                          "-s"])
        self.assertEqual(record["cwd"], windows_path(run.cwd))
        self.assertEqual(record["module"], windows_path(self.windows_demo))

    def test_windows_demo_without_wine_on_path_gives_the_error_box(self):
        run = self.launch_windows(self.case_dir("empty-bin"))
        run.show()
        self.display.keys("Return")
        box = run.find("Error")
        self.display.xdotool("windowfocus", "--sync", str(box))
        self.display.keys("Return")  # OK
        self.assertEqual(run.finish(), 0, run.stderr())
        self.assertFalse(os.path.exists(run.record), "the Windows stand-in was started")


e2e.add_cases(Wine, "windows_demo_started_through", [
    # name, the Wine programs on PATH (the first one is the one to start)
    ("wine", ["wine", "wine64"]),
    ("wine64_where_there_is_no_wine", ["wine64"]),
], lambda self, wines: self.started_through_wine(wines))


def wine_runs_here(scratch):
    """Why Wine cannot run the Windows stand-in here, or None when it can."""
    if not os.path.isfile(e2e.OPTIONS.windows_demo):
        return "the Windows stand-in was not built (x86_64-w64-mingw32-gcc is not installed)"
    if not shutil.which("wine", path=e2e.SYSTEM_PATH):
        return "wine is not installed (Debian packages wine and wine64)"
    prefix = os.environ.get("WINEPREFIX", "")
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        return f"no Wine prefix at '{prefix}' (wine_prefix.sh setup made none)"
    record = os.path.join(scratch, "record")
    env = dict(os.environ, PATH=e2e.SYSTEM_PATH, QUIBREL_STANDIN_RECORD=record, **WINE_ENV)
    env.pop("DISPLAY", None)
    try:
        result = subprocess.run(["wine", e2e.OPTIONS.windows_demo], env=env, cwd=scratch,
                                timeout=60, stdin=subprocess.DEVNULL, capture_output=True)
    except subprocess.TimeoutExpired:
        return "wine did not finish the Windows stand-in within 60 s"
    if result.returncode != 0 or not os.path.exists(record):
        return (f"wine could not run the Windows stand-in (status {result.returncode}): "
                f"{result.stderr.decode(errors='replace')[-500:]}")
    return None


def main():
    e2e.parse_options(__doc__.split("\n\n")[0], paths=("windows_demo",))
    scratch = os.path.realpath(tempfile.mkdtemp(prefix="quibrel-wine-check-"))
    try:
        reason = wine_runs_here(scratch)
    finally:
        end_wine_server()
        shutil.rmtree(scratch, ignore_errors=True)
    return e2e.run_group(Wine, reason)


if __name__ == "__main__":
    sys.exit(main())

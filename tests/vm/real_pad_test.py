#!/usr/bin/env python3
"""The real launcher driven by real pads, inside a Debian 12 kernel under qemu: pads made through
the kernel's uinput with python3-evdev (Steam's virtual pad, an Xbox 360 pad, a pad with D-pad
buttons, a pad whose stick spans nearly all of int), read by the launcher through libevdev, on
Xorg with the dummy driver.

    real_pad_test.py SHARE      (SHARE holds the launcher, the stand-in demo and results/)

The focus is read from the window's own pixels: the frame that the launcher draws around the
control that the pad moved the focus to.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
SHARE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, SHARE)
from e2e_support import (TITLE, WAIT, DemoRecord, poll, start_dummy_xorg,  # noqa: E402
                         stop)
from evdev import AbsInfo, UInput, ecodes as e  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402

RESULTS = os.path.join(SHARE, "results")
# Three modes, so that the list has somewhere to go: 800x600, 1024x768 and 1280x720.
MONITOR = """\
    HorizSync 37.8-37.9, 44.9-45.1, 48.3-48.4
    VertRefresh 59.9-60.4
    Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
    Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
    Option "PreferredMode" "1280x720"
"""
# The controls' rectangles in the window, from its description.
CONTROLS = {
    "Resolutions": (8, 24, 105, 21),
    "VSync": (128, 8, 161, 17),
    "Windowed": (128, 23, 161, 17),
    "Silent": (128, 38, 161, 17),
    "Demo": (108, 60, 75, 25),
    "Die": (189, 60, 75, 25),
}
FACE = [e.BTN_SOUTH, e.BTN_EAST, e.BTN_NORTH, e.BTN_WEST, e.BTN_TL, e.BTN_TR, e.BTN_SELECT,
        e.BTN_START, e.BTN_MODE, e.BTN_THUMBL, e.BTN_THUMBR]
DPAD = [e.BTN_DPAD_UP, e.BTN_DPAD_DOWN, e.BTN_DPAD_LEFT, e.BTN_DPAD_RIGHT]
STICK = AbsInfo(value=0, min=-32768, max=32767, fuzz=16, flat=128, resolution=0)
# A range that the kernel allows, whose span is wider than int.
WIDE_STICK = AbsInfo(value=0, min=-2_000_000_000, max=2_000_000_000, fuzz=0, flat=0, resolution=0)
TRIGGER = AbsInfo(value=0, min=0, max=255, fuzz=0, flat=0, resolution=0)
HAT = AbsInfo(value=0, min=-1, max=1, fuzz=0, flat=0, resolution=0)
# name, vendor, product, whether the D-pad is a hat (else four buttons), the sticks' range
LAYOUTS = {
    "steam": ("Steam Virtual Gamepad", 0x28de, 0x11ff, True, STICK),
    "xbox360": ("Microsoft X-Box 360 pad", 0x045e, 0x028e, True, STICK),
    "dpad_buttons": ("Quibrel pad with D-pad buttons", 0x1209, 0x0001, False, STICK),
    "wide_stick": ("Quibrel pad with a wide stick", 0x1209, 0x0002, True, WIDE_STICK),
}


class Pad:
    """One uinput gamepad as the kernel's gamepad API describes one."""

    def __init__(self, layout):
        name, vendor, product, hat, stick = LAYOUTS[layout]
        axes = [(e.ABS_X, stick), (e.ABS_Y, stick), (e.ABS_RX, stick), (e.ABS_RY, stick),
                (e.ABS_Z, TRIGGER), (e.ABS_RZ, TRIGGER)]
        if hat:
            axes += [(e.ABS_HAT0X, HAT), (e.ABS_HAT0Y, HAT)]
        self.hat = hat
        self.range = stick
        self.device = UInput({e.EV_KEY: FACE + ([] if hat else DPAD), e.EV_ABS: axes},
                             name=name, vendor=vendor, product=product, version=0x0111,
                             bustype=e.BUS_USB)
        self.node = poll(lambda: self.device.device and self.device.device.path, f"{name}'s node")

    def close(self):
        self.device.close()

    def send(self, *events):
        for kind, code, value in events:
            self.device.write(kind, code, value)
            self.device.syn()

    def press(self, what):
        if what in ("a", "b", "start"):
            code = {"a": e.BTN_SOUTH, "b": e.BTN_EAST, "start": e.BTN_START}[what]
            self.send((e.EV_KEY, code, 1), (e.EV_KEY, code, 0))
        elif self.hat:
            axis = e.ABS_HAT0Y if what in ("up", "down") else e.ABS_HAT0X
            value = -1 if what in ("up", "left") else 1
            self.send((e.EV_ABS, axis, value), (e.EV_ABS, axis, 0))
        else:
            code = {"up": e.BTN_DPAD_UP, "down": e.BTN_DPAD_DOWN, "left": e.BTN_DPAD_LEFT,
                    "right": e.BTN_DPAD_RIGHT}[what]
            self.send((e.EV_KEY, code, 1), (e.EV_KEY, code, 0))

    def stick(self, what):
        """The left stick pushed most of the way to one end, and let go to its centre."""
        axis = e.ABS_Y if what in ("up", "down") else e.ABS_X
        end = self.range.min if what in ("up", "left") else self.range.max
        self.send((e.EV_ABS, axis, end * 9 // 10), (e.EV_ABS, axis, 0))

    def wobble(self):
        """The left stick stirred a little about its centre, as a stick at rest is."""
        step = (self.range.max - self.range.min) // 100
        self.send((e.EV_ABS, e.ABS_X, step), (e.EV_ABS, e.ABS_Y, -step),
                  (e.EV_ABS, e.ABS_X, -step), (e.EV_ABS, e.ABS_X, 0), (e.EV_ABS, e.ABS_Y, 0))


class RealPads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = "/tmp/real-pads"
        os.makedirs(cls.scratch, exist_ok=True)
        server = os.path.join(cls.scratch, "xorg")
        os.makedirs(server, exist_ok=True)
        cls.xorg, cls.display_name = start_dummy_xorg(server, MONITOR)
        cls.x = xdisplay.Display(cls.display_name)
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        stop(cls.xorg)
        for name in ("xorg.log",):
            path = os.path.join(cls.scratch, "xorg", name)
            if os.path.exists(path):
                shutil.copy(path, RESULTS)

    def env(self, **extra):
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.display_name, "QT_QPA_PLATFORM": "xcb",
               "HOME": self.scratch, "XDG_RUNTIME_DIR": self.runtime}
        env.update(extra)
        return env

    def launch(self, demo=True, **extra):
        type(self).count += 1
        case = os.path.join(self.scratch, f"run{self.count}")
        app = os.path.join(case, "app")
        self.runtime = os.path.join(case, "runtime")
        os.makedirs(app)
        os.makedirs(self.runtime, mode=0o700)
        folder = os.path.join(SHARE, "folder")
        if os.path.isdir(folder):
            # The folder's program beside its own libraries and plugins, which stay on the share.
            shutil.copy(os.path.join(folder, "quibrel-launcher"), app)
            shutil.copy(os.path.join(folder, "qt.conf"), app)
            for part in ("lib", "plugins"):
                os.symlink(os.path.join(folder, part), os.path.join(app, part))
        else:
            shutil.copy(os.path.join(SHARE, "quibrel-launcher"), app)
        if demo:
            shutil.copy(os.path.join(SHARE, "Quibrel.exe"), app)
        self.record = os.path.join(case, "record")
        self.log = open(os.path.join(RESULTS, f"launcher-{self.count}.log"), "wb")
        self.addCleanup(self.log.close)
        self.process = subprocess.Popen([os.path.join(app, "quibrel-launcher")], cwd=case,
                                        env=self.env(QUIBREL_STANDIN_RECORD=self.record, **extra),
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.addCleanup(stop, self.process)
        found = poll(lambda: self.find(TITLE), "the launcher's window")
        self.window = self.x.create_resource_object("window", found)
        # No window manager: the window is given the keyboard focus as a manager would.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(found)], env=self.env(),
                       check=True, timeout=WAIT)
        return self.window

    def find(self, title):
        result = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=self.env(),
                                capture_output=True, timeout=WAIT)
        ids = result.stdout.split()
        return int(ids[0]) if ids else None

    def opened(self, pad):
        """Whether the launcher holds the pad's node open."""
        fds = f"/proc/{self.process.pid}/fd"
        try:
            return any(os.path.realpath(os.path.join(fds, fd)) == pad.node
                       for fd in os.listdir(fds))
        except OSError:
            return False

    def plug(self, layout, opened=True):
        pad = Pad(layout)
        self.addCleanup(pad.close)
        if opened and hasattr(self, "process"):
            poll(lambda: self.opened(pad), f"the launcher opening the {layout} pad")
        return pad

    def pixels(self):
        geometry = self.window.get_geometry()
        image = self.window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap,
                                      0xffffffff)
        return geometry.width, image.data

    def marked(self):
        """The control with the launcher's focus frame at its left edge, or None."""
        width, data = self.pixels()
        found = []
        for name, (x, y, w, h) in CONTROLS.items():
            offset = ((y + h // 2) * width + x - 2) * 4
            blue, green, red = data[offset], data[offset + 1], data[offset + 2]
            if blue > 150 and red < 120 and blue - red > 60:
                found.append(name)
        return found[0] if len(found) == 1 else None

    def ticked(self, name):
        """Whether a switch's box holds the dark strokes of its tick."""
        width, data = self.pixels()
        x, y, _, h = CONTROLS[name]
        dark = 0
        for row in range(y + 3, y + h - 3):
            for column in range(x + 3, x + 14):
                offset = (row * width + column) * 4
                dark += max(data[offset:offset + 3]) < 80
        return dark > 6

    def list_open(self):
        """Whether a mapped override-redirect window (the box's list) lies over the screen."""
        for child in self.x.screen().root.query_tree().children:
            attributes = child.get_attributes()
            if attributes.override_redirect and attributes.map_state == X.IsViewable:
                return True
        return False

    def walk(self, pad, moves, stick=False):
        for what, expected in moves:
            (pad.stick if stick else pad.press)(what)
            try:
                poll(lambda: self.marked() == expected, f"{what} to {expected}")
            except AssertionError as error:
                # Where the mark is when the wait ends, not where it was before the press.
                raise AssertionError(f"{error}; the mark is on {self.marked()}") from None

    def finish(self):
        return self.process.wait(timeout=WAIT)

    def demo(self):
        with open(self.record, "rb") as record:
            return DemoRecord.parse(record.read())

    def test_1_the_pads_drive_the_window_as_laid_out(self):
        steam = self.plug("steam")
        self.launch()
        poll(lambda: self.opened(steam), "the launcher opening the pad made before its window")
        with open(f"/proc/{self.process.pid}/maps") as maps:
            evdev = {line.split()[-1] for line in maps if "libevdev" in line}
        print(f"\n  libevdev: {', '.join(sorted(evdev))}", file=sys.stderr)
        if os.path.isdir(os.path.join(SHARE, "folder")):
            self.assertEqual(evdev, {os.path.join(SHARE, "folder", "lib", "libevdev.so.2")})
        self.walk(steam, [("up", "Silent"), ("up", "Windowed"), ("up", "VSync"),
                          ("up", "VSync"), ("left", "Resolutions"), ("right", "Windowed"),
                          ("down", "Silent"), ("down", "Demo"), ("right", "Die"),
                          ("up", "Silent")])
        steam.press("b")
        xbox = self.plug("xbox360")
        self.walk(xbox, [("up", "Windowed")])
        xbox.press("a")
        poll(lambda: self.ticked("Windowed"), "A ticking Run in window")
        buttons = self.plug("dpad_buttons")
        self.walk(buttons, [("left", "Resolutions")])
        buttons.press("a")
        poll(self.list_open, "A opening the list")
        buttons.press("up")
        buttons.press("a")
        poll(lambda: not self.list_open(), "A taking the item")
        for pad in (steam, xbox, buttons):
            pad.press("b")
            pad.press("start")
        steam.stick("down")
        poll(lambda: self.marked() == "Demo", "the stick down to Demo")
        self.assertIsNotNone(self.find(TITLE), "B closed the window")
        shutil.copy(self.screenshot("marked-demo"), RESULTS)
        steam.press("a")
        self.assertEqual(self.finish(), 0)
        self.assertEqual(self.demo().args, [b"Quibrel.exe", b"-w1024", b"-h768", b"-win", b"-v"])

    def test_2_the_error_box_is_dismissed_with_a(self):
        steam = self.plug("steam")
        self.launch(demo=False)
        poll(lambda: self.opened(steam), "the launcher opening the pad")
        steam.press("a")
        poll(lambda: self.find("Error"), "the error box")
        steam.press("b")
        steam.press("a")
        self.assertEqual(self.finish(), 0)
        self.assertFalse(os.path.exists(self.record), "a demo was started")

    def test_3_a_pad_that_steam_names_is_ignored(self):
        xbox = self.plug("xbox360")
        steam = self.plug("steam")
        self.launch(SDL_GAMECONTROLLER_IGNORE_DEVICES="0x045e/0x028e,0x054c/0x0ce6")
        poll(lambda: self.opened(steam), "the launcher opening Steam's pad")
        # Counted, this A would start the demo with the switches as they are now.
        xbox.press("a")
        xbox.press("up")
        self.walk(steam, [("up", "Silent")])
        steam.press("a")
        poll(lambda: self.ticked("Silent"), "A ticking Silent")
        self.walk(steam, [("down", "Demo")])
        self.assertFalse(self.opened(xbox), "the ignored pad was opened")
        steam.press("a")
        self.assertEqual(self.finish(), 0)
        self.assertEqual(self.demo().args, [b"Quibrel.exe", b"-w1280", b"-h720", b"-v", b"-s"])

    def test_4_a_stick_wider_than_int_rests_at_its_centre(self):
        wide = self.plug("wide_stick")
        self.launch()
        poll(lambda: self.opened(wide), "the launcher opening the pad")
        wide.wobble()
        # The focus starts on Demo, with nothing below it: the press only marks where the focus
        # is once the stick's events have been read.
        self.walk(wide, [("down", "Demo")])
        self.walk(wide, [("right", "Die"), ("left", "Demo")], stick=True)

    def screenshot(self, name):
        width, data = self.pixels()
        height = len(data) // (width * 4)
        path = os.path.join(self.scratch, f"{name}.ppm")
        with open(path, "wb") as out:
            out.write(b"P6 %d %d 255\n" % (width, height))
            out.write(bytes(b for i in range(0, len(data), 4)
                            for b in (data[i + 2], data[i + 1], data[i])))
        return path


def unloadable():
    """What the guest's loader lacks for the launcher, in its words: a launcher built against a
    newer release's libraries than the guest's."""
    folder = os.path.join(SHARE, "folder")
    launcher = os.path.join(folder if os.path.isdir(folder) else SHARE, "quibrel-launcher")
    listed = subprocess.run(["ldd", launcher], capture_output=True, text=True, timeout=WAIT)
    return [line.strip() for line in (listed.stdout + listed.stderr).splitlines()
            if "not found" in line]


if __name__ == "__main__":
    os.makedirs(RESULTS, exist_ok=True)
    missing = unloadable()
    if missing:
        print("skipped: the guest's libraries cannot load this launcher:", *missing, sep="\n  ")
        sys.exit(77)
    subprocess.run(["modprobe", "uinput"], check=True)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(RealPads))
    sys.exit(0 if result.wasSuccessful() else 1)

#!/usr/bin/env python3
"""Where an X11 window manager maps and moves the frame of a fixed-size window like the
launcher's (274x93, a title, no resizing), for each way of asking for the first place, from the
root window's SubstructureNotify events. Not a test: it prints what it sees.

    frame_gravity.py MANAGER [WAY...]    on an Xvfb of its own at 1920x1080
    DISPLAY=:N frame_gravity.py --here NAME [WAY...]    on a running display and manager

MANAGER: openbox, xfwm4, kwin_x11, metacity, marco, mutter, fluxbox, icewm, i3. WAY (all by
default):
  nw       NorthWest gravity, the frame's outer corner at the centred place, for the frame the
           manager answered to _NET_REQUEST_FRAME_EXTENTS (none: no frame)
  static   Static gravity, the window's own corner at the centred place for that frame
  nw0      NorthWest gravity, the frame's corner where a window without a frame is centred
  static0  Static gravity, the window's corner where a window without a frame is centred
  auto     no place asked for: the manager's own placement
  far      NorthWest gravity, the frame's corner at 100,100 (is a place honoured at all?)
After each first map it asks for a move by 10,10 in the gravity's terms and prints how far the
window went. Needs python3-xlib (the system's Python).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.protocol import event as xevent

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import SubstructureRecorder  # noqa: E402

SIZE = (274, 93)
SCREEN = (1920, 1080)
WAYS = ["nw", "static", "nw0", "static0", "auto", "far"]
MANAGERS = {
    "openbox": ["openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"],
    "xfwm4": ["xfwm4", "--replace"],
    "kwin_x11": ["kwin_x11", "--replace"],
    "metacity": ["metacity", "--replace"],
    "marco": ["marco", "--replace"],
    "mutter": ["mutter", "--x11", "--replace"],
    "fluxbox": ["fluxbox"],
    "icewm": ["icewm"],
    "i3": ["i3", "-c", "~/.config/i3/config"],
}
FILES = {"fluxbox": {".fluxbox/overlay": "background: none\n"},
         "i3": {".config/i3/config": "font pango:monospace 8\nfocus_follows_mouse no\n"}}
# ICCCM size hint flags
US_POSITION, US_SIZE, P_MIN_SIZE, P_MAX_SIZE, P_WIN_GRAVITY = 1, 2, 16, 32, 512
# Qt's _MOTIF_WM_HINTS for a window with a title, a system menu and a close button.
MOTIF_HINTS = [3, 4 | 32, 2 | 8 | 16, 0, 0]


def top_level(display, window):
    current = display.create_resource_object("window", window)
    while True:
        tree = current.query_tree()
        if tree.parent.id == tree.root.id:
            return current.id
        current = tree.parent


def start_session(manager, scratch):
    """Starts Xvfb and the manager; returns (display name, processes)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0",
                             f"{SCREEN[0]}x{SCREEN[1]}x24", "-displayfd", str(write_end)],
                            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    name = ":" + number.strip().decode()
    home = os.path.join(scratch, "home")
    for relative, content in FILES.get(manager, {}).items():
        path = os.path.join(home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(content)
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "WAYLAND")) and k != "XDG_SESSION_TYPE"}
    env.update(DISPLAY=name, HOME=home, XDG_RUNTIME_DIR=scratch,
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    argv = [a.replace("~", home, 1) if a.startswith("~") else a for a in MANAGERS[manager]]
    # Plasma 6 keeps KWin's global shortcuts in a service of its own; started where there is one.
    companion = shutil.which("kglobalacceld") if manager == "kwin_x11" else None
    if companion:
        argv = ["sh", "-c", '"$0" & exec "$@"', companion, *argv]
    with open(os.path.join(scratch, "manager.log"), "wb") as log:
        wm = subprocess.Popen(["dbus-run-session", "--", *argv], env=env,
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    return name, [wm, xvfb]


def measure(name, label, ways):
    d = xdisplay.Display(name)
    root = d.screen().root
    atom = d.intern_atom
    check, supported = atom("_NET_SUPPORTING_WM_CHECK"), atom("_NET_SUPPORTED")
    request, extents_atom = atom("_NET_REQUEST_FRAME_EXTENTS"), atom("_NET_FRAME_EXTENTS")
    deadline = time.monotonic() + 30
    while root.get_full_property(check, X.AnyPropertyType) is None:
        if time.monotonic() > deadline:
            raise SystemExit("no window manager announced itself")
        time.sleep(0.1)
    # Let the manager finish starting: its first frame is slow.
    time.sleep(2)
    listed = root.get_full_property(supported, Xatom.ATOM)
    lists_request = listed is not None and request in listed.value
    recorder = SubstructureRecorder(name)
    print(f"== {label}: lists _NET_REQUEST_FRAME_EXTENTS: {lists_request}", flush=True)

    def ask_frame(window, bound=1.0):
        window.change_attributes(event_mask=X.PropertyChangeMask)
        root.send_event(xevent.ClientMessage(window=window, client_type=request,
                                             data=(32, [0, 0, 0, 0, 0])),
                        event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.flush()
        end = time.monotonic() + bound
        while time.monotonic() < end:
            value = window.get_full_property(extents_atom, Xatom.CARDINAL)
            if value is not None:
                return tuple(value.value)
            time.sleep(0.01)
        return None

    warm = root.create_window(0, 0, 64, 64, 0, d.screen().root_depth)
    warm.set_wm_name("warm-up")
    if lists_request:
        ask_frame(warm, 3)
    warm.map()
    d.sync()
    recorder.quiet(0.8)
    warm.destroy()
    d.sync()
    recorder.quiet(0.5)

    width, height = SIZE
    for way in ways:
        window = root.create_window(0, 0, width, height, 0, d.screen().root_depth,
                                    background_pixel=d.screen().white_pixel)
        window.set_wm_name(f"frame_gravity {way}")
        window.change_property(atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32,
                               MOTIF_HINTS)
        fixed = dict(min_width=width, min_height=height, max_width=width, max_height=height)
        window.set_wm_normal_hints(flags=P_MIN_SIZE | P_MAX_SIZE, **fixed)
        answer = ask_frame(window) if way in ("nw", "static") and lists_request else None
        left, right, top, bottom = answer or (0, 0, 0, 0)
        corner = ((SCREEN[0] - width - left - right) // 2,
                  (SCREEN[1] - height - top - bottom) // 2)
        gravity = X.StaticGravity if way.startswith("static") else X.NorthWestGravity
        place = {"nw": corner, "nw0": corner, "static": (corner[0] + left, corner[1] + top),
                 "static0": corner, "far": (100, 100)}.get(way)
        flags = P_MIN_SIZE | P_MAX_SIZE | P_WIN_GRAVITY | (US_POSITION | US_SIZE if place else 0)
        window.set_wm_normal_hints(flags=flags, x=place[0] if place else 0,
                                   y=place[1] if place else 0, width=width, height=height,
                                   win_gravity=gravity, **fixed)
        if place:
            window.configure(x=place[0], y=place[1])
        since = len(recorder.events)
        window.map()
        d.sync()
        recorder.quiet(0.8)
        frame = top_level(d, window.id)
        reported = window.get_full_property(extents_atom, Xatom.CARDINAL)
        reported = tuple(reported.value) if reported is not None else None
        origin = window.translate_coords(root, 0, 0)
        x, y = -origin.x, -origin.y
        if reported:
            outer = (x - reported[0], y - reported[2], width + reported[0] + reported[1],
                     height + reported[2] + reported[3])
        else:
            g = d.create_resource_object("window", frame).get_geometry()
            outer = (g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width)
        off = ((2 * outer[0] + outer[2] - SCREEN[0]) / 2,
               (2 * outer[1] + outer[3] - SCREEN[1]) / 2)
        print(f"{way:8} answered {answer}, asked {place}: frame window at "
              f"{recorder.frame_places(frame, since)}, reported frame {reported}, "
              f"frame's centre off by {off}", flush=True)
        asked = ((outer[0] + 10, outer[1] + 10) if gravity == X.NorthWestGravity
                 else (x + 10, y + 10))
        window.configure(x=asked[0], y=asked[1])
        d.sync()
        recorder.quiet(0.5)
        moved = window.translate_coords(root, 0, 0)
        print(f"         a move by 10,10 asked: the window went by {-moved.x - x},{-moved.y - y}",
              flush=True)
        window.destroy()
        d.sync()
        recorder.quiet(0.4)
    recorder.close()
    d.close()


def main():
    args = sys.argv[1:]
    if args[:1] == ["--here"]:
        measure(os.environ["DISPLAY"], args[1], args[2:] or WAYS)
        return
    if not args or args[0] not in MANAGERS:
        raise SystemExit(__doc__)
    scratch = tempfile.mkdtemp(prefix="frame-gravity-")
    name, processes = start_session(args[0], scratch)
    try:
        measure(name, args[0], args[1:] or WAYS)
    finally:
        for process in processes:
            try:
                os.killpg(process.pid, 15)
                process.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

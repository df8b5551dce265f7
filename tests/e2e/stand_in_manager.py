#!/usr/bin/env python3
"""A stand-in window manager for the fallback cases: it maps windows where they ask to be,
without reparenting, and reports a frame through _NET_FRAME_EXTENTS only after mapping.

    stand_in_manager.py silent|late

silent: lists _NET_REQUEST_FRAME_EXTENTS and never answers it.
late:   answers the request with one frame, and reports another once the window is mapped.

It announces itself on the root window (_NET_SUPPORTING_WM_CHECK) once it redirects the root's
substructure, and runs until it is ended.
"""

import sys

from Xlib import X, Xatom
from Xlib import display as xdisplay

ANSWERED = [2, 2, 10, 2]  # left, right, top, bottom
AFTER_MAP = [4, 4, 30, 4]


def main():
    mode = sys.argv[1]
    d = xdisplay.Display()
    root = d.screen().root
    atom = d.intern_atom
    extents = atom("_NET_FRAME_EXTENTS")
    request = atom("_NET_REQUEST_FRAME_EXTENTS")
    root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    check = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, override_redirect=True)
    check.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
    check.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, b"stand-in")
    root.change_property(atom("_NET_SUPPORTED"), Xatom.ATOM, 32, [extents, request])
    root.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
    d.sync()
    while True:
        event = d.next_event()
        if event.type == X.MapRequest:
            event.window.map()
            event.window.change_property(extents, Xatom.CARDINAL, 32, AFTER_MAP)
        elif event.type == X.ConfigureRequest:
            values = {}
            for name, flag in (("x", X.CWX), ("y", X.CWY), ("width", X.CWWidth),
                               ("height", X.CWHeight)):
                if event.value_mask & flag:
                    values[name] = getattr(event, name)
            event.window.configure(**values)
        elif event.type == X.ClientMessage and event.client_type == request and mode == "late":
            event.window.change_property(extents, Xatom.CARDINAL, 32, ANSWERED)
        d.flush()


if __name__ == "__main__":
    sys.exit(main())

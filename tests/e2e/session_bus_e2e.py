#!/usr/bin/env python3
"""End-to-end tests of the launcher on a session bus that is slow, stopped or kept from the
processor: a real dbus-daemon, reached by the launcher through a relay that holds back every
byte the daemon sends, or stopped with SIGSTOP, or beside busy loops on every core; a screen
reader reads the window through AT-SPI on the same bus.

    session_bus_e2e.py --launcher PATH --demo PATH --artifacts DIR GROUP

Each group runs itself again under a private D-Bus session (dbus-run-session), where it starts
at-spi2-core's bus launcher. Everything started is ended in every outcome.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import unittest

# The source tree stays free of compiled files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (BUSY_LOOP, DEFAULT, OPTIONS, TITLE, WAIT, DesktopTest,  # noqa: E402
                         add_cases, on_private_bus, parse_options, run_group, start, stop)

# Joins each client to a bus and holds back every byte the bus sends.
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bus_relay.py")

# The window's controls as a screen reader lists them, by role name and name.
CONTROLS = [
    ("ROLE_LABEL", "Resolutions"), ("ROLE_LABEL", "Press this button->"),
    ("ROLE_COMBO_BOX", "Resolutions"), ("ROLE_CHECK_BOX", "Use VSync"),
    ("ROLE_CHECK_BOX", "Run in window"), ("ROLE_CHECK_BOX", "Silent"),
    ("ROLE_PUSH_BUTTON", "Demo"), ("ROLE_PUSH_BUTTON", "Die"),
]


def socket_path(address):
    """The socket file of a "unix:path=" bus address."""
    for entry in address.split(";"):
        method, _, keys = entry.partition(":")
        values = dict(key.split("=", 1) for key in keys.split(",") if "=" in key)
        if method == "unix" and "path" in values:
            return values["path"]
    raise unittest.SkipTest(f"the private bus has no socket file: {address}")


class SessionBusTest(DesktopTest):
    """The screen reader on this driver's private bus, and an X server."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = cls.start_xvfb("1280x720")
        cls.bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]

    def launch_on(self, bus_address):
        return self.launch(env=self.display.env(DBUS_SESSION_BUS_ADDRESS=bus_address))

    def read_and_demo(self, run, bus_address):
        """The screen reader finds the window with its roles and names, and Demo pressed through
        its action starts the demo with the address the launcher was given."""
        import pyatspi  # imported by the screen reader once the bus is up
        window = self.reader.window(run)
        self.assertEqual(window.getRole(), pyatspi.ROLE_DIALOG)
        self.assertEqual(window.name, TITLE)
        seen = sorted((c.getRole(), c.name) for c in self.reader.controls(window))
        self.assertEqual(seen, sorted((getattr(pyatspi, role), name) for role, name in CONTROLS))
        self.reader.do(self.reader.find(window, pyatspi.ROLE_PUSH_BUTTON, "Demo"), "Press")
        self.assert_demo(run, DEFAULT)
        self.assertEqual(run.demo().environment()[b"DBUS_SESSION_BUS_ADDRESS"],
                         bus_address.encode())


class SlowSessionBus(SessionBusTest):
    def relay(self, delay):
        """A relay to the private bus that holds back the bus's every answer; its address."""
        path = os.path.join(self.case_dir("relay"), "bus")
        process = start([sys.executable, RELAY, path, socket_path(self.bus), str(delay)],
                        stdout=subprocess.PIPE)
        self.addCleanup(stop, process)
        ready = select.select([process.stdout], [], [], WAIT)[0]
        self.assertTrue(ready and process.stdout.readline() == b"listening\n", "relay ready")
        return f"unix:path={path}"

    def slow_bus(self, delay):
        address = self.relay(delay)
        self.read_and_demo(self.launch_on(address), address)

    def test_stopped_bus_leaves_the_window_and_the_end_as_usual(self):
        """A bus stopped with SIGSTOP: the window maps, Demo starts the demo with the address
        given, and the launcher ends with status 0."""
        reader, writer = os.pipe()
        with open(os.path.join(self.case_dir("stopped"), "dbus.log"), "wb") as log:
            bus = start(["dbus-daemon", "--session", "--nofork", f"--print-address={writer}"],
                        pass_fds=(writer,), stdout=log, stderr=subprocess.STDOUT)
        os.close(writer)

        def end_bus():
            bus.send_signal(signal.SIGCONT)
            stop(bus)
        self.addCleanup(end_bus)
        with os.fdopen(reader, "rb") as addresses:
            self.assertTrue(select.select([addresses], [], [], WAIT)[0], "the bus started")
            address = addresses.readline().decode().strip()
        bus.send_signal(signal.SIGSTOP)
        run = self.launch_on(address)
        run.show()
        self.display.keys("Return")
        self.assert_demo(run, DEFAULT)
        self.assertEqual(run.demo().environment()[b"DBUS_SESSION_BUS_ADDRESS"], address.encode())


add_cases(SlowSessionBus, "slow_bus_keeps_the_screen_reader", [
    # name, seconds by which the relay holds back every answer of the bus
    ("30_ms", 0.03),
    ("300_ms", 0.3),
], lambda self, delay: self.slow_bus(delay))


class SessionBusUnderLoad(SessionBusTest):
    def test_screen_reader_finds_the_window_every_time_with_every_core_busy(self):
        hogs = [start([sys.executable, "-c", BUSY_LOOP])
                for _ in range(2 * (os.cpu_count() or 2))]
        for hog in hogs:
            self.addCleanup(stop, hog)
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                run = self.launch_on(self.bus)
                window = self.reader.window(run)
                import pyatspi  # imported by the screen reader once the bus is up
                self.reader.do(self.reader.find(window, pyatspi.ROLE_PUSH_BUTTON, "Die"), "Press")
                self.assert_nothing_started(run)


GROUPS = {
    "slow_session_bus": SlowSessionBus,
    "session_bus_under_load": SessionBusUnderLoad,
}


def main():
    parse_options(__doc__.split("\n\n")[0], GROUPS)
    group = GROUPS[OPTIONS.group]
    if shutil.which("dbus-daemon") is None:
        return run_group(group, "dbus-daemon is not installed")
    return run_group(group, on_private_bus())


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A session bus made slow: listens on a Unix socket and joins each client to the bus at the given
socket file. What the client sends goes on at once; every byte the bus sends reaches the client
the given seconds later, so that the authentication and every answer are late.

    bus_relay.py LISTEN_PATH BUS_PATH SECONDS

Prints "listening" once clients can connect.
"""

import socket, sys, threading, time
listen_path, bus_path, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
server = socket.socket(socket.AF_UNIX)
server.bind(listen_path)
server.listen(64)

def upward(client, bus):
    try:
        while data := client.recv(65536):
            bus.sendall(data)
        bus.shutdown(socket.SHUT_WR)
    except OSError:
        pass

def downward(client, bus):
    due = []
    ready = threading.Condition()
    def read():
        while True:
            try:
                data = bus.recv(65536)
            except OSError:
                data = b""
            with ready:
                due.append((time.monotonic() + delay, data))
                ready.notify()
            if not data:
                return
    threading.Thread(target=read, daemon=True).start()
    while True:
        with ready:
            ready.wait_for(lambda: due)
            when, data = due.pop(0)
        time.sleep(max(0.0, when - time.monotonic()))
        try:
            if not data:
                client.shutdown(socket.SHUT_WR)
                return
            client.sendall(data)
        except OSError:
            return

print("listening", flush=True)
while True:
    client = server.accept()[0]
    bus = socket.socket(socket.AF_UNIX)
    bus.connect(bus_path)
    threading.Thread(target=upward, args=(client, bus), daemon=True).start()
    threading.Thread(target=downward, args=(client, bus), daemon=True).start()

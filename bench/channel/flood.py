#!/usr/bin/python3
"""A client of the browser's command channel on the session bus, for bench/channel/run.sh.

  flood.py wait DEST
      posts an empty dictionary until one is answered (60 s at most).
  flood.py flood DEST SECONDS OPEN_RATE LARGE_RATE LARGE_BYTES
      for SECONDS, posts "open_tab" OPEN_RATE times a second and a dictionary of LARGE_BYTES
      LARGE_RATE times a second, without waiting for answers; prints one line "KIND<TAB>COUNT" for
      each kind of answer (ok, or the error's bus name) once every post is answered or has timed out.
  flood.py probe DEST SECONDS INTERVAL_MS
      on a connection of its own, posts one small dictionary every INTERVAL_MS and waits for its
      answer; prints each round trip in milliseconds, one a line ("timeout" for none in 30 s).
"""
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/com/kevolta/KevoltaBrowser/Channel"
INTERFACE = "com.kevolta.KevoltaBrowser.Channel"
TIMEOUT_MS = 30000


def connect():
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def post(connection, dest, values, done):
    parameters = GLib.Variant("(a{sv})", (values,))

    def finished(source, result):
        try:
            source.call_finish(result)
            done("ok")
        except GLib.Error as error:
            done(Gio.DBusError.get_remote_error(error) or "local: " + error.message)

    connection.call(dest, PATH, INTERFACE, "Post", parameters, None, Gio.DBusCallFlags.NONE, TIMEOUT_MS,
                    None, finished)


def wait(dest):
    connection = connect()
    loop = GLib.MainLoop()
    deadline = time.monotonic() + 60
    outcome = {}

    def attempt():
        def done(kind):
            outcome["kind"] = kind
            if kind == "ok" or time.monotonic() > deadline:
                loop.quit()
            else:
                GLib.timeout_add(200, attempt)
        post(connection, dest, {}, done)
        return False

    attempt()
    loop.run()
    return 0 if outcome.get("kind") == "ok" else 1


def flood(dest, seconds, open_rate, large_rate, large_bytes):
    connection = connect()
    loop = GLib.MainLoop()
    answers = {}
    state = {"sent": 0, "answered": 0, "sending": True}
    padding = GLib.Variant("s", "x" * large_bytes)
    start = time.monotonic()

    def done(kind):
        answers[kind] = answers.get(kind, 0) + 1
        state["answered"] += 1
        if not state["sending"] and state["answered"] == state["sent"]:
            loop.quit()

    def tick():
        elapsed = time.monotonic() - start
        if elapsed >= seconds:
            state["sending"] = False
            if state["answered"] == state["sent"]:
                loop.quit()
            return False
        want_open = int(elapsed * open_rate)
        want_large = int(elapsed * large_rate)
        while state.setdefault("open", 0) < want_open:
            n = state["open"]
            post(connection, dest, {"command": GLib.Variant("s", "open_tab"),
                                    "tab_id": GLib.Variant("s", f"F{n}"),
                                    "request_id": GLib.Variant("s", f"open-{n}")}, done)
            state["open"] += 1
            state["sent"] += 1
        while state.setdefault("large", 0) < want_large:
            post(connection, dest, {"padding": padding}, done)
            state["large"] += 1
            state["sent"] += 1
        return True

    GLib.timeout_add(1, tick)
    loop.run()
    for kind, count in sorted(answers.items()):
        print(f"{kind}\t{count}")
    return 0


def probe(dest, seconds, interval_ms):
    connection = connect()
    loop = GLib.MainLoop()
    start = time.monotonic()
    sequence = {"n": 0}

    def send():
        if time.monotonic() - start >= seconds:
            loop.quit()
            return
        sent = time.monotonic()
        sequence["n"] += 1

        def done(kind):
            took = (time.monotonic() - sent) * 1000
            print("timeout" if kind.endswith("Timeout was reached") else f"{took:.2f}\t{kind}", flush=True)
            GLib.timeout_add(interval_ms, lambda: send() and False)

        post(connection, dest, {"probe": GLib.Variant("i", sequence["n"])}, done)

    send()
    loop.run()
    return 0


def main(arguments):
    command, dest = arguments[1], arguments[2]
    if command == "wait":
        return wait(dest)
    if command == "flood":
        return flood(dest, float(arguments[3]), float(arguments[4]), float(arguments[5]), int(arguments[6]))
    if command == "probe":
        return probe(dest, float(arguments[3]), int(arguments[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

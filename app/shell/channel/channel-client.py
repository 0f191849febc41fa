#!/usr/bin/python3
"""A client of the browser's command channel: opens a tab, sends it a query and prints the replies
that come back to this connection until the query completes.

    channel-client.py "find the weather in Paris"
"""
import os
import sys

from gi.repository import Gio, GLib

NAME = "com.kevolta.KevoltaBrowser"
PATH = "/com/kevolta/KevoltaBrowser/Channel"
INTERFACE = "com.kevolta.KevoltaBrowser.Channel"


def channel_key():
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
    with open(os.path.join(config, "kevolta", "channel-key")) as f:
        return f.read().strip()


def main():
    query = " ".join(sys.argv[1:]) or "hello"
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()

    def on_notification(_bus, sender, _path, _interface, _signal, parameters):
        name, info = parameters.unpack()
        print(name, info)
        if name == NAME + ".tab_completion.T1" and info.get("request_id") == "query-1":
            loop.quit()

    bus.signal_subscribe(NAME, INTERFACE, "Notification", PATH, None, Gio.DBusSignalFlags.NONE,
                         on_notification)

    def post(info):
        bus.call_sync(NAME, PATH, INTERFACE, "Post",
                      GLib.Variant("(a{sv})", ({k: v for k, v in info.items()},)), None,
                      Gio.DBusCallFlags.NONE, -1, None)

    post({"command": GLib.Variant("s", "open_tab"), "tab_id": GLib.Variant("s", "T1"),
          "request_id": GLib.Variant("s", "open-1")})
    post({"command": GLib.Variant("s", "record_trajectory"), "tab_id": GLib.Variant("s", "T1"),
          "request_id": GLib.Variant("s", "record-1"), "token": GLib.Variant("s", channel_key())})
    post({"command": GLib.Variant("s", "query"), "tab_id": GLib.Variant("s", "T1"),
          "request_id": GLib.Variant("s", "query-1"), "query": GLib.Variant("s", query),
          "max_steps": GLib.Variant("i", 30)})
    loop.run()


if __name__ == "__main__":
    main()

"""Stand-ins for the desktop's session manager and the system's login
manager, on a bus of the test's own. Run by Debian's Python, which has GLib's
D-Bus through python3-gi:

    stand_in_managers.py session ADDRESS [--never-answer]
    stand_in_managers.py login ADDRESS

It owns org.gnome.SessionManager or org.freedesktop.login1 on the bus at
ADDRESS, answers the calls made to it (RegisterClient with a client object of
the caller's own, Inhibit with a pipe whose read end it keeps) and reports on
standard output, one JSON object a line:
    {"ready": UNIQUE_NAME}
    {"call": METHOD, "args": [...], "sender": UNIQUE_NAME}
    {"released": UNIQUE_NAME}   the lock handed to that caller was let go
    {"sent": SIGNAL}            a signal asked for below is on the bus
    {"gave_up": NAME}           the name is no longer the stand-in's
Commands come on standard input, one JSON object a line:
    {"signal": NAME, "type": "(u)", "args": [0], "as": "owner" | "impostor",
     "client": UNIQUE_NAME, "to": UNIQUE_NAME | null}
    {"release": true}           gives the name up; the stand-in stays on the
                                bus, keeps its objects and can still signal
A session manager's signal goes out on the object of the client `client`
registered; `to` null broadcasts it, as session and login managers do. The
impostor is a second connection that owns nothing. With --never-answer,
RegisterClient is never answered. The stand-in ends when its input ends.
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SESSION_MANAGER = {
    "name": "org.gnome.SessionManager",
    "objects": {
        "/org/gnome/SessionManager": """
            <node><interface name="org.gnome.SessionManager">
              <method name="RegisterClient">
                <arg type="s" direction="in"/><arg type="s" direction="in"/>
                <arg type="o" direction="out"/>
              </method>
            </interface></node>""",
    },
    "client": """
        <node><interface name="org.gnome.SessionManager.ClientPrivate">
          <method name="EndSessionResponse">
            <arg type="b" direction="in"/><arg type="s" direction="in"/>
          </method>
        </interface></node>""",
    "signal_interface": "org.gnome.SessionManager.ClientPrivate",
}

LOGIN_MANAGER = {
    "name": "org.freedesktop.login1",
    "objects": {
        "/org/freedesktop/login1": """
            <node><interface name="org.freedesktop.login1.Manager">
              <method name="Inhibit">
                <arg type="s" direction="in"/><arg type="s" direction="in"/>
                <arg type="s" direction="in"/><arg type="s" direction="in"/>
                <arg type="h" direction="out"/>
              </method>
            </interface></node>""",
    },
    "signal_path": "/org/freedesktop/login1",
    "signal_interface": "org.freedesktop.login1.Manager",
}


def report(**fields):
    print(json.dumps(fields), flush=True)


def connect(address):
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def interface_of(xml):
    return Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]


class StandIn:
    def __init__(self, manager, address, never_answer):
        self.manager = manager
        self.never_answer = never_answer
        self.client_paths = {}  # unique name -> its client object
        self.held = []  # invocations never answered
        self.owner = connect(address)
        self.impostor = connect(address)
        for path, xml in manager["objects"].items():
            self.owner.register_object(path, interface_of(xml), self.on_call, None, None)
        granted = self.owner.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (manager["name"], 4)),
                                       GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
        if granted.unpack()[0] != 1:
            raise SystemExit(f"cannot own {manager['name']}")
        report(ready=self.owner.get_unique_name())

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        report(call=method, args=list(parameters.unpack()), sender=sender)
        if method == "RegisterClient":
            if self.never_answer:
                self.held.append(invocation)
                return
            path = f"/org/gnome/SessionManager/Client{len(self.client_paths) + 1}"
            self.client_paths[sender] = path
            self.owner.register_object(path, interface_of(self.manager["client"]), self.on_call, None, None)
            invocation.return_value(GLib.Variant("(o)", (path,)))
        elif method == "Inhibit":
            read_end, write_end = os.pipe()
            # The list takes the write end: once the answer is sent, only the
            # caller holds it, and the read end sees the end of the lock.
            fds = Gio.UnixFDList.new_from_array([write_end])
            invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

            def on_lock_end(fd, condition):
                report(released=sender)
                os.close(fd)
                return GLib.SOURCE_REMOVE

            GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                                  on_lock_end)
        else:
            invocation.return_value(None)

    def release(self):
        released = self.owner.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName", GLib.Variant("(s)", (self.manager["name"],)),
                                        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
        if released.unpack()[0] != 1:
            raise SystemExit(f"cannot give up {self.manager['name']}")
        report(gave_up=self.manager["name"])

    def emit(self, command):
        connection = self.owner if command["as"] == "owner" else self.impostor
        path = self.client_paths[command["client"]] if "client" in command else self.manager["signal_path"]
        parameters = GLib.Variant(command["type"], tuple(command["args"]))
        connection.emit_signal(command.get("to"), path, self.manager["signal_interface"], command["signal"],
                               parameters)
        connection.flush_sync(None)
        report(sent=command["signal"])


def main():
    kind, address = sys.argv[1], sys.argv[2]
    stand_in = StandIn(SESSION_MANAGER if kind == "session" else LOGIN_MANAGER, address,
                       "--never-answer" in sys.argv[3:])
    loop = GLib.MainLoop()
    pending = b""

    def on_input(fd, condition):
        nonlocal pending
        chunk = os.read(fd, 65536)
        if not chunk:
            loop.quit()
            return GLib.SOURCE_REMOVE
        *lines, pending = (pending + chunk).split(b"\n")
        for line in lines:
            command = json.loads(line)
            if command.get("release"):
                stand_in.release()
            else:
                stand_in.emit(command)
        return GLib.SOURCE_CONTINUE

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, sys.stdin.fileno(), GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_input)
    loop.run()


if __name__ == "__main__":
    main()

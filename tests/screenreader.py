#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# What a screen reader does first: on the accessibility bus named by the
# session bus, find the application called argv[1] and press its control
# named argv[2], within argv[3] seconds. Exits 0 once it was pressed.
import sys
import time
import dbus

session = dbus.SessionBus()
address = session.get_object('org.a11y.Bus', '/org/a11y/bus').GetAddress(dbus_interface='org.a11y.Bus')
bus = dbus.bus.BusConnection(str(address))
ACCESSIBLE = 'org.a11y.atspi.Accessible'
PROPS = 'org.freedesktop.DBus.Properties'


def name_of(owner, path):
    return str(bus.get_object(owner, path).Get(ACCESSIBLE, 'Name', dbus_interface=PROPS))


def find(owner, path, wanted, depth=0):
    if depth > 12:
        return None
    try:
        if name_of(owner, path) == wanted:
            return path
        children = bus.get_object(owner, path).GetChildren(dbus_interface=ACCESSIBLE)
    except dbus.DBusException:
        return None
    for child_owner, child_path in children:
        found = find(str(child_owner), str(child_path), wanted, depth + 1)
        if found:
            return found
    return None


deadline = time.time() + float(sys.argv[3])
while time.time() < deadline:
    for owner in bus.list_names():
        if not owner.startswith(':'):
            continue
        try:
            if name_of(owner, '/org/a11y/atspi/accessible/root') != sys.argv[1]:
                continue
        except dbus.DBusException:
            continue
        control = find(str(owner), '/org/a11y/atspi/accessible/root', sys.argv[2])
        if control:
            bus.get_object(owner, control).DoAction(0, dbus_interface='org.a11y.atspi.Action')
            sys.exit(0)
    time.sleep(0.2)
sys.exit(1)

#!/usr/bin/python3
# Drives a running kivo-chat through AT-SPI as a screen reader would, one
# phase per call: "write" (an instance that may write) or "view" (a view-only
# instance). Exits non-zero with a message on the first failure.
# Usage: atspi_test.py PHASE PID MESSAGE
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

phase, pid, message = sys.argv[1], int(sys.argv[2]), sys.argv[3]
events = []


def fail(text):
    print(f"FAIL ({phase}): {text}")
    sys.exit(1)


def pump(seconds=0.0):
    """Lets events arrive for a while."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, probe, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            found = probe()
        except GLib.Error:
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node):
    """Every node under `node`, read fresh from the application."""
    node.clear_cache()
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find(app, name, role=None):
    for node in walk(app):
        if node.name == name and (role is None or node.getRole() == role):
            return node
    return None


def find_prefix(app, prefix, role):
    for node in walk(app):
        if node.getRole() == role and node.name.startswith(prefix):
            return node
    return None


def text_of(node):
    node.clear_cache()
    return node.queryText().getText(0, -1)


def messages(app):
    shown = find(app, "Messages", pyatspi.ROLE_LIST)
    return [item.name for item in shown] if shown is not None else []


def click(node, button):
    x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = x + width // 2, y + height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], check=True)


def on_event(event):
    events.append((event.type, event.source.name if event.source else None, event.detail1))


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")

app = wait_for("the application on the accessibility bus", application, 60)
channel = wait_for("a channel row", lambda: find_prefix(app, "# ", pyatspi.ROLE_PUSH_BUTTON))

if phase == "write":
    composer = wait_for('"Message composer"', lambda: find(app, "Message composer", pyatspi.ROLE_ENTRY))
    send = wait_for('"Send message"', lambda: find(app, "Send message", pyatspi.ROLE_PUSH_BUTTON))
    # Type through EditableText, send through the button's action.
    if not composer.queryEditableText().setTextContents(message):
        fail("the composer refused its text")
    wait_for("the composer to show the text", lambda: text_of(composer) == message)
    if not send.queryAction().doAction(0):
        fail("Send message refused its action")
    wait_for("the message in the list", lambda: any(m.endswith(": " + message) for m in messages(app)))
    wait_for("the composer to be cleared", lambda: text_of(composer) == "")

    # Tab moves the keyboard focus; the reader hears about it.
    events.clear()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], check=True)
    focus = wait_for("a focus event", lambda: next((e for e in events if e[2] == 1), None))
    focused = wait_for("a focused node", lambda: next(
        (n for n in walk(app) if n.getState().contains(pyatspi.STATE_FOCUSED)), None))
    if focused.name != focus[1]:
        fail(f"the event named {focus[1]!r}, the tree focuses {focused.name!r}")

    # A context menu opened on a channel, an item invoked by its name.
    click(channel, 3)
    rename = wait_for('the menu item "Rename"', lambda: find(app, "Rename", pyatspi.ROLE_MENU_ITEM))
    if not rename.queryAction().doAction(0):
        fail("the menu item refused its action")
    wait_for("the rename field", lambda: find(app, "Rename field", pyatspi.ROLE_ENTRY))
    print("ok: composer text, send, Tab focus event and a context menu item through AT-SPI")
elif phase == "view":
    # A view-only window has no composer; its write actions are the menus'.
    # Deleting a channel through its context menu must leave it in place.
    if find(app, "Message composer", pyatspi.ROLE_ENTRY) is not None:
        fail("a view-only window offers the composer")
    name = channel.name
    before = messages(app)
    click(channel, 3)
    delete = wait_for('the menu item "Delete"', lambda: find(app, "Delete", pyatspi.ROLE_MENU_ITEM))
    delete.queryAction().doAction(0)
    wait_for("the menu to close", lambda: find(app, "Delete", pyatspi.ROLE_MENU_ITEM) is None)
    # Give the frame loop time to act, had it taken the action.
    pump(2)
    if find(app, name, pyatspi.ROLE_PUSH_BUTTON) is None:
        fail(f"a view-only window deleted the channel {name!r}")
    if messages(app) != before:
        fail(f"the messages changed in a view-only window: {messages(app)}")
    print("ok: a view-only instance ignored a write action")
else:
    fail("unknown phase")

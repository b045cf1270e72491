"""Driving korvane-console from outside over AT-SPI (run with /usr/bin/python3
inside dbus-run-session and an X display).

Shared by the end-to-end scenarios and scripts/run: start the stand-in world
and the console, find windows and widgets by role and name, wait for states,
click menu items and tabs, take screenshots."""
import os
import subprocess
import time

import pyatspi

TIMEOUT = 60.0


def wait_for(what, predicate, timeout=TIMEOUT):
    """Polls predicate (the desktop answers asynchronously) until it returns a
    true value, which is returned; raises after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # a widget went away while we looked
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def children(node):
    return [c for c in node if c is not None] if node is not None else []


def find_all(node, role=None, name=None):
    found = []
    stack = [node]
    while stack:
        n = stack.pop()
        try:
            if (role is None or n.getRoleName() == role) and (name is None or n.name == name):
                found.append(n)
            stack.extend(reversed(children(n)))
        except Exception:
            continue
    return found


def find(node, role=None, name=None):
    hits = find_all(node, role, name)
    return hits[0] if hits else None


def world_env(standin_bin, home):
    """The environment of a console run against the stand-in tools."""
    env = dict(os.environ)
    env["PATH"] = standin_bin + ":" + env.get("PATH", "/usr/bin:/bin")
    env["KV_STANDIN_HOME"] = home
    return env


def start_world(standin_bin, home):
    """Resets the demo world and starts its listeners; returns their process."""
    env = world_env(standin_bin, home)
    subprocess.run([os.path.join(standin_bin, "kv-standin"), "reset", "demo"], env=env, check=True)
    return subprocess.Popen([os.path.join(standin_bin, "kv-standin"), "listen"], env=env)


def start_console(console, env):
    process = subprocess.Popen([console], env=env)
    app = wait_for("the console on the accessibility bus", lambda: next(
        (a for a in children(pyatspi.Registry.getDesktop(0)) if a.name == os.path.basename(console)), None))
    return process, app


def main_frame(app):
    return wait_for("the main frame", lambda: find(app, "frame", "Korvane Management Console"))


def about_window(app):
    """The About splash: the frame whose label names the product."""
    for frame in find_all(app, "frame"):
        label = find(frame, "label")
        if label is not None and label.name.startswith("Korvane\u00ae Management Console"):
            return frame
    return None


def menus(frame):
    """{menu title: [item names, "" for separators]} in menu bar order."""
    bar = find(frame, "menu bar")
    return [(m.name, [i.name for i in children(m)]) for m in children(bar)]


def click(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "activate", "press"):
            return action.doAction(i)
    return action.doAction(0)


def menu_item(frame, menu, item):
    bar = find(frame, "menu bar")
    top = next(m for m in children(bar) if m.name == menu)
    return next(i for i in children(top) if i.name == item)


def select_tab(frame, name):
    tab = find(frame, "page tab", name)
    tab.querySelection  # noqa: B018 -- tabs are selected through their list
    tabs = tab.parent
    tabs.querySelection().selectChild(tab.getIndexInParent())
    return tab


def table_rows(tab):
    """Rows of the first table below a page tab, as lists of cell texts."""
    table = find(tab, "table") or find(tab, "tree table")
    if table is None:
        return []
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=False)
    return path

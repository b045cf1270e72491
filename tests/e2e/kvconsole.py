"""Driving korvane-console from outside over AT-SPI (run with /usr/bin/python3
inside dbus-run-session and an X display).

Shared by the end-to-end scenarios and scripts/run: start the stand-in world
and the console, find windows and widgets by role and name, wait for states,
click menu items and tabs, take screenshots. Scenarios that must meet the
console as a person does start a window manager (openbox) on the private
display and give real input through the X server with xdotool: a click at an
accessible's place on the screen, typed text, key presses."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

TIMEOUT = 60.0


def wait_for(what, predicate, timeout=TIMEOUT):
    """Polls predicate (the desktop answers asynchronously) until it returns a
    true value, which is returned; raises after timeout seconds. An
    AssertionError from predicate ends the wait at once (the process watched
    died, say); other errors count as not yet."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except AssertionError:
            raise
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
    # the session records of the run stay in the run's folder
    env["XDG_DATA_HOME"] = os.path.join(home, "xdg-data")
    return env


def start_world(standin_bin, home):
    """Resets the demo world and starts its listeners; returns their process."""
    env = world_env(standin_bin, home)
    subprocess.run([os.path.join(standin_bin, "kv-standin"), "reset", "demo"], env=env, check=True)
    return subprocess.Popen([os.path.join(standin_bin, "kv-standin"), "listen"], env=env)


def end_world(standin_bin, home):
    """Ends what the stand-in world still runs (the mount processes started
    with -d and the imagers): they live in their own sessions and outlast
    the console and the listeners otherwise."""
    subprocess.run([os.path.join(standin_bin, "kv-standin"), "reset", "empty"], env=world_env(standin_bin, home),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=60)


def start_console(console, env, stderr=None):
    """Starts the console (its standard error into the stderr file, when
    given) and waits until it is on the accessibility bus."""
    process = subprocess.Popen([console], env=env, stderr=stderr)
    app = wait_for("the console on the accessibility bus", lambda: next(
        (a for a in children(pyatspi.Registry.getDesktop(0)) if a.name == os.path.basename(console)), None))
    return process, app


def stop_run(process, listener, world=None):
    """Ends a scenario's run: the console (None when it never started), the
    stand-in world's listeners, then, given world (standin_bin, home), what
    the world still runs."""
    try:
        if process is not None:
            stop_process(process, timeout=60)
        stop_process(listener)
    finally:
        if world is not None:
            end_world(*world)


class scenario_run:
    """A scenario's console and the stand-in world's listeners, ended
    (stop_run) when the block is left; when the block fails, a screenshot is
    saved to shot first. The block sets process once it started the console:

        with kv.scenario_run(listener, shot) as run:
            run.process, app = kv.start_console(console, env)
    """

    def __init__(self, listener, shot, world=None):
        self.listener = listener
        self.shot = shot
        self.world = world
        self.process = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if kind is not None:
                screenshot(self.shot)
        finally:
            stop_run(self.process, self.listener, self.world)
        return False


def scenario_main(name, scenario):
    """The main of a scenario script called with CONSOLE STANDIN_BIN
    SCREENSHOT: runs scenario(console, standin_bin, shot, work) with a fresh
    work folder, removed afterwards, and says that the scenario passed."""
    console, standin_bin, shot = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kv-%s-e2e-" % name)
    try:
        scenario(console, standin_bin, shot, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s scenario passed; screenshot %s" % (name, shot))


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


def open_modal(frame, menu, item):
    """Runs a menu item whose handler shows a modal dialog. An accessibility
    action would block the console's accessibility bus until the dialog ends,
    so the menu is opened and the item, once sensitive, highlighted over
    AT-SPI, and the item is activated with Return."""
    bar = find(frame, "menu bar")
    top = next(m for m in children(bar) if m.name == menu)
    bar.querySelection().selectChild(top.getIndexInParent())
    entry = next(i for i in children(top) if i.name == item)
    wait_for(item + " sensitive", lambda: entry.getState().contains(pyatspi.STATE_SENSITIVE))
    top.querySelection().selectChild(entry.getIndexInParent())
    wait_for(item + " highlighted", lambda: entry.getState().contains(pyatspi.STATE_SELECTED))
    press(0xFF0D)  # Return


def set_text(field, text):
    """Replaces the text of an editable field and waits until it shows."""
    field.queryEditableText().setTextContents(text)
    wait_for("the typed text %r" % text, lambda: field.queryText().getText(0, -1) == text)


def select_tab(frame, name):
    tab = find(frame, "page tab", name)
    tab.querySelection  # noqa: B018 -- tabs are selected through their list
    tabs = tab.parent
    tabs.querySelection().selectChild(tab.getIndexInParent())
    return tab


def dialog(app, title, roles=("dialog", "frame", "file chooser", "alert")):
    """The window of one of the roles named title, else None."""
    for role in roles:
        for node in find_all(app, role):
            if node.name == title:
                return node
    return None


def button(node, label):
    return find(node, "push button", label)


def sensitive(node):
    """The widget can be used (a button or menu item that is not greyed)."""
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def press_at(node):
    """A click in the middle of node through the X server (AT-SPI's
    synthesised mouse event): it is handled after keys pressed before it,
    where an accessibility action may overtake them."""
    x, y = node.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
    w, h = node.queryComponent().getSize()
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1c")


def dismiss_about(app):
    """Waits for the About window that follows the first refresh, closes it
    with a click (as the examiner does) and waits until it is gone."""
    about = wait_for("the About window", lambda: about_window(app))
    wait_for("the About window on the screen", lambda: on_screen(about))
    press_at(about)
    wait_for("the About window to close", lambda: about_window(app) is None)


def choose_all(app, title):
    """In a two-list selection dialog: ">>" (every candidate moves: ">>" goes
    insensitive and "<<" sensitive), then "Select"."""
    d = wait_for(title, lambda: dialog(app, title))
    move_all = button(d, ">>")
    click(move_all)
    wait_for("the chosen rows", lambda: not sensitive(move_all) and sensitive(button(d, "<<")))
    click(button(d, "Select"))
    wait_for(title + " to close", lambda: dialog(app, title) is None)


def question(app, text):
    """The message box whose label holds text (GTK names it by its message
    box role, not by its caption), else None."""
    for role in ("alert", "dialog", "frame"):
        for node in find_all(app, role):
            if any(text in (lab.name or "") for lab in find_all(node, "label")):
                return node
    return None


def answer_question(app, text, label):
    """Answers the message box that says text with its button label."""
    d = wait_for("the question " + repr(text), lambda: question(app, text))
    click(wait_for(label, lambda: button(d, label)))
    wait_for("the question to close", lambda: question(app, text) is None)


def press(keysym):
    """A key press over AT-SPI (to the window with the input focus)."""
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def candidate_list(d):
    """The candidate (left) list of a two-list selection dialog."""
    return wait_for("the candidate list", lambda: next(
        p for p in find_all(d, "panel") if p.getState().contains(pyatspi.STATE_FOCUSABLE)))


def focus_first_candidate(d, left, move):
    """Selects the first row of the candidate list with a real click (its rows
    have no accessible objects), then gives the list the input focus, so keys
    pressed next move its selection; move is the dialog's ">" button."""
    x, y = left.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + 30, y + 5, "b1c")  # inside the first row
    wait_for("a candidate selected", lambda: move.getState().contains(pyatspi.STATE_SENSITIVE))
    # the key goes to the window with the input focus: make sure it is the list
    left.queryComponent().grabFocus()
    wait_for("the candidate list focused", lambda: left.getState().contains(pyatspi.STATE_FOCUSED)
             and d.getState().contains(pyatspi.STATE_ACTIVE))


def tables(node):
    """The data views below node (GTK shows them as tables or tree tables)."""
    return find_all(node, "table") + find_all(node, "tree table")


def rows(table):
    """A data view's rows as lists of cell texts, in the order shown."""
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def headers(table):
    t = table.queryTable()
    return [t.getColumnHeader(c).name for c in range(t.nColumns)]


def table_rows(tab):
    """Rows of the first table below a page tab, as lists of cell texts."""
    found = tables(tab)
    return rows(found[0]) if found else []


def page_tables(tab, count=1):
    """Waits until the page shows its first count data views; returns them
    (the first alone when count is 1)."""
    found = wait_for("the %d list(s) of %s" % (count, tab.name), lambda: (
        lambda t: t[:count] if len(t) >= count else None)(tables(tab)))
    return found[0] if count == 1 else found


def text_of(node):
    return node.queryText().getText(0, -1)


def output_text(frame):
    """The Output page's text."""
    tab = find(frame, "page tab", "Output")
    texts = [t for t in find_all(tab, "text") if t.getState().contains(pyatspi.STATE_MULTI_LINE)]
    return text_of(texts[0]) if texts else ""


def wait_output(frame, text, after=0, timeout=TIMEOUT):
    """Waits until the Output page holds text after its first after
    characters; returns the page's text."""
    return wait_for("%r on the Output page" % text, lambda: (
        lambda t: t if text in t[after:] else None)(output_text(frame)), timeout)


def queue_rows(frame):
    """The Queue page's rows: [timestamp, command, state]."""
    return table_rows(find(frame, "page tab", "Queue"))


def wait_queue_empty(frame, timeout=120):
    wait_for("the queue to empty", lambda: not queue_rows(frame), timeout=timeout)


def listening(port, host="127.0.0.1"):
    """Something accepts connections at host and port (None while not)."""
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return None


# ---- a window manager and real input -----------------------------------------------

def start_window_manager():
    """Starts openbox on the display and waits until it manages the screen
    (it names itself on the root window); returns its process."""
    process = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def managing():
        if process.poll() is not None:
            raise AssertionError("openbox ended with status %d" % process.returncode)
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
        return "window id" in out

    wait_for("the window manager", lambda: managing() or None)
    return process


def stop_process(process, timeout=30):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def click_at(x, y, button=1):
    """A real click through the X server at a screen position."""
    xdotool("mousemove", "--sync", x, y)
    xdotool("click", button)


def on_screen(node):
    """The accessible's extents in screen coordinates once it is placed on
    the screen (a widget not yet mapped reports nonsense), else None."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box if box.width > 0 and box.height > 0 and box.x >= 0 and box.y >= 0 else None


def click_on(node, dx=None, dy=None):
    """A real click on an accessible: in its middle, or dx, dy from its
    top left corner; waits until it is on the screen."""
    box = wait_for("%s %r on the screen" % (node.getRoleName(), node.name), lambda: on_screen(node))
    click_at(box.x + (box.width // 2 if dx is None else dx), box.y + (box.height // 2 if dy is None else dy))


def type_text(text):
    """Types text into the window with the input focus."""
    xdotool("type", "--delay", 20, text)


def key(*names):
    """Presses keys by their X names ("Return", "ctrl+q", "End")."""
    xdotool("key", *names)


def click_row(table, index, column=1):
    """A real click on a data-view row (on one of its cells); a row out of
    view is scrolled to with the mouse wheel over the list first."""
    cell = table.queryTable().getAccessibleAt(index, column)
    list_box = wait_for("the list on the screen", lambda: on_screen(table))

    def visible():
        box = on_screen(cell)
        return box is not None and box.y >= list_box.y and box.y + box.height <= list_box.y + list_box.height

    for _ in range(50):
        if visible():
            break
        click_at(list_box.x + list_box.width // 2, list_box.y + list_box.height // 2, 5)  # wheel down
        time.sleep(0.1)
    click_on(cell)


def click_menu(frame, menu, item):
    """Opens a menu with a click on its title and clicks the item: the
    handler runs from real input, so a modal dialog it opens does not block
    the accessibility bus."""
    bar = find(frame, "menu bar")
    top = next(m for m in children(bar) if m.name == menu)
    click_on(top)
    entry = next(i for i in children(top) if i.name == item)
    wait_for(item + " shown", lambda: entry.getState().contains(pyatspi.STATE_SHOWING))
    click_on(entry)


# ---- what a run leaves on standard error -------------------------------------------

TOOLKIT_COMPLAINT = re.compile(r"Gtk-(CRITICAL|WARNING)")


def toolkit_complaints(text):
    """The lines in which the toolkit complains about the console's widgets."""
    return [line for line in text.splitlines() if TOOLKIT_COMPLAINT.search(line)]


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=False)
    return path


def save_as_offered(app, title, ending):
    """In a GTK save chooser titled title: reads the file name it offers in
    its name field (the text field whose text ends with ending), keeps it and
    the folder it opened in, and presses Save with a real click, retried
    until the chooser closes (a click that lands before the window is ready
    is lost). Returns the offered name."""
    d = wait_for(title, lambda: dialog(app, title))
    wait_for("the chooser's buttons", lambda: button(d, "Cancel"))
    name = wait_for("the offered name", lambda: next(
        (t for t in find_all(d, "text") if t.queryText().getText(0, -1).endswith(ending)), None))
    offered = name.queryText().getText(0, -1)
    accept = wait_for("the Save button", lambda: next(
        (b for b in [button(d, "Save")] if b is not None and b.getState().contains(pyatspi.STATE_SHOWING)
         and sensitive(b)), None))
    for _ in range(5):
        press_at(accept)
        try:
            wait_for(title + " to close", lambda: dialog(app, title) is None, timeout=5)
            return offered
        except AssertionError:
            continue
    wait_for(title + " to close", lambda: dialog(app, title) is None)
    return offered

"""Black-box scenario: rows leave a list while the examiner has one of them
selected with the mouse. korvane-console runs against the stand-in world on
a private display with a window manager (openbox); every click, typed text
and key press goes through the X server (xdotool), as a person's would.

Each case starts from a fresh world and a fresh console:
- on the Subjects page and on the Targets page: a row is clicked, then the
  search field gets a text that matches nothing ("zzz") and Enter, or a text
  that matches other rows but not the selected one, and Enter;
- the subject selected on the Subjects page is stopped (Subject > Stop
  Subject) or removed (Subject > Remove Subject) through the menus and the
  selection dialog.
After each step the console must still run and the lists show exactly the
rows the step leaves. Every case is run, and the run fails naming each case
that failed.

usage: selection_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

# The accessibility registry is started on demand by the session bus; it must
# know the display.
subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvconsole as kv  # noqa: E402

# Columns searched by each page's filter.
SUBJECT_SEARCHED = range(1, 6)   # host name, host url, edition, version, platform
LAB = "127.0.0.1:3262/sub"       # lab-ubuntu-03 at kv_exa
WS_FIN = "10.20.4.11:3262"        # WS-FIN-0231 at kv_exa
WIN_DC = "10.20.0.10:3262/sub"    # WIN-DC02 at kv_ace
# Mounted before the console starts, so the Targets page has rows: (tool, url,
# device).
MOUNTS = [("kv_exa", LAB, "/dev/sda"), ("kv_exa", WS_FIN, "\\\\.\\PhysicalDrive0"),
          ("kv_ace", WIN_DC, "\\\\.\\C:")]


class consoleDied(AssertionError):
    pass


class run:
    """One fresh world, a window manager and a console on it."""

    def __init__(self, console, standin_bin, work, name):
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        home = os.path.join(self.work, "world")
        self.home = home
        self.env = kv.world_env(standin_bin, home)
        self.standin_bin = standin_bin
        self.listener = kv.start_world(standin_bin, home)
        self.wm = None
        self.process = None
        self.stderr = None
        try:
            for i, (tool, url, device) in enumerate(MOUNTS):
                folder = os.path.join(self.work, "mnt%d" % i)
                os.makedirs(folder)
                self.tool(tool, "mount", "-s", url, "-t", device, "-m", folder, "-d")
            self.wm = kv.start_window_manager()
            self.stderr = open(os.path.join(self.work, "stderr"), "w+")
            self.process, self.app = kv.start_console(console, self.env, stderr=self.stderr)
            self.frame = kv.main_frame(self.app)
            kv.dismiss_about(self.app)
        except BaseException:
            self.close()
            raise

    def tool(self, name, *args):
        return subprocess.run([os.path.join(self.standin_bin, name)] + list(args), env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def alive(self):
        status = self.process.poll()
        if status is not None:
            raise consoleDied("the console died (%s)" % (
                "signal %d" % -status if status < 0 else "exit status %d" % status))

    def wait(self, what, predicate):
        """wait_for that stops at once when the console dies."""
        def check():
            self.alive()
            return predicate()
        try:
            return kv.wait_for(what, check)
        except AssertionError:
            self.alive()
            raise

    def page(self, title):
        tab = kv.find(self.frame, "page tab", title)
        kv.click_on(tab)
        self.wait(title + " shown", lambda: tab.getState().contains(pyatspi.STATE_SELECTED))
        return tab

    def search(self, tab, text):
        """Clicks into the page's search field, replaces its text by typing and
        presses Enter (an empty text needs no Enter: clearing lists all)."""
        entry = self.wait("the search field", lambda: next(
            (t for t in kv.find_all(tab, "text") if t.name == "Search"), None))
        kv.click_on(entry)
        self.wait("the search field focused", lambda: entry.getState().contains(pyatspi.STATE_FOCUSED))
        kv.key("ctrl+a")
        kv.key("BackSpace")
        if text:
            kv.type_text(text)
            self.wait("the typed text", lambda: entry.queryText().getText(0, -1) == text)
            kv.key("Return")

    def select(self, table, column, value):
        """A real click on the row whose column shows value."""
        index = self.wait("the row of " + value, lambda: next(
            (i + 1 for i, r in enumerate(kv.rows(table)) if r[column] == value), None)) - 1
        kv.click_row(table, index, column)
        self.wait(value + " selected", lambda: table.queryTable().isRowSelected(index))

    def expect_rows(self, what, table, expected):
        want = sorted(map(tuple, expected))
        self.wait(what, lambda: sorted(map(tuple, kv.rows(table))) == want)

    def choose_first(self, title):
        """In a two-list selection dialog: the subject selected on the page
        starts chosen; without one, a click in the first candidate row and
        ">". Then "Select", all with the mouse."""
        d = self.wait(title, lambda: next((n for n in kv.find_all(self.app, "dialog") + kv.find_all(self.app, "frame")
                                           if n.name == title), None))
        move = self.wait("the > button", lambda: kv.find(d, "push button", ">"))
        if kv.find(d, "push button", "<<").getState().contains(pyatspi.STATE_SENSITIVE):
            kv.click_on(kv.find(d, "push button", "Select"))
            self.wait(title + " to close", lambda: all(n.name != title for n in kv.find_all(self.app, "dialog")))
            return
        left = self.wait("the candidate list", lambda: next(
            p for p in kv.find_all(d, "panel") if p.getState().contains(pyatspi.STATE_FOCUSABLE)))
        kv.click_on(left, 30, 5)  # inside the first row
        self.wait("a candidate selected", lambda: move.getState().contains(pyatspi.STATE_SENSITIVE))
        kv.click_on(move)
        self.wait("the chosen row", lambda: kv.find(d, "push button", "<<").getState().contains(
            pyatspi.STATE_SENSITIVE))
        kv.click_on(kv.find(d, "push button", "Select"))
        self.wait(title + " to close", lambda: all(n.name != title for n in kv.find_all(self.app, "dialog")))

    def close(self):
        try:
            if self.process is not None and self.process.poll() is None:
                kv.stop_process(self.process, timeout=60)
            kv.stop_process(self.wm)
            kv.stop_process(self.listener)
            if self.stderr is not None:
                self.stderr.close()
        finally:
            # the mounts (started with -d) run in their own sessions
            kv.end_world(self.standin_bin, self.home)


def searched(rows, columns, text):
    return [r for r in rows if any(re.search(text, r[c]) for c in columns)]


# ---- the cases -------------------------------------------------------------------

def subjects_search(r, text, select_name):
    tab = r.page("Subjects")
    subjects = r.wait("the subject list", lambda: kv.tables(tab) and kv.tables(tab)[0])
    everything = r.wait("all eight subjects", lambda: (lambda rows: rows if len(rows) == 8 else None)(
        kv.rows(subjects)))
    r.select(subjects, 1, select_name)
    r.search(tab, text)
    expected = searched(everything, SUBJECT_SEARCHED, text)
    assert select_name not in {row[1] for row in expected}, expected
    r.expect_rows("the subjects of search %r" % text, subjects, expected)
    r.search(tab, "")
    r.expect_rows("every subject again", subjects, everything)


def targets_search(r, text, select_device):
    tab = r.page("Targets")
    actives = r.wait("the active list", lambda: kv.tables(tab) and kv.tables(tab)[0])
    everything = r.wait("the mounted targets", lambda: (lambda rows: rows if len(rows) == len(MOUNTS) else None)(
        kv.rows(actives)))
    r.select(actives, 2, select_device)
    r.search(tab, text)
    expected = [row for row in everything if any(re.search(text, cell) for cell in row)]
    assert select_device not in {row[2] for row in expected}, expected
    r.expect_rows("the targets of search %r" % text, actives, expected)
    r.search(tab, "")
    r.expect_rows("every target again", actives, everything)


def subject_command(r, item, name):
    """Selects the subject named name with a click and stops or removes it
    through the menu; the dialog's first candidate is that subject."""
    tab = r.page("Subjects")
    subjects = r.wait("the subject list", lambda: kv.tables(tab) and kv.tables(tab)[0])
    everything = r.wait("all eight subjects", lambda: (lambda rows: rows if len(rows) == 8 else None)(
        kv.rows(subjects)))
    r.select(subjects, 1, name)
    kv.click_menu(r.frame, "Subject", item)
    r.choose_first("Select Subject(s)")
    # the subject holds a mount: ending it is asked first
    question = r.wait("the question", lambda: kv.question(r.app, "mounted target"))
    kv.click_on(r.wait("Yes", lambda: kv.find(question, "push button", "Yes")))
    r.expect_rows("the subjects without " + name, subjects, [row for row in everything if row[1] != name])


CASES = [
    # name, function, arguments
    ("Subjects: select, then search for nothing", subjects_search, ("zzz", "WS-FIN-0231")),
    ("Subjects: select, then search filters it out", subjects_search, ("win", "lab-ubuntu-03")),
    ("Targets: select, then search for nothing", targets_search, ("zzz", "/dev/sda")),
    ("Targets: select, then search filters it out", targets_search, ("WS-FIN", "/dev/sda")),
    # the first candidate of each dialog: kv_exa's lowest url, kv_ace's lowest url
    ("Stop Subject of the selected subject", subject_command, ("Stop Subject", "WS-FIN-0231")),
    ("Remove Subject of the selected subject", subject_command, ("Remove Subject", "WIN-DC02")),
]


def main():
    console, standin_bin, shot = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kv-selection-e2e-")
    failed = []
    try:
        for number, (name, case, args) in enumerate(CASES):
            r = None
            try:
                r = run(console, standin_bin, work, "case%d" % number)
                case(r, *args)
                r.alive()
                print("ok: " + name, flush=True)
            except BaseException as e:
                if isinstance(e, KeyboardInterrupt):
                    raise
                failed.append(name)
                kv.screenshot(os.path.splitext(shot)[0] + "-case%d-failed.png" % number)
                print("FAILED: %s: %s" % (name, e), flush=True)
                if not isinstance(e, consoleDied):
                    traceback.print_exc()
            finally:
                if r is not None:
                    r.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("selection scenario: %d of %d cases failed: %s" % (len(failed), len(CASES), "; ".join(failed)))
        sys.exit(1)
    print("selection scenario passed")


if __name__ == "__main__":
    main()

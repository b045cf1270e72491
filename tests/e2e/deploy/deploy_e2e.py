"""Black-box scenario of the Deploy page: korvane-console against the
stand-in world. An ssh user is added whose password holds a blank and a
quote; two hosts are added, one of which the check refuses (only the other
is added); the host status is refreshed; the agent is deployed and
undeployed; the users are exported to a file and imported again, which adds
no user twice. After every
step the Queue and Output pages are read over AT-SPI: the password appears
on neither, while the Queue page shows the masked credential. The kv_ssh
stand-in answers slowly (fault injection), so the commands stay on the Queue
page long enough to be read.

usage: deploy_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import json
import os
import socket
import subprocess
import sys

# The accessibility registry is started on demand by the session bus; it must
# know the display to synthesise key presses there.
subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402

PASSWORD = "Open Sesame 'now'"
USER_COLUMNS = ["deployment", "authentication", "administrator", "infinite subject", "username", "private key"]
HOST_COLUMNS = ["status", "host", "is installed?", "is started?"]
HOST = "127.0.0.1:2222"  # the stand-in world listens there


tables, rows, headers, button, press, dialog = kv.tables, kv.rows, kv.headers, kv.button, kv.press, kv.dialog
open_modal = kv.open_modal
set_text = kv.set_text


class Watch:
    """Reads the Queue and Output pages after every step: the password must
    be on neither."""

    def __init__(self, frame):
        self.frame = frame
        self.masked_seen = False

    def pages(self):
        return kv.output_text(self.frame), kv.queue_rows(self.frame)

    def check(self, step):
        output, queued = self.pages()
        assert PASSWORD not in output, (step, output)
        assert "Sesame" not in output, (step, output)
        for row in queued:
            assert "Sesame" not in " ".join(row), (step, row)
            if "-p ********" in row[1]:
                self.masked_seen = True
        return output

    def until_idle(self, step):
        """Reads the pages while commands are queued, until the Queue is empty."""
        def idle():
            self.check(step)
            return not self.pages()[1]
        kv.wait_for(step + ": the queue to empty", idle, timeout=120)
        return self.check(step)


def add_user(app, frame):
    open_modal(frame, "Deploy", "Add User")
    d = kv.wait_for("the Add User dialog", lambda: dialog(app, "Add User"))
    combos = kv.wait_for("the three choices", lambda: (lambda c: c if len(c) == 3 else None)(
        kv.find_all(d, "combo box")))
    deployment, authentication, administrator = combos
    # picking an item runs the cascade: ssh selects "password" and leaves
    # the administrator empty
    deployment.querySelection().selectChild(0)  # ssh
    kv.wait_for("the administrator choice enabled", lambda: administrator.getState().contains(pyatspi.STATE_ENABLED))
    administrator.querySelection().selectChild(1)  # sudo
    # the Authentication Settings group shows once the administrator is picked
    secret = kv.wait_for("the password field", lambda: next(
        p for p in kv.find_all(d, "password text") if p.getState().contains(pyatspi.STATE_SHOWING)))
    # the user name: the one plain text field shown outside the choices
    username = kv.wait_for("the username field", lambda: next(
        t for t in kv.find_all(d, "text") if t.getState().contains(pyatspi.STATE_SHOWING)
        and t.parent.getRoleName() != "combo box"))
    set_text(username, "examiner")
    secret.queryEditableText().setTextContents(PASSWORD)
    kv.click(button(d, "Add"))
    kv.wait_for("the Add User dialog to close", lambda: dialog(app, "Add User") is None)


def add_hosts(app, frame, refused):
    open_modal(frame, "Deploy", "Add Host")
    d = kv.wait_for("the Add Host dialog", lambda: dialog(app, "Add Host(s)"))
    texts = kv.wait_for("the fields", lambda: (lambda t: t if len(t) == 2 else None)(kv.find_all(d, "text")))
    port = next(t for t in texts if not t.getState().contains(pyatspi.STATE_MULTI_LINE))
    hosts = next(t for t in texts if t.getState().contains(pyatspi.STATE_MULTI_LINE))
    set_text(port, "2222")
    typed = "127.0.0.1\n" + refused + "\n"
    set_text(hosts, typed)
    kv.click(button(d, "Check"))
    checked = kv.wait_for("the checked host list", lambda: (
        lambda text: text if text != typed else None)(hosts.queryText().getText(0, -1)))
    assert checked == HOST + "\n-- failed to connect to host(s) listed below\n" + refused + "\n", checked
    # "Add" checks again: the refused line below the marker is dropped, the
    # rest passes and the dialog closes
    kv.click(button(d, "Add"))
    kv.wait_for("the Add Host dialog to close", lambda: dialog(app, "Add Host(s)") is None)


choose_all, answer_question = kv.choose_all, kv.answer_question


def start_console(console, env):
    """Starts the console; one that ends before it shows up on the
    accessibility bus (a display that went away under a loaded machine) is
    started once more."""
    for attempt in range(2):
        process = subprocess.Popen([console], env=env)
        app = kv.wait_for("the console on the accessibility bus", lambda: process.poll() is not None or next(
            (a for a in kv.children(pyatspi.Registry.getDesktop(0)) if a.name == os.path.basename(console)), None))
        if app is not True:
            return process, app
        if attempt:
            raise AssertionError("the console ended at start with status %s" % process.returncode)


def click_until(node, done, what, tries=5):
    """Clicks node through the X server until done() holds (a click that
    lands before the window is ready is lost)."""
    for _ in range(tries):
        kv.press_at(node)
        try:
            return kv.wait_for(what, done, timeout=5)
        except AssertionError:
            continue
    return kv.wait_for(what, done)


def choose_file(app, title, path):
    """In a GTK file chooser: the location typed into the name field (save)
    or the location field that a typed "/" opens (open), then its Save or
    Open button."""
    d = kv.wait_for(title, lambda: dialog(app, title))
    kv.wait_for("the chooser's buttons", lambda: button(d, "Cancel"))
    # the save chooser suggests a name with its extension: its field is the
    # one that holds it
    name = next((t for t in kv.find_all(d, "text") if t.name == "Name"
                 or t.queryText().getText(0, -1) == "users.json"), None)
    if name is None:
        press(ord("/"))
        name = kv.wait_for("the location field", lambda: next(
            (t for t in kv.find_all(d, "text") if t.queryText().getText(0, -1) == "/"), None))
    set_text(name, path)
    # the accept button is pressed with a real click, through the X server
    accept = kv.wait_for("the accept button", lambda: next(
        (b for b in (button(d, "Save"), button(d, "Open")) if b is not None
         and b.getState().contains(pyatspi.STATE_SHOWING) and b.getState().contains(pyatspi.STATE_SENSITIVE)), None))
    click_until(accept, lambda: dialog(app, title) is None, title + " to close")


def host_row(host_list, host):
    return next((r for r in rows(host_list) if r[1] == host), None)


def refused_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    users_file = os.path.join(work, "users.json")
    listener = kv.start_world(standin_bin, home)
    # kv_ssh answers after a second, so its commands can be read on the Queue page
    with open(os.path.join(home, "faults.json"), "w") as f:
        json.dump({"faults": [{"tool": "kv_ssh", "command": "*", "delay": 1}]}, f)
    with kv.scenario_run(listener, shot) as run:
        kv.wait_for("the stand-in listeners", lambda: kv.listening(2222))
        run.process, app = start_console(console, kv.world_env(standin_bin, home))
        frame = kv.main_frame(app)
        kv.dismiss_about(app)
        watch = Watch(frame)

        tab = kv.select_tab(frame, "Deploy")
        user_list, host_list = kv.page_tables(tab, 2)
        assert headers(user_list) == USER_COLUMNS, headers(user_list)
        assert headers(host_list) == HOST_COLUMNS, headers(host_list)

        add_user(app, frame)
        users = kv.wait_for("the new user", lambda: rows(user_list))
        assert users == [["ssh", "password", "sudo", "no", "examiner", ""]], users
        watch.check("add user")

        user_list.queryTable().addRowSelection(0)
        refused = "127.0.0.1:%d" % refused_port()
        add_hosts(app, frame, refused)
        kv.wait_for("the host's first status", lambda: host_row(host_list, HOST) == ["stopped", HOST, "no", "no"])
        assert [r[1] for r in rows(host_list)] == [HOST], rows(host_list)
        watch.until_idle("add host")

        kv.click(kv.menu_item(frame, "Deploy", "Refresh Host Status"))
        watch.until_idle("refresh")
        assert host_row(host_list, HOST) == ["stopped", HOST, "no", "no"], rows(host_list)

        kv.wait_for("Deploy Subject enabled", lambda: kv.sensitive(kv.menu_item(frame, "Deploy", "Deploy Subject")))
        open_modal(frame, "Deploy", "Deploy Subject")
        choose_all(app, "Select Host(s)")
        watch.until_idle("deploy")
        kv.wait_for("the host started", lambda: host_row(host_list, HOST) == ["started", HOST, "yes", "yes"])

        kv.wait_for("Undeploy Subject enabled", lambda: kv.sensitive(kv.menu_item(frame, "Deploy", "Undeploy Subject")))
        open_modal(frame, "Deploy", "Undeploy Subject")
        choose_all(app, "Select Host(s)")
        watch.until_idle("undeploy")
        kv.wait_for("the host stopped", lambda: host_row(host_list, HOST) == ["stopped", HOST, "no", "no"])
        assert watch.masked_seen, "no command with a masked password was seen on the Queue page"
        kv.screenshot(shot)

        open_modal(frame, "Deploy", "Export Users")
        answer_question(app, "written to a file in plain text", "Yes")
        choose_file(app, "Save File", users_file)
        kv.wait_for("the exported file", lambda: os.path.exists(users_file))
        assert os.stat(users_file).st_mode & 0o777 == 0o600, oct(os.stat(users_file).st_mode)
        with open(users_file) as f:
            exported = json.load(f)["users"]
        assert [(u["username"], u["password"], u["hosts"]) for u in exported] == [("examiner", PASSWORD, [HOST])], \
            exported
        watch.check("export")

        # importing the file just exported adds nobody twice
        open_modal(frame, "Deploy", "Import Users")
        choose_file(app, "Open File", users_file)
        output = kv.wait_for("the import's count", lambda: (lambda text: text if "imported 0 user(s), skipped 1"
                                                               in text else None)(watch.check("import")))
        assert "user already listed, skipped -- examiner" in output, output
        assert rows(user_list) == [["ssh", "password", "sudo", "no", "examiner", ""]], rows(user_list)
        watch.until_idle("import")
        kv.screenshot(shot)


if __name__ == "__main__":
    kv.scenario_main("deploy", scenario)

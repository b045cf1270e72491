// kv_ssh and kv_win: the subject agent on remote hosts. Hosts are any text;
// each tool keeps whether the agent is installed and started on each host.
#include "standin.h"

#include <cstdio>
#include <cstring>

namespace standin {

// Checks the credential options: which combinations each tool accepts.
static int check_credentials(const Args &a)
{
    // Only kv_win takes the Windows rules below; any other tool name falls through to the
    // key-or-password rules.
    bool win = g_tool == "kv_win";
    if (!a.has('u'))
        return fail("option -u is required");
    // The user must be present and non-empty for both tools.
    if (a.get('u').empty())
        return fail("empty user name");
    if (win) {
        if (!a.has('p'))
            return fail("option -p is required");
        // Windows hosts take only a user and a password, so any key, key pass phrase or root
        // password option is refused outright.
        for (char c : {'k', 'w', 'r'})
            if (a.has(c))
                return fail("option -%c is not used for Windows hosts", c);
        return 0;
    }
    // This check comes before the -k branch, so `-w` alone fails here rather than reaching the
    // password rules.
    if (a.has('w') && !a.has('k'))
        return fail("option -w (key pass phrase) needs -k");
    if (a.has('k')) {
        if (a.get('k').empty())
            return fail("empty private key path");
        // With a key, `-p` is the sudo password and `-r` the root password for su; either one
        // alone, or neither, is accepted.
        if (a.has('p') && a.has('r'))
            return fail("with -k give either -p (sudo) or -r (su), not both");
        return 0;
    }
    // Without a key, `-p` is the log-in password; `-r` may come with it and needs no further
    // check.
    if (!a.has('p'))
        return fail("option -p or -k is required");
    return 0;
}

// The demo hosts that misbehave, recognised in any host text.
static int host_refuses(const std::string &host, const std::string &cmd, const Args &a)
{
    // The checks run in order: an unreachable host reports a timeout before authentication is
    // tried, and an install refusal is reported only after authentication passes.
    if (host.find("unreachable") != std::string::npos || host.find("offline") != std::string::npos)
        return fail("connection to %s timed out", host.c_str());
    // An empty `-p` counts as a failed log-in only when no key is given.
    if (host.find("badauth") != std::string::npos || (a.has('p') && a.get('p').empty() && !a.has('k')))
        return fail("authentication failed for %s on %s", a.get('u').c_str(), host.c_str());
    if (cmd == "install" && host.find("refuse") != std::string::npos)
        return fail("installation refused by %s: not enough space on the system volume", host.c_str());
    return 0;
}

static void print_status(json_t *rec, bool json)
{
    if (json) {
        json_t *doc = json_object();
        jset_num(doc, "is_executable_installed", jbool(rec, "installed") ? 1 : 0);
        jset_num(doc, "is_executable_started", jbool(rec, "started") ? 1 : 0);
        print_document(doc);
        json_decref(doc);
        return;
    }
    say("agent %s, %s", jbool(rec, "installed") ? "installed" : "not installed",
        jbool(rec, "started") ? "running" : "not running");
}

// Validation runs before the lock is taken, so a bad option or a refusing host never touches the
// shared state.
static int run_command(const Args &a)
{
    if (check_credentials(a))
        return 1;
    const std::string &host = a.get('s');
    if (host.empty())
        return fail("empty host");
    if (host_refuses(host, a.command, a))
        return 1;
    // Only status passes false here; every other command goes on to change the record and call
    // `save`.
    WorldLock lock(a.command != "status");
    if (!lock.ok())
        return 1;
    // Records are keyed first by tool name and then by host text, so kv_ssh and kv_win keep
    // separate states for the same host.
    json_t *hosts = json_object_get(json_object_get(lock.world(), "deploy"), g_tool.c_str());
    json_t *rec = json_object_get(hosts, host.c_str());
    json_t *blank = nullptr;
    if (!rec) {
        // An unknown host reads as not installed and not started. For status this record is
        // temporary and is released at once.
        blank = json_pack("{s:b,s:b,s:b}", "installed", 0, "started", 0, "infinite", 0);
        rec = blank;
    }
    int rc = 0;
    const std::string &cmd = a.command;
    if (cmd == "status") {
        print_status(rec, a.json);
        json_decref(blank);
        return 0;
    }
    if (blank) {
        // After this `rec` still points at the same object, so the changes below land in the world
        // that `save` writes.
        json_object_set_new(hosts, host.c_str(), blank);  // the world owns it from now on
        blank = nullptr;
    }
    std::string text;
    if (cmd == "install") {
        text = jbool(rec, "installed") ? "agent already installed on " + host : "agent installed on " + host;
        // Installing twice is not an error: the flag is set either way and only the message
        // differs.
        json_object_set_new(rec, "installed", json_true());
    } else if (cmd == "start") {
        // Start is the only command that needs an earlier step; stop and uninstall work on any
        // record.
        if (!jbool(rec, "installed"))
            return fail("agent is not installed on %s", host.c_str());
        text = std::string("agent started on ") + host + (a.flag('i') ? " in infinite subject mode" : "");
        json_object_set_new(rec, "started", json_true());
        // The infinite flag follows `-i` on every start, so a start without `-i` clears an earlier
        // infinite mode.
        json_object_set_new(rec, "infinite", json_boolean(a.flag('i')));
    } else if (cmd == "stop") {
        text = jbool(rec, "started") ? "agent stopped on " + host : "agent was not running on " + host;
        json_object_set_new(rec, "started", json_false());
    } else {  // uninstall
        text = jbool(rec, "installed") ? "agent removed from " + host : "agent was not installed on " + host;
        // Uninstall also clears started, so a removed agent never reads as running.
        json_object_set_new(rec, "installed", json_false());
        json_object_set_new(rec, "started", json_false());
    }
    // The message is printed only after the state is saved; a failed save returns 1 with no
    // message.
    if (lock.save())
        rc = 1;
    else
        say("%s", text.c_str());
    return rc;
}

static void usage(FILE *to)
{
    bool win = g_tool == "kv_win";
    fprintf(to,
            "usage: %s <command> -s host <credentials>\n"
            "  status --json -s host ...   is the agent installed and started on the host\n"
            "  install -s host ...         install the agent\n"
            "  start -s host ... [-i]      start the agent (-i: infinite subject mode)\n"
            "  stop -s host ...            stop the agent\n"
            "  uninstall -s host ...       remove the agent\n",
            g_tool.c_str());
    if (win)
        fprintf(to, "credentials: -u user (or DOMAIN\\user) -p password\n");
    else
        fprintf(to,
                "credentials: -u user -p password [-r root-password]      (password log-in)\n"
                "             -k key-file [-w key-pass-phrase] -u user [-p sudo-password | -r root-password]\n");
    // The state folder is printed with its current value so the user can see which folder the
    // tools are reading.
    fprintf(to, "State folder: $KV_STANDIN_HOME (now %s)\n", state_home().c_str());
}

// Every command takes the host and the credentials; the command itself
// tells run_command what to do.
static const CommandSpec DEPLOY_COMMANDS[] = {
    {"status", "sukwpr", "", "s", true, run_command},
    {"install", "sukwpr", "", "s", false, run_command},
    {"start", "sukwpr", "i", "s", false, run_command},
    {"stop", "sukwpr", "", "s", false, run_command},
    {"uninstall", "sukwpr", "", "s", false, run_command},
};

int run_deploy_tool(int argc, char **argv)
{
    // All five commands share `run_command`, which branches on `a.command`.
    return dispatch(argc, argv, DEPLOY_COMMANDS, usage);
}

}  // namespace standin

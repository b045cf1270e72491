// Entry of the stand-in tools: one program that acts as kv_exa, kv_ace,
// kv_img, kv_ssh or kv_win after the name it was started under, or as the
// admin command kv-standin (reset, listen).
#include "standin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

// ---- fault injection ----------------------------------------------------------

int apply_faults(const std::string &command)
{
    // faults.json in the state folder lists injected failures; without that file the function
    // returns -1 at once and the command runs as usual.
    std::string path = state_path("faults.json");
    if (access(path.c_str(), F_OK) != 0)
        return -1;
    // The exclusive lock is needed because a matching counted entry is rewritten in the file; if
    // the lock fails the command ends with 1 and does not run.
    int fd = lock_folder(true);
    if (fd < 0)
        return 1;
    json_error_t err;
    json_t *doc = json_load_file(path.c_str(), 0, &err);
    json_t *fault = nullptr;
    size_t i;
    json_t *f;
    // The first entry whose tool and command both match wins, a missing member counting as the
    // wildcard "*"; later entries are not looked at. A file that fails to load gives a null doc,
    // and the loop then sees no entries.
    json_array_foreach(json_object_get(doc, "faults"), i, f) {
        std::string tool = jstr(f, "tool", "*"), cmd = jstr(f, "command", "*");
        if ((tool == "*" || tool == g_tool) && (cmd == "*" || cmd == command)) {
            json_t *count = json_object_get(f, "count");
            // A count of zero or less marks a spent entry, so the search moves on to the next
            // entry rather than stopping.
            if (json_is_integer(count) && json_integer_value(count) <= 0)
                continue;
            // A deep copy is kept because doc, and f with it, is released below, before the fault
            // is acted on outside the lock.
            fault = json_deep_copy(f);
            if (json_is_integer(count)) {
                // a counted fault fires that many times, then stays in the file spent
                json_object_set_new(f, "count", json_integer(json_integer_value(count) - 1));
                // The whole document is written back indented and with sorted keys; a count of 3
                // becomes 2 here, and after three runs the entry stays in the file with 0 and is
                // skipped.
                char *text = json_dumps(doc, JSON_INDENT(2) | JSON_SORT_KEYS);
                if (text)
                    write_file_atomic(path, std::string(text) + "\n");
                free(text);
            }
            break;
        }
    }
    json_decref(doc);
    unlock_folder(fd);
    if (!fault)
        return -1;
    // The delay is in seconds (times 1000 for sleep_ms); bytes sizes the "large" output and
    // defaults to 1 MiB (1 << 20).
    uint64_t delay = jnum(fault, "delay");
    std::string output = jstr(fault, "output");
    std::string message = jstr(fault, "message");
    json_t *exit_member = json_object_get(fault, "exit");
    bool has_exit = json_is_integer(exit_member);
    int exit_code = has_exit ? (int)json_integer_value(exit_member) : 0;
    uint64_t bytes = jnum(fault, "bytes", 1 << 20);
    json_decref(fault);
    if (delay)
        sleep_ms((unsigned)(delay * 1000));
    if (output.empty() && message.empty() && !has_exit)
        return -1;  // only a delay: the command then runs as usual
    // garbage prints an HTML error page followed by JSON that does not parse.
    if (output == "garbage") {
        fputs("<html><body>502 Bad Gateway</body></html>\n{\"subjects\": [ ,, }\n", stdout);
    } else if (output == "large") {
        std::string line = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod\n";
        // Whole lines are written until the last one, which is cut to what is left: with bytes 100
        // and this 70-byte line, 70 bytes and then 30 bytes.
        for (uint64_t done = 0; done < bytes; done += line.size())
            fwrite(line.data(), 1, (size_t)std::min<uint64_t>(line.size(), bytes - done), stdout);
    } else if (!output.empty() && output != "none") {
        fputs(output.c_str(), stdout);
    }
    fflush(stdout);
    // The message goes to stderr with the tool name in front, in the same form that fail uses.
    if (!message.empty())
        fprintf(stderr, "%s: %s\n", g_tool.c_str(), message.c_str());
    if (has_exit)
        return exit_code;
    // Without an exit member the status follows output: 1 when no output was set (a message
    // alone), 0 otherwise, "none" included.
    return output.empty() ? 1 : 0;
}

// ---- dispatch ----------------------------------------------------------------------

int answer_usage(int argc, char **argv, UsageFn usage)
{
    // With no command word, usage goes to stderr and the exit status is 2; the help words print
    // usage to stdout and exit 0.
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        usage(stdout);
        return 0;
    }
    // -1 tells the caller that argv[1] is a command word it must handle itself.
    return -1;
}

int dispatch(int argc, char **argv, const CommandSpec *commands, size_t count, UsageFn usage)
{
    // Any rc of 0 or more means answer_usage has already answered the invocation (usage or help),
    // so nothing else runs.
    int rc = answer_usage(argc, argv, usage);
    if (rc >= 0)
        return rc;
    std::string cmd = argv[1];
    // Linear search over the first count specs, matched by exact name; count lets one table serve
    // a tool that knows only its leading commands.
    for (size_t i = 0; i < count; ++i) {
        const CommandSpec &command = commands[i];
        if (cmd != command.name)
            continue;
        Args a;
        // A nonzero result has already been reported through fail; usage follows on stderr with
        // status 2, and neither faults nor the command run.
        if (parse_args(command, argc, argv, 2, a)) {
            usage(stderr);
            return 2;
        }
        // a fault stands in for the command only once its options are valid
        int f = apply_faults(cmd);
        // A fault's own status (0 or more) replaces the command's; -1 from apply_faults lets the
        // real command run.
        if (f >= 0)
            return f;
        return command.run(a);
    }
    fail("unknown command -- '%s'", cmd.c_str());
    usage(stderr);
    return 2;
}

// ---- admin command ---------------------------------------------------------------

static volatile sig_atomic_t g_quit = 0;
// Set by SIGTERM or SIGINT once cmd_listen installs it; the poll loop checks it at least once a
// second.
static void on_quit(int) { g_quit = 1; }

// "addr:port" (IPv4), "[addr]:port" (IPv6) or a port on 127.0.0.1.
static int open_listener(const std::string &address, std::string &error)
{
    // The last colon splits host from port, so an IPv6 host must be bracketed: "[::1]:80" gives
    // host "[::1]", while a bare "::1:80" splits into "::1" and "80", fails to parse as IPv4 and
    // is rejected.
    size_t colon = address.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : address.substr(0, colon);
    // With no colon the whole text is the port, and the host is 127.0.0.1.
    std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (v6)
        host = host.substr(1, host.size() - 2);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    int ok;
    if (v6) {
        sockaddr_in6 *sa = (sockaddr_in6 *)&ss;
        sa->sin6_family = AF_INET6;
        // The port is converted before it is checked; the test below rejects the address when the
        // port text is empty or holds anything other than digits.
        sa->sin6_port = htons((uint16_t)atoi(port.c_str()));
        ok = inet_pton(AF_INET6, host.c_str(), &sa->sin6_addr);
        len = sizeof *sa;
    } else {
        sockaddr_in *sa = (sockaddr_in *)&ss;
        sa->sin_family = AF_INET;
        sa->sin_port = htons((uint16_t)atoi(port.c_str()));
        ok = inet_pton(AF_INET, host.c_str(), &sa->sin_addr);
        len = sizeof *sa;
    }
    // ok is the result of inet_pton: 1 only for a well-formed address of the chosen family.
    if (ok != 1 || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        error = "invalid listen address -- " + address;
        return -1;
    }
    // Nonblocking, so that the accept loop in cmd_listen can drain every pending connection and
    // stop when accept4 has nothing left.
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // IPV6_V6ONLY keeps an IPv6 listener from also taking IPv4 connections, so it can share its
    // port number with an IPv4 listener.
    if (v6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // If socket, bind or listen fails, the descriptor is closed and the errno text is returned in
    // error.
    if (fd < 0 || bind(fd, (sockaddr *)&ss, len) != 0 || listen(fd, 64) != 0) {
        error = "cannot listen on " + address + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Accepts and closes connections so that reachability checks of the demo
// addresses pass, until SIGTERM or SIGINT.
static int cmd_listen(int argc, char **argv)
{
    std::vector<std::string> addresses;
    // Only "-a address" pairs are accepted; a trailing -a with no value is reported as an unknown
    // argument.
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "-a") == 0 && i + 1 < argc)
            addresses.push_back(argv[++i]);
        else
            return fail("unknown listen argument -- '%s' (use -a address:port)", argv[i]);
    }
    // With no -a the default addresses are used; 445 is added only when running as root, because
    // binding a port below 1024 needs privilege.
    bool defaults = addresses.empty();
    if (defaults) {
        addresses = {"127.0.0.1:3262", "127.0.0.1:2222"};
        if (geteuid() == 0)
            addresses.push_back("127.0.0.1:445");  // Windows hosts are checked on 445
    }
    std::vector<pollfd> fds;
    std::string ready;
    for (const std::string &s : addresses) {
        std::string error;
        int fd = open_listener(s, error);
        if (fd < 0) {
            // Only the default 445 may fail without error; any other failure closes the listeners
            // opened so far and ends with 1.
            if (defaults && s == "127.0.0.1:445")
                continue;
            for (pollfd &p : fds)
                close(p.fd);
            return fail("%s", error.c_str());
        }
        fds.push_back({fd, POLLIN, 0});
        // ready collects the addresses actually opened, separated by spaces, for the startup line.
        ready += (ready.empty() ? "" : " ") + s;
    }
    // A signal interrupts poll, which then returns -1, and the loop sees g_quit; otherwise the
    // 1000 ms timeout bounds each wait.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_quit;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    say("kv-standin listening on %s", ready.c_str());
    while (!g_quit) {
        int n = poll(fds.data(), fds.size(), 1000);
        // A timeout (0) or an error such as EINTR (-1) only rechecks g_quit.
        if (n <= 0)
            continue;
        for (pollfd &p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            int c;
            // Each ready listener is drained: connections are accepted and closed at once, with
            // nothing read or written, until accept4 fails, usually because none are left on the
            // nonblocking socket.
            while ((c = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
                close(c);
        }
    }
    for (pollfd &p : fds)
        close(p.fd);
    return 0;
}

static void admin_usage(FILE *to)
{
    fprintf(to,
            "usage: kv-standin <command>\n"
            "  reset [demo|empty]     rebuild the state folder (default: demo); ends running\n"
            "                         mounts and imagers of the old state\n"
            "  listen [-a addr:port]  accept connections on 127.0.0.1:3262 and 127.0.0.1:2222\n"
            "                         (and 127.0.0.1:445 as root) until SIGTERM or SIGINT\n"
            "  home                   print the state folder\n"
            "  tactical add <hwid> <path> <success|failure|silent> [after_ms] | tactical clear\n"
            "                         change the tactical devices of the world\n"
            "The program also runs as kv_exa, kv_ace, kv_img, kv_ssh and kv_win (by the name it\n"
            "is started under). State folder: $KV_STANDIN_HOME (now %s)\n",
            state_home().c_str());
}

int run_admin(int argc, char **argv)
{
    int rc = answer_usage(argc, argv, admin_usage);
    if (rc >= 0)
        return rc;
    std::string cmd = argv[1];
    // reset takes at most one argument and defaults to demo; reset_world itself rejects any other
    // kind.
    if (cmd == "reset" && argc <= 3)
        return reset_world(argc == 3 ? argv[2] : "demo");
    if (cmd == "listen")
        return cmd_listen(argc, argv);
    // tactical checks its own arguments in run_tactical_admin and prints its own usage.
    if (cmd == "tactical")
        return run_tactical_admin(argc, argv);
    if (cmd == "home" && argc == 2) {
        say("%s", state_home().c_str());
        return 0;
    }
    fail("unknown command or arguments -- '%s'", cmd.c_str());
    admin_usage(stderr);
    return 2;
}

}  // namespace standin

int main(int argc, char **argv)
{
    using namespace standin;
    // The role is chosen by the base name of argv[0], so links or copies of the one binary under
    // the tool names select the tool; an empty argv falls back to the admin name.
    std::string self = argc > 0 ? argv[0] : "kv-standin";
    size_t slash = self.rfind('/');
    g_tool = slash == std::string::npos ? self : self.substr(slash + 1);
    // a reader that goes away must not kill a tool half way through a state change
    signal(SIGPIPE, SIG_IGN);
    if (g_tool == "kv_exa" || g_tool == "kv_ace")
        return run_subject_tool(argc, argv);
    if (g_tool == "kv_img")
        return run_imager(argc, argv);
    if (g_tool == "kv_ssh" || g_tool == "kv_win")
        return run_deploy_tool(argc, argv);
    // Any other name runs the admin command, and g_tool is set so that fail messages carry the
    // name kv-standin.
    g_tool = "kv-standin";
    return run_admin(argc, argv);
}

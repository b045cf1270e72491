/*
 * Reads the console's arguments into one kv_console_options, copies the toolkit's display options
 * unchanged into rest, and rejects everything else. Valued options are tried in two tables: the
 * console's own, which write straight into an options field, and the toolkit's, whose values are
 * only checked and then passed on. takeValued accepts both "name value" and "name=value".
 * kv_options_current holds the single options instance of the run.
 */
#include "kv_options.h"

namespace {
// Pairs a flag with a pointer to a string member, so one loop can fill whichever field the flag
// names.
struct optionName {
    const char *name;
    std::string kv_console_options::*value;
};

const optionName valued[] = {
    {"--record-dir", &kv_console_options::recordDir},
    {"--show-record", &kv_console_options::showRecord},
};

// GTK's and GDK's own options, which the toolkit reads when it starts. GTK's
// --g-fatal-warnings is not offered: GTK itself warns while a window is laid
// out under some window managers, and the option makes any warning end the
// console.
const char *const toolkitValued[] = {"--display",   "--class",     "--name",      "--gtk-module",
                                     "--gdk-debug", "--gdk-no-debug", "--gtk-debug", "--gtk-no-debug"};

// "name" or "name=value": 1 with the value taken (from the next argument
// when not after "="), 0 for another option, -1 with *error for a missing
// value.
int takeValued(const std::vector<std::string> &args, size_t &i, const std::string &name, std::string *value,
               std::string *error)
{
    const std::string &arg = args[i];
    // In the separate-argument form, an empty next argument also counts as a missing value, so
    // {"--record-dir", ""} gives -1.
    if (arg == name) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            if (error)
                *error = name + " needs a value";
            return -1;
        }
        *value = args[++i];
        return 1;
    }
    // The comparison includes the "=", so "--record-dirx" gives 0 rather than a match;
    // "--display=:1" yields ":1".
    if (arg.compare(0, name.size() + 1, name + "=") != 0)
        return 0;
    // "--display=" with nothing after the "=" is reported as a missing value.
    if (arg.size() == name.size() + 1) {
        if (error)
            *error = name + " needs a value";
        return -1;
    }
    *value = arg.substr(name.size() + 1);
    return 1;
}
}  // namespace

bool kv_options_parse(const std::vector<std::string> &args, kv_console_options &options,
                      std::vector<std::string> &rest, std::string *error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // "--" ends the options; the console takes no other argument
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            if (error)
                *error = "unexpected argument -- " + arg;
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        int taken = 0;
        for (const optionName &option : valued) {
            taken = takeValued(args, i, option.name, &(options.*option.value), error);
            if (taken)
                break;
        }
        if (taken < 0)
            return false;
        if (taken)
            continue;
        // Saved because takeValued may move i past the value: for "--display", ":1" the range
        // first..i covers both arguments, and both go to rest.
        const size_t first = i;
        std::string value;
        for (const char *name : toolkitValued) {
            taken = takeValued(args, i, name, &value, error);
            if (taken)
                break;
        }
        if (taken < 0)
            return false;
        if (taken) {
            rest.insert(rest.end(), args.begin() + first, args.begin() + i + 1);
            continue;
        }
        // An empty argument or one without a leading '-' is reported as an unexpected argument.
        if (error)
            *error = (!arg.empty() && arg[0] == '-' ? "unknown option -- " : "unexpected argument -- ") + arg;
        return false;
    }
    return true;
}

const char *kv_options_usage()
{
    return "usage: korvane-console [--record-dir DIR] [--display DISPLAY]\n"
           "       korvane-console --show-record FILE\n"
           "       korvane-console --help | --version\n"
           "\n"
           "  --record-dir DIR     write this run's session record into DIR\n"
           "  --show-record FILE   print the session record FILE as text and exit\n"
           "  --display DISPLAY    the X display to open (the toolkit's options --class,\n"
           "                       --name and --gtk-module are passed on too)\n"
           "  -h, --help           print this help and exit\n"
           "  --version            print the version and exit\n";
}

kv_console_options &kv_options_current()
{
    // Function-local static, built on first use and shared by every caller.
    static kv_console_options options;
    return options;
}

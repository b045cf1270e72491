// The console's command-line options, read before the toolkit starts so
// that --help, --version and --show-record need no display:
//   --record-dir DIR     the session record goes to DIR (created when missing)
//   --show-record FILE   prints the record FILE as readable text and exits
//   -h, --help           prints the usage and exits
//   --version            prints the program name and version and exits
// Valued options take their value as the next argument or after "=". The
// toolkit's own display options (--display, --class, --name, --gtk-module,
// --gdk-debug, --gdk-no-debug, --gtk-debug, --gtk-no-debug) are passed on to
// it; "--" ends the options; any other argument is an error.
#ifndef KV_OPTIONS_H
#define KV_OPTIONS_H

#include <string>
#include <vector>

struct kv_console_options {
    std::string recordDir;   // empty: the default record folder
    std::string showRecord;  // not empty: print this record and exit
    bool help = false;
    bool version = false;
};

// Reads args (without the program name) into options; the toolkit's options
// go to rest, in order. false with *error set for an option without its
// value, an unknown option or an argument that is no option.
bool kv_options_parse(const std::vector<std::string> &args, kv_console_options &options,
                      std::vector<std::string> &rest, std::string *error);

// The usage text (--help, and after an option error on standard error).
const char *kv_options_usage();

// The options of this run: set by the program entry, read at start-up.
kv_console_options &kv_options_current();

#endif

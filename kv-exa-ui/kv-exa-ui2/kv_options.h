// The console's command-line options, read before the toolkit starts so
// that --show-record needs no display:
//   --record-dir DIR     the session record goes to DIR (created when missing)
//   --show-record FILE   prints the record FILE as readable text and exits
// Both take their value as the next argument or after "=". Every other
// argument is left for the toolkit (its own options such as --display).
#ifndef KV_OPTIONS_H
#define KV_OPTIONS_H

#include <string>
#include <vector>

struct kv_console_options {
    std::string recordDir;   // empty: the default record folder
    std::string showRecord;  // not empty: print this record and exit
    bool help = false;
};

// Reads args (without the program name) into options; the arguments that
// are not the console's own go to rest, in order. false with *error set for
// an option without its value.
bool kv_options_parse(const std::vector<std::string> &args, kv_console_options &options,
                      std::vector<std::string> &rest, std::string *error);

// The usage text (--help and option errors).
const char *kv_options_usage();

// The options of this run: set by the program entry, read at start-up.
kv_console_options &kv_options_current();

#endif

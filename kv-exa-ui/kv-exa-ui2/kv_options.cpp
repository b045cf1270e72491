#include "kv_options.h"

namespace {
struct optionName {
    const char *name;
    std::string kv_console_options::*value;
};

const optionName valued[] = {
    {"--record-dir", &kv_console_options::recordDir},
    {"--show-record", &kv_console_options::showRecord},
};
}  // namespace

bool kv_options_parse(const std::vector<std::string> &args, kv_console_options &options,
                      std::vector<std::string> &rest, std::string *error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        bool taken = false;
        for (const optionName &option : valued) {
            const std::string name = option.name;
            if (arg == name) {
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    if (error)
                        *error = name + " needs a value";
                    return false;
                }
                options.*option.value = args[++i];
                taken = true;
            } else if (arg.compare(0, name.size() + 1, name + "=") == 0) {
                if (arg.size() == name.size() + 1) {
                    if (error)
                        *error = name + " needs a value";
                    return false;
                }
                options.*option.value = arg.substr(name.size() + 1);
                taken = true;
            }
            if (taken)
                break;
        }
        if (!taken)
            rest.push_back(arg);
    }
    return true;
}

const char *kv_options_usage()
{
    return "usage: korvane-console [--record-dir DIR]\n"
           "       korvane-console --show-record FILE\n";
}

kv_console_options &kv_options_current()
{
    static kv_console_options options;
    return options;
}

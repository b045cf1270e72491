// korvane-console: the program entry reads the console's own options (a
// record to print needs no display), then hands the other arguments to the
// toolkit, which creates examinerApp and runs its start-up.
#include <cstdio>
#include <string>
#include <vector>

#include "examinerApp.h"
#include "kv_options.h"
#include "kv_record.h"

wxIMPLEMENT_APP_NO_MAIN(examinerApp);

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc), rest;
    kv_console_options &options = kv_options_current();
    std::string error;
    if (!kv_options_parse(args, options, rest, &error)) {
        fprintf(stderr, "korvane-console: %s\n%s", error.c_str(), kv_options_usage());
        return 2;
    }
    if (options.help) {
        fputs(kv_options_usage(), stdout);
        return 0;
    }
    if (!options.showRecord.empty())
        return kv_record_show(options.showRecord, stdout, stderr);
    // the toolkit sees the program name and the arguments that are not ours
    std::vector<char *> forToolkit{argv[0]};
    for (std::string &arg : rest)
        forToolkit.push_back(&arg[0]);
    forToolkit.push_back(nullptr);
    int count = int(forToolkit.size()) - 1;
    return wxEntry(count, forToolkit.data());
}

// korvane-console: the program entry reads the console's own options (help,
// version and a record to print need no display), then hands the toolkit's
// options to the toolkit, which creates examinerApp and runs its start-up.
#include <cstdio>
#include <string>
#include <vector>

#include "examinerApp.h"
#include "examinerStatus.h"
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
    if (options.version) {
        printf("korvane-console %s\n", kvVersionText().utf8_str().data());
        return 0;
    }
    if (options.help) {
        fputs(kv_options_usage(), stdout);
        return 0;
    }
    if (!options.showRecord.empty())
        return kv_record_show(options.showRecord, stdout, stderr);
    // the toolkit sees the program name and its own options
    std::vector<char *> forToolkit{argv[0]};
    for (std::string &arg : rest)
        forToolkit.push_back(&arg[0]);
    forToolkit.push_back(nullptr);
    int count = int(forToolkit.size()) - 1;
    return wxEntry(count, forToolkit.data());
}

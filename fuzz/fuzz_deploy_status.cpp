// libFuzzer harness for the deployment status answer: any input is read as
// the output of a status command, as it exited with status 0 and with a
// failure, with the input's first line taken as a credential to mask. The
// answer must be readable only when both members are integers, and the
// state it leads to must follow the host state table (any disagreement
// aborts). The masked text of a report must not hold the credential.
//
// Build and run: see fuzz/README.md.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "deployHost.h"
#include "deployUser.h"
#include "kv_log.h"

namespace {

std::string lastReport;

void keep_sink(const char *text, uint64_t length, void *, int)
{
    lastReport.assign(text, length);
}

void check(bool condition)
{
    if (!condition)
        abort();
}

// Routes the reports to keep_sink while it lives (whatever channel another
// harness of the same process opened stays as it was).
class reportsKept {
public:
    reportsKept()
    {
        static log_channel *mine = nullptr;
        if (!mine)
            log_channel_open_sink(&mine, keep_sink, nullptr);
        channel = &mine;
        std::swap(*channel, syserr_channel);
    }
    ~reportsKept() { std::swap(*channel, syserr_channel); }

private:
    log_channel **channel;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reportsKept kept;
    const char *bytes = reinterpret_cast<const char *>(data);
    const std::string text(bytes, size);
    const std::string secret = text.substr(0, text.find('\n'));
    const std::vector<std::string> secrets = {secret};

    deployHost host;
    host.installed = size % 2;
    host.started = size % 3 == 0;
    const deployAnswer answer = kv_deploy_status_read(0, bytes, size, "kv_ssh status", secrets);
    kv_deploy_status_apply(host, answer);
    if (answer.read) {
        check(host.status == (answer.started ? "started" : "stopped"));
        check(!host.failed && host.installed == answer.installed && host.started == answer.started);
    } else {
        check(host.status == "failed" && host.failed);
    }

    const bool installed = host.installed, started = host.started;
    lastReport.clear();
    const deployAnswer failed = kv_deploy_status_read(1 << 8, bytes, size, "kv_ssh status", secrets);
    check(!failed.read);
    kv_deploy_status_apply(host, failed);
    check(host.status == "failed" && host.failed && host.installed == installed && host.started == started);
    // a credential long enough to mask never reaches the report's quote of
    // the output (a credential made of the characters the quote adds, or
    // that ends where the report's own text begins, could seem to)
    const size_t at = lastReport.find("(exit status 1): ");
    check(at != std::string::npos);
    const std::string quoted = lastReport.substr(at + 17);
    if (wxString::FromUTF8(secret.data(), secret.size()).length() >= 4 &&
        secret.find_first_of(std::string("|*\\ .\0", 6)) == std::string::npos)
        check(quoted.find(secret) == std::string::npos);
    return 0;
}

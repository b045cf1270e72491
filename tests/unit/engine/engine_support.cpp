#include "engine_support.h"

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kv_log.h"

SyserrCapture::SyserrCapture()
{
    log_channel_close(&syserr_channel);
    EXPECT_EQ(0, log_channel_open_sink(&syserr_channel, &SyserrCapture::sink, this));
}

SyserrCapture::~SyserrCapture()
{
    log_channel_close(&syserr_channel);
}

void SyserrCapture::sink(const char *text, uint64_t length, void *data, int level)
{
    SyserrCapture *self = static_cast<SyserrCapture *>(data);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->reports_.emplace_back(text, length);
}

std::vector<std::string> SyserrCapture::messages() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const std::string &r : reports_) {
        // only the first line: the errno form adds lines of its own
        size_t start = r.find("); ");
        size_t end = r.find(".\n");
        if (r.rfind("[syserr]: ", 0) != 0 || start == std::string::npos || end == std::string::npos || end < start)
            out.push_back("<malformed> " + r);
        else
            out.push_back(r.substr(start + 3, end - start - 3));
    }
    return out;
}

bool SyserrCapture::has(const std::string &message) const
{
    for (const std::string &m : messages())
        if (m == message)
            return true;
    return false;
}

ScratchDir::ScratchDir(const std::string &prefix)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

ScratchDir::~ScratchDir()
{
    if (!path_.empty())
        nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void make_entry(const std::string &path, unsigned mode, bool dir)
{
    if (dir) {
        ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    } else {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
    }
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

std::vector<std::string> parse_probe(const std::string &output)
{
    std::vector<std::string> args;
    size_t at = 0;
    while (at < output.size()) {
        size_t colon = output.find(':', at);
        if (colon == std::string::npos)
            break;
        size_t n = std::stoul(output.substr(at, colon - at));
        args.push_back(output.substr(colon + 1, n));
        at = colon + 1 + n + 1;
    }
    return args;
}

EnvGuard::EnvGuard(const char *name) : name_(name)
{
    const char *v = getenv(name);
    had_ = v != nullptr;
    if (had_)
        value_ = v;
}

EnvGuard::~EnvGuard()
{
    if (had_)
        setenv(name_.c_str(), value_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

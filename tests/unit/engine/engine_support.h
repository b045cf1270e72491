// Shared fixtures of the engine tests: capture of "[syserr]" reports,
// scratch directories, and reading back the probe's argv.
#ifndef ENGINE_SUPPORT_H
#define ENGINE_SUPPORT_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Routes syserr_channel to itself for its lifetime. Reports may arrive from
// the worker thread.
class SyserrCapture {
public:
    SyserrCapture();
    ~SyserrCapture();
    // The message part of each report: the text between "); " and ".\n".
    std::vector<std::string> messages() const;
    bool has(const std::string &message) const;

private:
    static void sink(const char *text, uint64_t length, void *data, int level);
    mutable std::mutex lock_;
    std::vector<std::string> reports_;
};

// A fresh directory below the temporary folder, removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix = "kv-engine-");
    ~ScratchDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Creates a file with the given mode (or a directory when dir is true).
void make_entry(const std::string &path, unsigned mode, bool dir = false);

// Splits the probe's output ("<length>:<bytes>\n" per argument).
std::vector<std::string> parse_probe(const std::string &output);

// Keeps an environment variable for the test and restores it afterwards.
class EnvGuard {
public:
    explicit EnvGuard(const char *name);
    ~EnvGuard();

private:
    std::string name_;
    bool had_;
    std::string value_;
};

#endif

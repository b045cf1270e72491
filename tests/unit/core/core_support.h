// Shared fixtures of the core tests: capture of "[syserr]" reports and
// scratch directories.
#ifndef CORE_SUPPORT_H
#define CORE_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

// Routes syserr_channel to itself for its lifetime.
class SyserrCapture {
public:
    SyserrCapture();
    ~SyserrCapture();
    // The message part of each report: the text between "); " and ".\n".
    std::vector<std::string> messages() const;
    // The whole delivered texts.
    const std::vector<std::string> &reports() const { return reports_; }

private:
    static void sink(const char *text, uint64_t length, void *data, int level);
    std::vector<std::string> reports_;
};

// A fresh directory below the temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool exists(const std::string &path);
std::vector<std::string> list_dir(const std::string &path);

#endif

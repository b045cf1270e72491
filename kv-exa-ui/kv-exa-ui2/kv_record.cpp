#include "kv_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <jansson.h>

#include "deployUser.h"
#include "kv_answer.h"
#include "kv_json.h"

namespace {

// One line under construction: a JSON object freed with the builder.
class lineBuilder {
public:
    explicit lineBuilder(const char *kind) : value(json_object())
    {
        const std::string now = kv_record_time_now();
        json_object_set_new(value, "time", json_string(now.c_str()));
        json_object_set_new(value, "kind", json_string(kind));
    }
    ~lineBuilder() { json_decref(value); }
    lineBuilder(const lineBuilder &) = delete;
    lineBuilder &operator=(const lineBuilder &) = delete;

    // UTF-8 bytes; anything that is not valid UTF-8 is replaced (U+FFFD), so
    // a line is always written.
    lineBuilder &bytes(const char *key, std::string text)
    {
        kv_utf8_repair(text);
        json_object_set_new(value, key, json_stringn(text.data(), text.size()));
        return *this;
    }
    lineBuilder &text(const char *key, const wxString &text)
    {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return bytes(key, std::string(utf8.data(), utf8.length()));
    }
    lineBuilder &number(const char *key, json_int_t number)
    {
        json_object_set_new(value, key, json_integer(number));
        return *this;
    }
    lineBuilder &flag(const char *key, bool on)
    {
        json_object_set_new(value, key, json_boolean(on));
        return *this;
    }
    // a copy of the document (never a reference into the caller's)
    lineBuilder &object(const char *key, json_t *document)
    {
        json_object_set_new(value, key, document ? json_deep_copy(document) : json_null());
        return *this;
    }
    lineBuilder &put(const char *key, json_t *owned)
    {
        json_object_set_new(value, key, owned);
        return *this;
    }
    std::string encode() const
    {
        char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS);
        if (!text)
            return std::string();
        std::string line(text);
        free(text);
        return line;
    }

private:
    json_t *value;
};

// mkdir -p with mode 0700 for what is created; existing folders keep their
// mode. 0, or -1 with errno and the folder that failed in *at.
int makeFolders(const std::string &folder, std::string *at)
{
    std::string path;
    size_t from = 0;
    while (from <= folder.size()) {
        size_t slash = folder.find('/', from);
        if (slash == std::string::npos)
            slash = folder.size();
        path = folder.substr(0, slash);
        from = slash + 1;
        if (path.empty())
            continue;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *at = path;
            return -1;
        }
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        *at = folder;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        *at = folder;
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

std::string utcStamp(int64_t seconds, const char *format)
{
    const time_t t = time_t(seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[64];
    strftime(text, sizeof text, format, &parts);
    return text;
}

}  // namespace

kv_record::~kv_record()
{
    close();
}

int kv_record::open(const std::string &folder, int64_t start, std::string *error)
{
    close();
    std::string at;
    if (folder.empty() || makeFolders(folder, &at) != 0) {
        const int code = folder.empty() ? ENOENT : errno;
        if (error)
            *error = "cannot write the session record folder -- " + (at.empty() ? folder : at) + ": " + strerror(code);
        return 1;
    }
    const std::string name = kv_record_file_name(start);
    const std::string stem = name.substr(0, name.size() - 6);  // without ".jsonl"
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string candidate =
            folder + "/" + (attempt == 1 ? name : stem + "-" + std::to_string(attempt) + ".jsonl");
        const int opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (opened < 0 && errno == EEXIST)
            continue;
        if (opened < 0) {
            if (error)
                *error = "cannot write the session record folder -- " + folder + ": " + strerror(errno);
            return 1;
        }
        // the umask may only take bits away; the mode is 0600 whatever it is
        fchmod(opened, 0600);
        std::lock_guard<std::mutex> hold(lock);
        fd = opened;
        file = candidate;
        return 0;
    }
    if (error)
        *error = "cannot write the session record folder -- " + folder + ": too many records of this second";
    return 1;
}

void kv_record::close()
{
    std::lock_guard<std::mutex> hold(lock);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    file.clear();
}

bool kv_record::isOpen() const
{
    std::lock_guard<std::mutex> hold(lock);
    return fd >= 0;
}

std::string kv_record::path() const
{
    std::lock_guard<std::mutex> hold(lock);
    return file;
}

void kv_record::setFailureHook(std::function<void(const std::string &message)> hook)
{
    std::lock_guard<std::mutex> hold(lock);
    failed = std::move(hook);
}

int kv_record::writeLine(const std::string &line)
{
    if (line.empty())
        return 1;
    const std::string whole = line + "\n";
    std::function<void(const std::string &)> hook;
    std::string message;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (fd < 0)
            return 1;
        size_t done = 0;
        while (done < whole.size()) {
            const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                message = "failed to write session record -- " + file + ": " + strerror(n < 0 ? errno : EIO);
                break;
            }
            done += size_t(n);
        }
        if (message.empty())
            return 0;
        // a record that failed once is closed: later lines would only
        // repeat the failure (and a report about it would be written here)
        ::close(fd);
        fd = -1;
        hook = std::move(failed);
        failed = nullptr;
    }
    if (hook)
        hook(message);
    return 1;
}

void kv_record::startup(const wxString &version, const std::vector<std::pair<std::string, wxString>> &tools)
{
    json_t *paths = json_object();
    for (const auto &tool : tools) {
        if (tool.second.empty()) {
            json_object_set_new(paths, tool.first.c_str(), json_null());
        } else {
            std::string utf8 = tool.second.utf8_string();
            kv_utf8_repair(utf8);
            json_object_set_new(paths, tool.first.c_str(), json_stringn(utf8.data(), utf8.size()));
        }
    }
    lineBuilder line("startup");
    line.text("version", version).put("tools", paths);
    writeLine(line.encode());
}

void kv_record::queued(uint64_t seq, const wxString &command)
{
    lineBuilder line("queued");
    line.number("seq", json_int_t(seq)).text("command", command);
    writeLine(line.encode());
}

void kv_record::started(uint64_t seq, const wxString &command)
{
    lineBuilder line("started");
    line.number("seq", json_int_t(seq)).text("command", command);
    writeLine(line.encode());
}

bool kv_record_cut_output(std::string &output)
{
    if (output.size() <= kv_record_output_limit)
        return false;
    size_t end = kv_record_output_limit;
    // never in the middle of a UTF-8 sequence
    while (end > 0 && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80)
        --end;
    output.resize(end);
    return true;
}

void kv_record::ended(uint64_t seq, const wxString &command, bool ran, bool cancelled, int status, int64_t durationMs,
                      const char *output, size_t length, const std::vector<std::string> &secrets)
{
    if (!isOpen())
        return;
    // the runner ends the captured output with a NUL of its own
    if (output && length > 0 && output[length - 1] == '\0')
        --length;
    std::string shown = output ? std::string(output, length) : std::string();
    kv_mask_secrets(shown, secrets);
    // Masked first, then cut: no part of a credential can stay at the cut.
    const size_t whole = shown.size();
    const bool cut = kv_record_cut_output(shown);
    lineBuilder line("ended");
    line.number("seq", json_int_t(seq))
        .text("command", command)
        .flag("ran", ran)
        .flag("cancelled", cancelled)
        .number("status", status)
        .text("result", kv_status_text(status))
        .number("duration_ms", durationMs)
        .bytes("output", std::move(shown));
    if (cut)
        line.flag("output_truncated", true).number("output_bytes", json_int_t(whole));
    writeLine(line.encode());
}

void kv_record::report(const wxString &text)
{
    lineBuilder line("report");
    line.text("text", text);
    writeLine(line.encode());
}

void kv_record::imageStart(const wxString &command, kv_json_obj *document)
{
    lineBuilder line("image-start");
    line.text("command", command).object("document", document ? document->value : nullptr);
    writeLine(line.encode());
}

void kv_record::beaconStart(const wxString &device, const wxString &command)
{
    lineBuilder line("beacon-start");
    line.text("device", device).text("command", command);
    writeLine(line.encode());
}

void kv_record::beaconEnd(const wxString &device, const wxString &state, const wxString &ending)
{
    lineBuilder line("beacon-end");
    line.text("device", device).text("state", state).text("ending", ending);
    writeLine(line.encode());
}

void kv_record::deployStatus(const wxString &host, const wxString &command, int status, bool read, bool installed,
                             bool started)
{
    lineBuilder line("deploy-status");
    line.text("host", host).text("command", command).number("status", status).text("result", kv_status_text(status));
    line.flag("read", read).flag("installed", installed).flag("started", started);
    writeLine(line.encode());
}

void kv_record::shutdown()
{
    lineBuilder line("shutdown");
    writeLine(line.encode());
}

kv_record &kv_record_session()
{
    static kv_record session;
    return session;
}

std::string kv_record_default_folder()
{
    std::string base;
    const char *data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char *home = getenv("HOME");
        std::string homeDir = home && home[0] ? home : "";
        if (homeDir.empty()) {
            struct passwd entry, *found = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
                homeDir = found->pw_dir;
        }
        if (homeDir.empty())
            return std::string();
        base = homeDir + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/korvane/sessions";
}

std::string kv_record_file_name(int64_t start)
{
    return utcStamp(start, "%Y%m%dT%H%M%SZ") + ".jsonl";
}

std::string kv_record_time_now()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    char millis[32];
    snprintf(millis, sizeof millis, ".%03ldZ", long(now.tv_usec / 1000));
    return utcStamp(now.tv_sec, "%Y-%m-%dT%H:%M:%S") + millis;
}

// ---- reading a record back

namespace {

std::string member(json_t *line, const char *key)
{
    json_t *value = json_object_get(line, key);
    if (json_is_string(value))
        return std::string(json_string_value(value), json_string_length(value));
    if (json_is_integer(value))
        return std::to_string(json_integer_value(value));
    if (json_is_boolean(value))
        return json_is_true(value) ? "yes" : "no";
    return std::string();
}

bool isTrue(json_t *line, const char *key)
{
    return json_is_true(json_object_get(line, key));
}

// Tool output on one line: line ends and other control bytes escaped.
std::string oneLine(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

// "key value, key value" of an object's string members (nested objects as
// "section.key"), in key order.
void fields(json_t *object, const std::string &prefix, std::string &out)
{
    const char *key;
    json_t *value;
    std::vector<std::string> keys;
    json_object_foreach(object, key, value) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (const std::string &k : keys) {
        value = json_object_get(object, k.c_str());
        if (json_is_object(value)) {
            fields(value, prefix + k + ".", out);
            continue;
        }
        if (!out.empty())
            out += ", ";
        out += prefix + k + " ";
        out += json_is_string(value) ? oneLine(std::string(json_string_value(value), json_string_length(value)))
                                     : std::string("-");
    }
}

std::string event(json_t *line, const std::string &kind)
{
    const std::string command = oneLine(member(line, "command"));
    const std::string seq = member(line, "seq");
    if (kind == "startup") {
        std::string text = "start-up: Korvane Management Console " + member(line, "version");
        json_t *tools = json_object_get(line, "tools");
        const char *key;
        json_t *value;
        std::vector<std::string> names;
        json_object_foreach(tools, key, value) names.push_back(key);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            json_t *path = json_object_get(tools, name.c_str());
            text += "; " + name + " " + (json_is_string(path) ? oneLine(json_string_value(path)) : "not found");
        }
        return text;
    }
    if (kind == "queued" || kind == "started")
        return kind + " #" + seq + ": " + command;
    if (kind == "ended") {
        std::string how;
        if (isTrue(line, "cancelled"))
            how = "cancelled, ";
        if (!isTrue(line, "ran"))
            how += "not run, ";
        const json_t *ms = json_object_get(line, "duration_ms");
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.3f s", json_is_integer(ms) ? double(json_integer_value(ms)) / 1000 : 0.0);
        std::string text = "ended #" + seq + " (" + how + member(line, "result") + ", " + seconds + "): " + command;
        const std::string output = member(line, "output");
        if (!output.empty())
            text += " -- output: " + oneLine(output);
        if (isTrue(line, "output_truncated"))
            text += " [first " + std::to_string(output.size()) + " of " + member(line, "output_bytes") + " bytes]";
        return text;
    }
    if (kind == "report")
        return "report: " + oneLine(member(line, "text"));
    if (kind == "image-start") {
        std::string text = "image start: " + command;
        std::string document;
        fields(json_object_get(line, "document"), "", document);
        if (!document.empty())
            text += " -- " + document;
        return text;
    }
    if (kind == "beacon-start")
        return "beacon to " + oneLine(member(line, "device")) + " started: " + command;
    if (kind == "beacon-end")
        return "beacon to " + oneLine(member(line, "device")) + " ended: " + oneLine(member(line, "state")) + " (" +
               oneLine(member(line, "ending")) + ")";
    if (kind == "deploy-status") {
        std::string text = "deploy status of " + oneLine(member(line, "host")) + ": ";
        if (isTrue(line, "read"))
            text += std::string("installed ") + (isTrue(line, "installed") ? "yes" : "no") + ", started " +
                    (isTrue(line, "started") ? "yes" : "no");
        else
            text += "no answer (" + member(line, "result") + ")";
        return text + " -- " + command;
    }
    if (kind == "shutdown")
        return "shut-down";
    // a kind this console does not know: its fields as they are
    std::string rest;
    fields(line, "", rest);
    return kind + ": " + rest;
}

}  // namespace

bool kv_record_line_text(const std::string &line, std::string *text)
{
    json_error_t error;
    json_t *value = json_loadb(line.data(), line.size(), 0, &error);
    const bool ok = json_is_object(value) && json_is_string(json_object_get(value, "time")) &&
                    json_is_string(json_object_get(value, "kind"));
    if (ok && text)
        *text = member(value, "time") + " " + event(value, member(value, "kind"));
    else if (text)
        *text = "not a record line";
    json_decref(value);
    return ok;
}

int kv_record_show(const std::string &path, FILE *out, FILE *err)
{
    FILE *in = fopen(path.c_str(), "re");
    if (!in) {
        fprintf(err, "korvane-console: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    int rc = 0;
    std::string line;
    unsigned long number = 0;
    char chunk[65536];
    bool more = true;
    while (more) {
        line.clear();
        bool ended = false;
        while (!ended) {
            if (!fgets(chunk, sizeof chunk, in)) {
                more = false;
                break;
            }
            line += chunk;
            ended = !line.empty() && line.back() == '\n';
        }
        if (line.empty())
            break;
        ++number;
        if (line.back() == '\n')
            line.pop_back();
        if (line.empty())
            continue;
        std::string text;
        if (kv_record_line_text(line, &text)) {
            fprintf(out, "%s\n", text.c_str());
        } else {
            fprintf(out, "line %lu: not a record line\n", number);
            rc = 1;
        }
    }
    if (ferror(in)) {
        fprintf(err, "korvane-console: cannot read %s: %s\n", path.c_str(), strerror(errno));
        rc = 1;
    }
    fclose(in);
    return rc;
}

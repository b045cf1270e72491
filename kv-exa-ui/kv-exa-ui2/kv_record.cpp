/*
 * Writes a session record as JSON Lines, one object per event, each with a "time" and a "kind",
 * and reads such a record back as plain terminal text. Every line is built with keys sorted and a
 * fixed-width placeholder time. Lines are built either by lineBuilder through jansson or, for
 * queued and started lines, by the hand encoder kv_record_command_line. writeLine then swaps the
 * placeholder for the clock's time under the record's lock, so times follow file order. open must
 * succeed before any line is kept, and the first failed write closes the record and calls the
 * failure hook once. kv_record_show splits a file at newlines, bounds each line, and renders it
 * through kv_record_line_text and event, escaping anything a terminal could act on.
 */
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

#include "kv_answer.h"
#include "kv_json.h"
#include "kv_output.h"

namespace {

// What a line's time reads until it is written; as long as a real time.
const char timeHolder[] = "0000-00-00T00:00:00.000Z";
// The time member exactly as the compact encoder writes it: writeLine finds these bytes and
// overwrites the 24 characters that follow its first 8 (the quoted key, the colon and the opening
// quote).
const char timeMember[] = "\"time\":\"0000-00-00T00:00:00.000Z\"";

// One line under construction: a JSON object freed with the builder.
class lineBuilder {
public:
    // The builder owns the object from here; every member set with json_object_set_new is handed
    // over to it.
    explicit lineBuilder(const char *kind) : value(json_object())
    {
        // The time is written in when the line is, under the record's lock,
        // so the times of the file's lines follow their order.
        json_object_set_new(value, "time", json_string(timeHolder));
        // "kind" and "time" are set first but land in sorted order when encoded.
        json_object_set_new(value, "kind", json_string(kind));
    }
    // Releasing the object also releases every member handed to it, including documents copied in
    // by object() and values given to put().
    ~lineBuilder() { json_decref(value); }
    // Copying is refused because two builders would release the same object.
    lineBuilder(const lineBuilder &) = delete;
    lineBuilder &operator=(const lineBuilder &) = delete;

    // UTF-8 bytes; anything that is not valid UTF-8 is replaced (U+FFFD), so
    // a line is always written.
    lineBuilder &bytes(const char *key, std::string text)
    {
        // The text is taken by value so the repair changes only this copy.
        kv_utf8_repair(text);
        // The length is passed explicitly, so the member holds exactly the repaired bytes.
        json_object_set_new(value, key, json_stringn(text.data(), text.size()));
        return *this;
    }
    lineBuilder &text(const char *key, const wxString &text)
    {
        // The wx buffer's own length is used, so the conversion does not stop at the first NUL.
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
        // A null document is still written, as JSON null, so the key is always present.
        json_object_set_new(value, key, document ? json_deep_copy(document) : json_null());
        return *this;
    }
    // put takes over the caller's reference: the caller must not release owned afterwards.
    lineBuilder &put(const char *key, json_t *owned)
    {
        json_object_set_new(value, key, owned);
        return *this;
    }
    std::string encode() const
    {
        // Sorted keys make the byte layout fixed, which both writeLine's time search and the hand
        // encoder rely on. When encoding fails, the empty result makes writeLine refuse the line.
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

} // namespace

// The queued and started lines come once per command, thousands in one step
// of an import: they are encoded here directly, byte for byte as the line
// builder's encoder writes them (compact, sorted keys, the same escapes).
std::string kv_record_command_line(const char *kind, uint64_t seq, const wxString &command)
{
    // Same steps as lineBuilder::bytes: UTF-8 conversion, then repair, so invalid input never
    // reaches the file.
    const wxScopedCharBuffer utf8 = command.utf8_str();
    std::string text(utf8.data(), utf8.length());
    kv_utf8_repair(text);
    std::string line;
    // The fixed members (key names, kind, sequence number, time) take about 80 bytes beyond the
    // command itself.
    line.reserve(text.size() + 80);
    line += "{\"command\":\"";
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': line += "\\\""; break;
        case '\\': line += "\\\\"; break;
        case '\b': line += "\\b"; break;
        case '\f': line += "\\f"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        default:
            if (u < 0x20) {
                line += "\\u00";
                line += hex[u >> 4];
                line += hex[u & 15];
            } else {
                line += c;
            }
        }
    }
    // Members follow in sorted order (command, kind, seq, time), as the builder would write them.
    // kind is copied unescaped, so it must be plain text with no quote or backslash.
    line += "\",\"kind\":\"";
    line += kind;
    line += "\",\"seq\":";
    line += std::to_string(seq);
    line += ",";
    // The placeholder time comes last, where writeLine finds and replaces it.
    line += timeMember;
    line += "}";
    return line;
}

namespace {

// mkdir -p with mode 0700 for what is created; existing folders keep their
// mode. 0, or -1 with errno and the folder that failed in *at.
int makeFolders(const std::string &folder, std::string *at)
{
    // Each prefix up to a slash is created in turn. The empty prefix before a leading '/' is
    // skipped. A trailing or doubled slash just retries an existing folder and gets EEXIST, which
    // passes.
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
        // EEXIST is accepted for every prefix, even one that is a file, so the final stat decides
        // whether the whole path really is a folder.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *at = path;
            return -1;
        }
    }
    // stat follows symlinks, so a symlink to a folder is accepted as the folder.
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

// Formats whole seconds as UTC, so record names and times do not depend on the local time zone.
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

// Returns 0 on success, or 1 with the reason in *error. Any record already open is closed first,
// so a second open starts a new file.
int kv_record::open(const std::string &folder, int64_t start, std::string *error)
{
    close();
    std::string at;
    if (folder.empty() || makeFolders(folder, &at) != 0) {
        // errno is read here, before the string building below can change it; an empty folder is
        // reported as ENOENT.
        const int code = folder.empty() ? ENOENT : errno;
        if (error)
            *error = "cannot write the session record folder -- " + (at.empty() ? folder : at) + ": " + strerror(code);
        return 1;
    }
    const std::string name = kv_record_file_name(start);
    // ".jsonl" is 6 characters; the stem gets "-2" up to "-999" when earlier names of the same
    // second exist.
    const std::string stem = name.substr(0, name.size() - 6);  // without ".jsonl"
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string candidate =
            folder + "/" + (attempt == 1 ? name : stem + "-" + std::to_string(attempt) + ".jsonl");
        // O_EXCL never reuses an existing file and O_NOFOLLOW refuses a symlink as the file
        // itself. Only EEXIST moves on to the next name; any other error ends the attempt.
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
        // The lock is taken only to publish the descriptor and path, so writers see either no
        // record or a complete one.
        std::lock_guard<std::mutex> hold(lock);
        fd = opened;
        file = candidate;
        return 0;
    }
    if (error)
        *error = "cannot write the session record folder -- " + folder + ": too many records of this second";
    return 1;
}

// Safe to call repeatedly; after it path() is empty and writeLine refuses lines.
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

// The clock replaces kv_record_time_now; its text must be exactly as long as the placeholder, 24
// characters, or lines keep the placeholder time.
void kv_record::setClock(std::function<std::string()> now)
{
    std::lock_guard<std::mutex> hold(lock);
    clock = std::move(now);
}

// The hook is called at most once, on the first failed write, and after the lock is released.
void kv_record::setFailureHook(std::function<void(const std::string &message)> hook)
{
    std::lock_guard<std::mutex> hold(lock);
    failed = std::move(hook);
}

// Returns 0 when the whole line and its newline were written, 1 when the line was empty, no record
// is open, or the write failed.
int kv_record::writeLine(const std::string &line)
{
    if (line.empty())
        return 1;
    std::string whole = line + "\n";
    std::function<void(const std::string &)> hook;
    std::string message;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (fd < 0)
            return 1;
        // The line's own time: with sorted keys it follows any nested
        // "time" of a document, so the last one is the line's.
        const size_t at = whole.rfind(timeMember);
        // A quote inside any string value is escaped by the encoder, so the time member's bytes
        // can only appear where a real time member stands.
        if (at != std::string::npos) {
            const std::string now = clock ? clock() : kv_record_time_now();
            // A clock text of the wrong length is ignored rather than shifting the rest of the
            // line.
            if (now.size() == sizeof timeHolder - 1)
                whole.replace(at + 8, now.size(), now);
        }
        size_t done = 0;
        // Partial writes continue from where they stopped and EINTR is retried. A write of 0 bytes
        // is reported as EIO so the loop cannot spin.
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
        // The hook is moved out and cleared so it fires only once, and runs after the lock is
        // released; it may then call into this record without deadlocking, finding it closed.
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
            // A tool with no path is written as null, which the reader shows as "not found".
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
    writeLine(kv_record_command_line("queued", seq, command));
}

void kv_record::started(uint64_t seq, const wxString &command)
{
    writeLine(kv_record_command_line("started", seq, command));
}

// Returns false and leaves output untouched when it fits the limit; otherwise shortens it and
// returns true.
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
    // With no record open, the masking and copying below are skipped; writeLine would refuse the
    // line anyway.
    if (!isOpen())
        return;
    // A copy without the runner's closing NUL, so masking never changes the caller's buffer.
    std::string shown(kv_output_bytes(output, length));
    kv_mask_secrets(shown, secrets);
    // Masked first, then cut: no part of a credential can stay at the cut.
    const size_t whole = shown.size();
    // whole keeps the masked length before the cut, written as output_bytes so a reader sees how
    // much was dropped.
    const bool cut = kv_record_cut_output(shown);
    lineBuilder line("ended");
    line.number("seq", json_int_t(seq))
        .text("command", command)
        .flag("ran", ran)
        .flag("cancelled", cancelled);
    // a command that never ran has no wait status
    if (ran)
        line.number("status", status).text("result", kv_status_text(status));
    else
        line.put("status", json_null()).text("result", cancelled ? "cancelled before it started" : "never started");
    line.number("duration_ms", durationMs)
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
    // The document is deep-copied into the line; a missing one is written as null.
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

void kv_record::imageState(const kv_record_image_state &image)
{
    lineBuilder line("image-state");
    line.text("name", image.name).text("state", image.state).text("previous", image.previous);
    line.number("percent", image.percent);
    // Offset and length are written as decimal strings rather than JSON integers, so the reader
    // shows them digit for digit.
    line.bytes("offset", std::to_string(image.offset)).bytes("length", std::to_string(image.length));
    line.text("info", image.info).text("reason", image.reason);
    // Each hash becomes an {algorithm, hex} object, both repaired to valid UTF-8; the reader does
    // not show them.
    json_t *hashes = json_array();
    for (const auto &hash : image.hashes) {
        std::string algorithm = hash.first, hex = hash.second;
        kv_utf8_repair(algorithm);
        kv_utf8_repair(hex);
        json_t *entry = json_object();
        json_object_set_new(entry, "algorithm", json_stringn(algorithm.data(), algorithm.size()));
        json_object_set_new(entry, "hex", json_stringn(hex.data(), hex.size()));
        json_array_append_new(hashes, entry);
    }
    line.put("hashes", hashes);
    writeLine(line.encode());
}

void kv_record::shutdown()
{
    lineBuilder line("shutdown");
    writeLine(line.encode());
}

kv_record &kv_record_session()
{
    // One record per process, built on first use; C++ makes that first construction thread-safe.
    static kv_record session;
    return session;
}

std::string kv_record_default_folder()
{
    std::string base;
    const char *data = getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when absolute; otherwise HOME, then the password database, and
    // empty when no home is found.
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
    // Trailing slashes are trimmed but a lone "/" is kept. Example: "/data//" gives
    // "/data/korvane/sessions".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/korvane/sessions";
}

std::string kv_record_file_name(int64_t start)
{
    // The start second in UTC, 16 characters, plus ".jsonl"; open adds a suffix when the name is
    // taken.
    return utcStamp(start, "%Y%m%dT%H%M%SZ") + ".jsonl";
}

wxString kv_record_path_text(const std::string &path)
{
    std::string text;
    size_t at = 0;
    while (at < path.size()) {
        // the longest valid UTF-8 run from here, then one byte escaped
        size_t valid = at;
        while (valid < path.size()) {
            const unsigned char c = static_cast<unsigned char>(path[valid]);
            // The sequence length comes from the lead byte: 1, 2, 3 or 4, or 0 for a continuation
            // byte or 0xF8 and above. wx's decoder then confirms the sequence, and an empty result
            // means it is invalid.
            const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
            if (n == 0 || valid + n > path.size() ||
                wxString::FromUTF8(path.data() + valid, n).empty())
                break;
            valid += n;
        }
        text.append(path, at, valid - at);
        if (valid < path.size()) {
            char hex[8];
            // One invalid byte is shown as \xNN and the scan resumes after it. Example: a 0xFF
            // between "a" and "b" reads "a\xffb".
            snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(path[valid]));
            text += hex;
            ++valid;
        }
        at = valid;
    }
    return wxString::FromUTF8(text.data(), text.size());
}

std::string kv_record_time_now()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // every line asks: the seconds' text is made once a second per thread
    thread_local time_t lastSecond = -1;
    thread_local std::string seconds;
    if (now.tv_sec != lastSecond) {
        seconds = utcStamp(now.tv_sec, "%Y-%m-%dT%H:%M:%S");
        lastSecond = now.tv_sec;
    }
    // tv_usec/1000 is 0 to 999, written as exactly three digits, so the stamp is always 24
    // characters, as long as the placeholder.
    const long ms = long(now.tv_usec / 1000);
    std::string stamp = seconds;
    stamp += '.';
    stamp += char('0' + ms / 100);
    stamp += char('0' + ms / 10 % 10);
    stamp += char('0' + ms % 10);
    stamp += 'Z';
    return stamp;
}

// ---- reading a record back

namespace {

// One line of a record read back, however crafted, stays one line of plain
// text on the terminal: line ends, other control characters (C0, DEL and the
// C1 range, which some terminals obey like ESC sequences) and the backslash
// are escaped.
std::string oneLine(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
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
            } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[++i]));
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

// A member as it is (strings, numbers, yes/no), else empty.
std::string raw(json_t *line, const char *key)
{
    // Real numbers, null, arrays and objects give an empty string, the same as a missing key.
    json_t *value = json_object_get(line, key);
    if (json_is_string(value))
        return std::string(json_string_value(value), json_string_length(value));
    if (json_is_integer(value))
        return std::to_string(json_integer_value(value));
    if (json_is_boolean(value))
        return json_is_true(value) ? "yes" : "no";
    return std::string();
}

// A member as the terminal may show it.
std::string member(json_t *line, const char *key)
{
    return oneLine(raw(line, key));
}

bool isTrue(json_t *line, const char *key)
{
    return json_is_true(json_object_get(line, key));
}

// "key value, key value" of an object's string members (nested objects as
// "section.key"), in key order.
void fields(json_t *object, const std::string &prefix, std::string &out)
{
    const char *key;
    json_t *value;
    std::vector<std::string> keys;
    // Keys are collected and sorted here, so the output does not depend on the order in which
    // jansson iterates.
    json_object_foreach(object, key, value) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (const std::string &k : keys) {
        value = json_object_get(object, k.c_str());
        if (json_is_object(value)) {
            fields(value, prefix + oneLine(k) + ".", out);
            continue;
        }
        if (!out.empty())
            out += ", ";
        out += prefix + oneLine(k) + " ";
        // A member that is neither a string nor an object (a number, flag or null) is shown as
        // "-".
        out += json_is_string(value) ? oneLine(std::string(json_string_value(value), json_string_length(value)))
                                     : std::string("-");
    }
}

std::string event(json_t *line, const std::string &kind)
{
    const std::string command = member(line, "command");
    const std::string seq = member(line, "seq");
    if (kind == "startup") {
        // Tools are listed by name, sorted; a tool whose path is not a string is "not found".
        std::string text = "start-up: Korvane Management Console " + member(line, "version");
        json_t *tools = json_object_get(line, "tools");
        const char *key;
        json_t *value;
        std::vector<std::string> names;
        json_object_foreach(tools, key, value) names.push_back(key);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            json_t *path = json_object_get(tools, name.c_str());
            text += "; " + oneLine(name) + " " +
                    (json_is_string(path) ? oneLine(std::string(json_string_value(path), json_string_length(path)))
                                          : "not found");
        }
        return text;
    }
    if (kind == "queued" || kind == "started")
        return kind + " #" + seq + ": " + command;
    if (kind == "ended") {
        std::string how;
        // a command that never ran has no status: its result says why
        if (!json_is_null(json_object_get(line, "status"))) {
            if (isTrue(line, "cancelled"))
                how = "cancelled, ";
            if (!isTrue(line, "ran"))
                how += "not run, ";
        }
        const json_t *ms = json_object_get(line, "duration_ms");
        char seconds[32];
        // Milliseconds are shown as seconds with three decimals, e.g. 1500 gives "1.500 s"; a
        // missing or non-integer duration shows 0.000.
        snprintf(seconds, sizeof seconds, "%.3f s", json_is_integer(ms) ? double(json_integer_value(ms)) / 1000 : 0.0);
        std::string text = "ended #" + seq + " (" + how + member(line, "result") + ", " + seconds + "): " + command;
        const std::string output = raw(line, "output");
        if (!output.empty())
            text += " -- output: " + oneLine(output);
        if (isTrue(line, "output_truncated"))
            text += " [first " + std::to_string(output.size()) + " of " + member(line, "output_bytes") + " bytes]";
        return text;
    }
    if (kind == "report")
        return "report: " + member(line, "text");
    if (kind == "image-start") {
        std::string text = "image start: " + command;
        std::string document;
        fields(json_object_get(line, "document"), "", document);
        if (!document.empty())
            text += " -- " + document;
        return text;
    }
    if (kind == "beacon-start")
        return "beacon to " + member(line, "device") + " started: " + command;
    if (kind == "beacon-end")
        return "beacon to " + member(line, "device") + " ended: " + member(line, "state") + " (" +
               member(line, "ending") + ")";
    if (kind == "deploy-status") {
        std::string text = "deploy status of " + member(line, "host") + ": ";
        if (isTrue(line, "read"))
            text += std::string("installed ") + (isTrue(line, "installed") ? "yes" : "no") + ", started " +
                    (isTrue(line, "started") ? "yes" : "no");
        else
            text += "no answer (" + member(line, "result") + ")";
        return text + " -- " + command;
    }
    if (kind == "image-state") {
        std::string text = "image " + member(line, "name") + " " + member(line, "state");
        // A removed image has no progress to show.
        if (raw(line, "state") != "removed")
            text += " (" + member(line, "percent") + "%, " + member(line, "offset") + " of " + member(line, "length") +
                    " bytes)";
        const std::string previous = raw(line, "previous");
        // An empty previous state means the image was first seen in this change.
        text += previous.empty() ? std::string(", newly listed") : ", was " + oneLine(previous);
        if (!raw(line, "reason").empty())
            text += " -- " + member(line, "reason");
        if (!raw(line, "info").empty())
            text += ": " + member(line, "info");
        return text;
    }
    if (kind == "shutdown")
        return "shut-down";
    // a kind this console does not know: its fields as they are
    std::string rest;
    // An unknown kind shows all its members as fields, including time and kind, with numbers and
    // flags shown as "-".
    fields(line, "", rest);
    return oneLine(kind) + ": " + rest;
}

}  // namespace

bool kv_record_line_text(const std::string &line, std::string *text)
{
    json_error_t error;
    // The length is passed explicitly; on a parse error jansson returns null, which the object
    // test rejects and which decref accepts.
    json_t *value = json_loadb(line.data(), line.size(), 0, &error);
    // A line counts only when it is an object with string "time" and "kind".
    const bool ok = json_is_object(value) && json_is_string(json_object_get(value, "time")) &&
                    json_is_string(json_object_get(value, "kind"));
    if (ok && text)
        *text = member(value, "time") + " " + event(value, raw(value, "kind"));
    else if (text)
        *text = "not a record line";
    json_decref(value);
    return ok;
}

// Returns 0 when every whole line was shown. It returns 1 when the file cannot be opened or read,
// is not a regular file, or holds a whole line that is too long or not a record line.
int kv_record_show(const std::string &path, FILE *out, FILE *err)
{
    const std::string named = oneLine(path);
    // Not blocking on a FIFO while it is looked at; only a regular file is
    // read (a device such as /dev/zero would never end).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(err, "korvane-console: cannot read %s: %s\n", named.c_str(), strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(err, "korvane-console: cannot read %s: not a regular file\n", named.c_str());
        ::close(fd);
        return 1;
    }
    // Reads block again from here; the file has been confirmed to be regular.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int rc = 0;
    std::string line;
    bool tooLong = false;
    unsigned long number = 0;
    // whole is false only at end of file, for a last line without a newline. Such a line is shown
    // when it parses and reported as torn when it does not. Empty lines are counted but print
    // nothing.
    auto finish = [&](bool whole) {
        ++number;
        std::string text;
        if (!whole && (tooLong || !kv_record_line_text(line, &text))) {
            // What a failed write (a full disk) or a crash leaves: the last
            // line cut short. Every whole line has been shown; the record is
            // as the console could write it, so this alone is no failure.
            fprintf(err, "korvane-console: %s: line %lu is torn (the record ends in the middle of it)\n",
                    named.c_str(), number);
        } else if (tooLong) {
            fprintf(out, "line %lu: longer than %zu bytes, not a record line\n", number, kv_record_line_limit);
            rc = 1;
        } else if (!line.empty()) {
            if (kv_record_line_text(line, &text)) {
                fprintf(out, "%s\n", text.c_str());
            } else {
                fprintf(out, "line %lu: not a record line\n", number);
                rc = 1;
            }
        }
        line.clear();
        tooLong = false;
    };
    // Reads 64 KiB at a time; a line may span any number of chunks.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(err, "korvane-console: cannot read %s: %s\n", named.c_str(), strerror(errno));
            rc = 1;
            break;
        }
        if (n == 0) {
            // Called only when bytes remain after the last newline, or a too-long line is still
            // being skipped.
            if (!line.empty() || tooLong)
                finish(false);
            break;
        }
        const char *at = chunk, *end = chunk + n;
        while (at < end) {
            const char *newline = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
            const char *stop = newline ? newline : end;
            // a line is bounded: past the limit the rest is skipped
            if (!tooLong) {
                line.append(at, size_t(stop - at));
                if (line.size() > kv_record_line_limit) {
                    tooLong = true;
                    line.clear();
                    // Memory is released at once; the rest of the line up to its newline is not
                    // kept.
                    line.shrink_to_fit();
                }
            }
            at = stop;
            if (newline) {
                finish(true);
                ++at;
            }
        }
    }
    ::close(fd);
    return rc;
}

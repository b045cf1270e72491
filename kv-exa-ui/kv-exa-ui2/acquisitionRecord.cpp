#include "acquisitionRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <jansson.h>
#include <openssl/evp.h>

namespace {

// A JSON value freed with its holder.
class jsonHeld {
public:
    explicit jsonHeld(json_t *value) : value(value) {}
    ~jsonHeld() { json_decref(value); }
    jsonHeld(const jsonHeld &) = delete;
    jsonHeld &operator=(const jsonHeld &) = delete;
    json_t *get() const { return value; }

private:
    json_t *value;
};

std::string text(json_t *object, const char *key)
{
    json_t *value = json_object_get(object, key);
    return json_is_string(value) ? std::string(json_string_value(value), json_string_length(value)) : std::string();
}

bool endsWith(const std::string &whole, const std::string &end)
{
    return whole.size() >= end.size() && whole.compare(whole.size() - end.size(), end.size(), end) == 0;
}

// The longest piece of the name that every line naming the image holds as
// it is: quoting (display forms) and JSON escaping (lines, and the status
// answers inside them) only ever change quotes, backslashes and control
// characters. Lines without it are never decoded, which keeps reading a
// long session's records cheap.
std::string needleOf(const std::string &name)
{
    std::string best, run;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\'' || c == '"' || c == '\\' || u < 0x20 || u == 0x7f || u >= 0x80) {
            if (run.size() > best.size())
                best = run;
            run.clear();
        } else {
            run += c;
        }
    }
    return run.size() > best.size() ? run : best;
}

// One line of a record that may concern the image, decoded.
struct event {
    size_t file = 0;
    std::string kind, time, command;
    uint64_t seq = 0;
    json_t *line = nullptr;  // owned
};

bool namesImage(const std::vector<std::string> &words, const std::string &name)
{
    if (words.size() < 4)
        return false;
    if (words[1] == "start" && words[2] == "-c")
        return endsWith(words[3], "/" + name + "/json");
    return (words[1] == "stop" || words[1] == "restart" || words[1] == "remove") && words[2] == "-n" &&
           words[3] == name;
}

bool isStatusQuery(const std::vector<std::string> &words)
{
    return words.size() == 3 && words[1] == "status" && words[2] == "--json";
}

int readFile(const std::string &path, std::string &bytes, std::string *error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = fd < 0 ? errno : ENOTSUP;
        if (error)
            *error = "cannot read the session record -- " + path + ": " +
                     (fd >= 0 && !S_ISREG(st.st_mode) ? "not a regular file" : strerror(code));
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 65536);  // the file grew (a running console)
        const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = "cannot read the session record -- " + path + ": " + strerror(errno);
            ::close(fd);
            return 1;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    bytes.resize(done);
    ::close(fd);
    return 0;
}

// The decoded line, or null for what is not a record line.
json_t *decode(const char *at, size_t length)
{
    json_error_t error;
    json_t *line = json_loadb(at, length, 0, &error);
    if (!json_is_object(line) || !json_is_string(json_object_get(line, "kind"))) {
        json_decref(line);
        return nullptr;
    }
    return line;
}

class reader {
public:
    reader(kvAcquisition &acq) : acq(acq), needle(needleOf(acq.imageName)) {}
    ~reader()
    {
        for (event &e : events)
            json_decref(e.line);
    }

    int file(const std::string &path, std::string *error)
    {
        std::string bytes;
        if (readFile(path, bytes, error))
            return 1;
        const size_t index = files.size();
        files.emplace_back();
        kvAcquisitionRecordFile &record = files.back();
        record.path = path;
        const char *begin = bytes.data(), *end = begin + bytes.size();
        // the last line of a file that does not end in a line break was cut
        // short unless it still decodes whole
        const char *tail = end;
        if (begin != end && end[-1] != '\n') {
            const char *after = static_cast<const char *>(memrchr(begin, '\n', bytes.size()));
            tail = after ? after + 1 : begin;
            json_t *last = decode(tail, size_t(end - tail));
            if (last)
                tail = end;
            else
                record.torn = true;
            json_decref(last);
        }
        // the run's start-up line comes first
        const char *firstEnd = static_cast<const char *>(memchr(begin, '\n', size_t(tail - begin)));
        line(index, begin, firstEnd ? firstEnd : tail, true);
        const char *at = firstEnd ? firstEnd + 1 : tail;
        while (at < tail) {
            const char *hit = needle.empty() ? at
                                             : static_cast<const char *>(
                                                   memmem(at, size_t(tail - at), needle.data(), needle.size()));
            if (!hit)
                break;
            const char *from = hit;
            while (from > at && from[-1] != '\n')
                --from;
            const char *to = static_cast<const char *>(memchr(hit, '\n', size_t(tail - hit)));
            if (!to)
                to = tail;
            line(index, from, to, false);
            at = to + 1;
        }
        kept.push_back(std::move(bytes));
        return 0;
    }

    int finish(std::string *error)
    {
        // the acquisition begins at the last image-start of the name
        size_t start = events.size();
        for (size_t i = events.size(); i-- > 0;) {
            if (events[i].kind == "image-start" && startsThisImage(events[i])) {
                start = i;
                break;
            }
        }
        if (start == events.size()) {
            if (error)
                *error = "no image started as " + acq.imageName + " in the session records";
            return 1;
        }
        std::vector<bool> used(files.size(), false);
        const event &begin = events[start];
        used[begin.file] = true;
        takeDocument(begin.line);
        acq.startCommand = begin.command;
        const std::vector<std::string> words = kv_acquisition_words(begin.command);
        acq.autoRecover = std::find(words.begin(), words.end(), "-r") != words.end();
        acq.startTime.clear();
        std::map<std::pair<size_t, uint64_t>, size_t> bySeq;  // (file, seq) -> command
        std::string lastStatus;
        bool statusFound = false;
        std::string status, info;
        uint64_t offset = 0, length = 0;
        std::string endTime;
        for (size_t i = start + 1; i < events.size(); ++i) {
            const event &e = events[i];
            const std::vector<std::string> w = kv_acquisition_words(e.command);
            if (namesImage(w, acq.imageName)) {
                const auto key = std::make_pair(e.file, e.seq);
                if (e.kind == "queued") {
                    kvAcquisitionCommand command;
                    command.record = baseName(files[e.file].path);
                    command.seq = e.seq;
                    command.queuedAt = e.time;
                    command.command = e.command;
                    bySeq[key] = acq.commands.size();
                    acq.commands.push_back(command);
                    used[e.file] = true;
                    continue;
                }
                auto found = bySeq.find(key);
                if (found == bySeq.end())
                    continue;
                kvAcquisitionCommand &command = acq.commands[found->second];
                if (e.kind == "started") {
                    command.startedAt = e.time;
                    // the imaging began when the start command ran
                    if (found->second == 0 && acq.startTime.empty() && e.command == acq.startCommand)
                        acq.startTime = e.time;
                } else if (e.kind == "ended") {
                    command.ended = true;
                    command.result = text(e.line, "result");
                    json_t *ms = json_object_get(e.line, "duration_ms");
                    if (json_is_integer(ms))
                        command.durationMs = json_integer_value(ms);
                }
                continue;
            }
            if (e.kind != "ended" || !isStatusQuery(w))
                continue;
            const std::string output = text(e.line, "output");
            jsonHeld answer(json_loadb(output.data(), output.size(), 0, nullptr));
            json_t *image = json_object_get(answer.get(), acq.imageName.c_str());
            if (!json_is_object(image))
                continue;
            used[e.file] = true;
            statusFound = true;
            status = text(image, "status");
            info = text(image, "image_info");
            offset = number(image, "offset");
            length = number(image, "length");
            if (status != lastStatus || acq.states.empty()) {
                acq.states.push_back({e.time, status, info});
                if (status == "reconnecting")
                    acq.reconnects.push_back({e.time, status, info});
            }
            lastStatus = status;
            if (status == "completed" || status == "stopped") {
                if (endTime.empty())
                    endTime = e.time;
            } else {
                // restarted (or still going): not ended yet
                endTime.clear();
            }
        }
        if (acq.startTime.empty())
            acq.startTime = begin.time;
        acq.endTime = endTime;
        if (!acq.haveStatus && statusFound) {
            acq.haveStatus = true;
            acq.status = status;
            acq.info = info;
            acq.offset = offset;
            acq.length = length;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            if (!used[i])
                continue;
            files[i].sha256 = kv_acquisition_sha256(kept[i].data(), kept[i].size());
            acq.records.push_back(files[i]);
        }
        return 0;
    }

private:
    kvAcquisition &acq;
    const std::string needle;
    std::vector<kvAcquisitionRecordFile> files;
    std::vector<std::string> kept;
    std::vector<event> events;

    static std::string baseName(const std::string &path)
    {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    static uint64_t number(json_t *object, const char *key)
    {
        const std::string digits = text(object, key);
        uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
                return 0;
            value = value * 10 + uint64_t(c - '0');
        }
        return value;
    }

    bool startsThisImage(const event &e) const
    {
        json_t *imager = json_object_get(json_object_get(e.line, "document"), "imager");
        if (json_is_object(imager))
            return text(imager, "image_name") == acq.imageName;
        return namesImage(kv_acquisition_words(e.command), acq.imageName);
    }

    void takeDocument(json_t *line)
    {
        if (acq.haveDocument)
            return;
        json_t *document = json_object_get(line, "document");
        json_t *ewf = json_object_get(document, "ewf");
        json_t *korvane = json_object_get(document, "korvane");
        json_t *imager = json_object_get(document, "imager");
        acq.caseNumber = text(ewf, "case_number");
        acq.evidenceNumber = text(ewf, "evidence_number");
        acq.examiner = text(ewf, "examiner_name");
        acq.description = text(ewf, "unique_description");
        acq.notes = text(ewf, "notes");
        acq.subjectUrl = text(korvane, "subject");
        acq.target = text(korvane, "target");
        acq.hash = text(imager, "hash");
        acq.imagePath = text(imager, "image_path");
        acq.haveDocument = json_is_object(document);
    }

    void line(size_t file, const char *from, const char *to, bool first)
    {
        if (from >= to)
            return;
        json_t *decoded = decode(from, size_t(to - from));
        if (!decoded)
            return;
        const std::string kind = text(decoded, "kind");
        if (first && kind == "startup") {
            kvAcquisitionRecordFile &record = files[file];
            record.version = text(decoded, "version");
            const char *key;
            json_t *value;
            std::vector<std::string> names;
            json_object_foreach(json_object_get(decoded, "tools"), key, value) names.push_back(key);
            std::sort(names.begin(), names.end());
            for (const std::string &name : names)
                record.tools.emplace_back(name, text(json_object_get(decoded, "tools"), name.c_str()));
            json_decref(decoded);
            return;
        }
        if (kind != "image-start" && kind != "queued" && kind != "started" && kind != "ended") {
            json_decref(decoded);
            return;
        }
        event e;
        e.file = file;
        e.kind = kind;
        e.time = text(decoded, "time");
        e.command = text(decoded, "command");
        json_t *seq = json_object_get(decoded, "seq");
        e.seq = json_is_integer(seq) ? uint64_t(json_integer_value(seq)) : 0;
        e.line = decoded;
        events.push_back(std::move(e));
    }
};

}  // namespace

int kv_acquisition_read(const std::string &folder, kvAcquisition &acq, std::string *error)
{
    if (acq.imageName.empty()) {
        if (error)
            *error = "no image name";
        return 1;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        if (error)
            *error = "cannot read the session record folder -- " + folder + ": " + strerror(errno);
        return 1;
    }
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (endsWith(name, ".jsonl") && name[0] != '.')
            names.push_back(name);
    }
    closedir(dir);
    // named by their run's UTC start: name order is time order
    std::sort(names.begin(), names.end());
    acq.states.clear();
    acq.reconnects.clear();
    acq.commands.clear();
    acq.records.clear();
    reader read(acq);
    for (const std::string &name : names) {
        struct stat st;
        const std::string path = folder + "/" + name;
        // a folder or link planted among the records is no record
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (read.file(path, error))
            return 1;
    }
    return read.finish(error);
}

std::vector<std::pair<std::string, std::string>> kv_acquisition_hashes(const std::string &info)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::string> words;
    std::string word;
    for (char c : info + " ") {
        if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string &hex = words[i + 1];
        const bool isHex = !hex.empty() && hex.size() % 2 == 0 &&
                           std::all_of(hex.begin(), hex.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
        const bool isName = std::any_of(words[i].begin(), words[i].end(), [](char c) { return isalpha(static_cast<unsigned char>(c)); }) &&
                            std::all_of(words[i].begin(), words[i].end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-'; });
        if (isHex && isName && hex.size() >= 8) {
            found.emplace_back(words[i], hex);
            ++i;
        }
    }
    return found;
}

std::vector<std::string> kv_acquisition_words(const std::string &display)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < display.size(); ++i) {
        const char c = display[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t close = display.find('\'', i + 1);
            const size_t stop = close == std::string::npos ? display.size() : close;
            word.append(display, i + 1, stop - i - 1);
            i = stop;
        } else if (c == '"') {
            for (++i; i < display.size() && display[i] != '"'; ++i) {
                if (display[i] == '\\' && i + 1 < display.size() && strchr("$`\"\\\n", display[i + 1]))
                    ++i;
                word += display[i];
            }
        } else if (c == '\\' && i + 1 < display.size()) {
            word += display[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

bool kv_acquisition_time_ms(const std::string &utc, int64_t *ms)
{
    int year, month, day, hour, minute, second, millis = 0;
    int used = 0;
    if (sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
        used != 19)
        return false;
    std::string rest = utc.substr(19);
    if (rest.size() == 5 && rest[0] == '.' && rest[4] == 'Z' && isdigit(static_cast<unsigned char>(rest[1])) &&
        isdigit(static_cast<unsigned char>(rest[2])) && isdigit(static_cast<unsigned char>(rest[3])))
        millis = atoi(rest.substr(1, 3).c_str());
    else if (rest != "Z")
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    *ms = int64_t(timegm(&parts)) * 1000 + millis;
    return true;
}

std::string kv_acquisition_local_time(const std::string &utc)
{
    int64_t ms;
    if (!kv_acquisition_time_ms(utc, &ms))
        return std::string();
    const time_t seconds = time_t(ms / 1000);
    struct tm parts;
    localtime_r(&seconds, &parts);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    const long offset = parts.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[96];
    snprintf(text, sizeof text, "%s.%03d %c%02ld:%02ld", stamp, int(ms % 1000), offset < 0 ? '-' : '+',
             magnitude / 3600, magnitude % 3600 / 60);
    return text;
}

std::string kv_acquisition_duration_text(int64_t ms)
{
    const bool negative = ms < 0;
    const uint64_t span = negative ? uint64_t(-ms) : uint64_t(ms);
    char text[64];
    snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "",
             static_cast<unsigned long long>(span / 3600000), static_cast<unsigned long long>(span / 60000 % 60),
             static_cast<unsigned long long>(span / 1000 % 60), static_cast<unsigned long long>(span % 1000));
    return text;
}

std::string kv_acquisition_sha256(const char *data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

/*
 * Rebuilds one image's acquisition from a folder of JSON-lines session records: the start command
 * that began it, the commands later queued, started and ended against it, the states the console
 * showed, and which record files told of it. kv_acquisition_read sorts the record files into run
 * order and feeds each one to a reader. The reader maps the file, reads its start-up line, and
 * decodes only the lines that hold the longest plain piece of the image name. Status answers go
 * through a light span scanner and are decoded whole only when that scanner declines them. finish
 * then takes the last image-start for the name, walks the later events into the kvAcquisition, and
 * keeps only the files that were used. The remaining free functions split shell-quoted command
 * text, pick digest pairs out of image info, convert UTC stamps and durations to text, and compute
 * SHA-256.
 */
#include "acquisitionRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jansson.h>
#include <openssl/evp.h>

namespace {

// A JSON value freed with its holder.
class jsonHeld {
public:
    // Takes over one reference. json_decref ignores null, so a failed decode can be held as well.
    explicit jsonHeld(json_t *value) : value(value) {}
    ~jsonHeld() { json_decref(value); }
    // Copying is deleted so that the one reference is released exactly once.
    jsonHeld(const jsonHeld &) = delete;
    jsonHeld &operator=(const jsonHeld &) = delete;
    json_t *get() const { return value; }

private:
    json_t *value;
};

// Returns an empty string when the key is missing or its value is not a string. The explicit
// length keeps an embedded NUL inside the text.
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
// answers inside them) only ever change quotes, backslashes, control
// characters and what is not ASCII. Lines without it are never decoded,
// which keeps reading a long session's records cheap. *atStart / *atEnd:
// the piece begins / ends the name, so that where the name is mentioned a
// quote, slash, blank or backslash stands before / after it ("disk1" in
// "disk10" is no mention).
std::string needleOf(const std::string &name, bool *atStart, bool *atEnd)
{
    // Scans for runs of plain bytes between special ones and keeps the first longest run. For the
    // name "disk'1", the runs are "disk" and "1", so the needle is "disk" with atStart true and
    // atEnd false. A name made only of special bytes gives an empty needle.
    size_t bestFrom = 0, bestLength = 0, from = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        const unsigned char u = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        // The position one past the end counts as special, so the final run is measured too.
        const bool special = i == name.size() || u == '\'' || u == '"' || u == '\\' || u < 0x20 || u == 0x7f || u >= 0x80;
        if (!special)
            continue;
        if (i - from > bestLength) {
            bestFrom = from;
            bestLength = i - from;
        }
        from = i + 1;
    }
    *atStart = bestFrom == 0;
    *atEnd = bestFrom + bestLength == name.size();
    return name.substr(bestFrom, bestLength);
}

// What may stand beside a mention of an image name in a record line.
bool nameBoundary(char c)
{
    return c == '"' || c == '\'' || c == '/' || c == ' ' || c == '\\';
}

// One line of a record that may concern the image: what of it is used.
struct event {
    // file indexes reader::files. seq pairs a command's queued, started and ended lines within one
    // file.
    size_t file = 0;
    std::string kind, time, command;
    uint64_t seq = 0;
    std::vector<std::string> words;  // of the command
    std::string result;              // "ended"
    int64_t durationMs = -1;         // "ended"
    // Released in ~reader, never by the event itself, so copies of an event do not free it.
    json_t *document = nullptr;      // "image-start": its document (owned)
    bool listed = false;             // a status answer that lists the image
    std::string status, info;        // its entry (or the image-state line's)
    std::string reason;              // "image-state": why it stopped, as the tool said
    // Decimal offset and length from the image's status entry, converted by digits().
    uint64_t offset = 0, length = 0;
};

// words[0] is not checked. "start -c" must name a config path ending in "/<name>/json", so
// ".../disk1/json" names disk1 but not disk10. stop, restart and remove must be followed by "-n
// <name>" exactly.
bool namesImage(const std::vector<std::string> &words, const std::string &name)
{
    if (words.size() < 4)
        return false;
    if (words[1] == "start" && words[2] == "-c")
        return endsWith(words[3], "/" + name + "/json");
    return (words[1] == "stop" || words[1] == "restart" || words[1] == "remove") && words[2] == "-n" &&
           words[3] == name;
}

// Exactly three words, so a status query carrying any extra option is not treated as one.
bool isStatusQuery(const std::vector<std::string> &words)
{
    return words.size() == 3 && words[1] == "status" && words[2] == "--json";
}

// A count the tool writes as decimal text; 0 when it is none.
uint64_t digits(const std::string &text)
{
    // Any non-digit, and any value about to overflow, gives 0, and so does an empty text. "123"
    // gives 123; "12a" gives 0.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// A record file mapped for reading (a long run's record is megabytes; it is
// neither copied nor kept).
class mapped {
public:
    // Unmaps only what was mapped. An empty file leaves data pointing at the static "" and size at
    // 0.
    ~mapped()
    {
        if (data && size)
            munmap(const_cast<char *>(data), size);
    }
    int open(const std::string &path, std::string *error)
    {
        // O_NONBLOCK keeps opening a FIFO among the records from waiting for a writer; the S_ISREG
        // test below then rejects it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        int code = 0;
        if (fd < 0 || fstat(fd, &st) != 0)
            code = errno;
        else if (!S_ISREG(st.st_mode))
            code = EINVAL;
        // A zero-length file is not mapped, because mmap refuses length 0. It reads as empty
        // instead.
        if (code == 0 && st.st_size > 0) {
            size = size_t(st.st_size);
            // MAP_POPULATE faults the pages in at once, since the whole file is scanned right
            // after.
            void *at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (at == MAP_FAILED) {
                code = errno;
                size = 0;
            } else {
                data = static_cast<const char *>(at);
            }
        }
        // The mapping stays valid after its descriptor is closed, so the descriptor is not kept.
        if (fd >= 0)
            ::close(fd);
        if (code == 0)
            return 0;
        if (error)
            *error = "cannot read the session record -- " + path + ": " +
                     (code == EINVAL ? std::string("not a regular file") : strerror(code));
        return 1;
    }
    // Defaults to a valid empty range, so that begin and end pointers can be formed for an empty
    // file.
    const char *data = "";
    size_t size = 0;
};

// The decoded line, or null for what is not a record line.
json_t *decode(const char *at, size_t length)
{
    // Accepts only an object whose "kind" is a string. Anything else is released and gives null.
    json_error_t error;
    json_t *line = json_loadb(at, length, 0, &error);
    if (!json_is_object(line) || !json_is_string(json_object_get(line, "kind"))) {
        json_decref(line);
        return nullptr;
    }
    return line;
}

// ---- a light look at one line's top level
//
// A long session's records are mostly status answers; decoding each of them
// whole (and the answer inside) is most of the time a report takes. The
// scanner below only finds where each top-level member's value lies; texts
// are decoded only for the members that are used, and of an answer only the
// image's own entry.

bool skipString(const char *&p, const char *end)
{
    // p starts on the opening quote. A backslash skips the byte after it, so an escaped quote does
    // not end the string. On success p is left just past the closing quote; false means the text
    // ran out first.
    for (++p; p < end; ++p) {
        if (*p == '\\') {
            ++p;
        } else if (*p == '"') {
            ++p;
            return true;
        }
    }
    return false;
}

void skipBlanks(const char *&p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
}

// Objects and arrays are skipped by counting brackets. Strings are skipped whole, so brackets
// inside them do not count. The first bracket takes depth from 0 to 1, and the matching closer
// returns it to 0.
bool skipValue(const char *&p, const char *end)
{
    if (p >= end)
        return false;
    if (*p == '"')
        return skipString(p, end);
    if (*p == '{' || *p == '[') {
        int depth = 0;
        while (p < end) {
            if (*p == '"') {
                if (!skipString(p, end))
                    return false;
                continue;
            }
            if (*p == '{' || *p == '[')
                ++depth;
            else if ((*p == '}' || *p == ']') && --depth == 0) {
                ++p;
                return true;
            }
            ++p;
        }
        return false;
    }
    // A scalar (number, true, false or null) runs to the next delimiter. Its content is not
    // checked here.
    while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n')
        ++p;
    return true;
}

// The text of a JSON string's span (quotes included); false when it is no
// string.
bool stringOf(const char *from, const char *to, std::string *out)
{
    if (to - from < 2 || *from != '"' || to[-1] != '"')
        return false;
    const char *p = from + 1, *stop = to - 1;
    out->clear();
    out->reserve(size_t(stop - p));
    // Reads four hex digits and refuses to read past the closing quote.
    auto hex4 = [&](const char *at, unsigned *code) {
        if (stop - at < 4)
            return false;
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = at[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            *code = *code * 16 + unsigned(digit);
        }
        return true;
    };
    while (p < stop) {
        // Runs of bytes with no escape are appended in one piece.
        const char *slash = static_cast<const char *>(memchr(p, '\\', size_t(stop - p)));
        out->append(p, size_t((slash ? slash : stop) - p));
        if (!slash)
            break;
        p = slash + 1;
        // A backslash that is the last byte before the closing quote escapes nothing, so the span
        // is rejected.
        if (p >= stop)
            return false;
        const char c = *p++;
        switch (c) {
        case '"': case '\\': case '/': *out += c; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
            unsigned code;
            if (!hex4(p, &code))
                return false;
            p += 4;
            if (code >= 0xd800 && code < 0xdc00) {
                unsigned low;
                if (stop - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, &low) || low < 0xdc00 || low > 0xdfff)
                    return false;
                p += 6;
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            } else if (code >= 0xdc00 && code < 0xe000) {
                return false;
            }
            if (code < 0x80) {
                *out += char(code);
            } else if (code < 0x800) {
                *out += char(0xc0 | (code >> 6));
                *out += char(0x80 | (code & 0x3f));
            } else if (code < 0x10000) {
                *out += char(0xe0 | (code >> 12));
                *out += char(0x80 | ((code >> 6) & 0x3f));
                *out += char(0x80 | (code & 0x3f));
            } else {
                *out += char(0xf0 | (code >> 18));
                *out += char(0x80 | ((code >> 12) & 0x3f));
                *out += char(0x80 | ((code >> 6) & 0x3f));
                *out += char(0x80 | (code & 0x3f));
            }
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Calls found(key, value span) for each member of the object at [p, end),
// until it returns false. False when the text is no object.
template <class Found>
bool members(const char *p, const char *end, Found found)
{
    // found receives each decoded key together with the raw span of its value. Values are not
    // decoded here, so unused members cost only a skip.
    skipBlanks(p, end);
    if (p >= end || *p != '{')
        return false;
    ++p;
    for (;;) {
        skipBlanks(p, end);
        if (p < end && *p == '}')
            return true;
        const char *key = p;
        if (p >= end || *p != '"' || !skipString(p, end))
            return false;
        std::string name;
        if (!stringOf(key, p, &name))
            return false;
        skipBlanks(p, end);
        if (p >= end || *p != ':')
            return false;
        ++p;
        skipBlanks(p, end);
        const char *value = p;
        if (!skipValue(p, end))
            return false;
        // Stopping at the callback's request still counts as a well-formed object.
        if (!found(name, value, p))
            return true;
        skipBlanks(p, end);
        if (p < end && *p == ',')
            ++p;
        else
            return p < end && *p == '}';
    }
}

class reader {
public:
    // needle is declared after the two flags. Their default initializers therefore run first, and
    // needleOf's writes to them are not overwritten.
    reader(kvAcquisition &acq) : acq(acq), needle(needleOf(acq.imageName, &needleAtStart, &needleAtEnd)) {}
    ~reader()
    {
        for (event &e : events)
            json_decref(e.document);
    }

    // Gives 1 only when the file cannot be opened or mapped, with the reason in *error. The file's
    // entry is added before its lines are read, so that line() can fill in the start-up details by
    // index.
    int file(const std::string &path, std::string *error)
    {
        mapped bytes;
        if (bytes.open(path, error))
            return 1;
        const size_t index = files.size();
        files.emplace_back();
        kvAcquisitionRecordFile &record = files.back();
        record.path = path;
        const size_t before = events.size();
        const char *begin = bytes.data, *end = begin + bytes.size;
        // the last line of a file that does not end in a line break was cut
        // short unless it still decodes whole
        const char *tail = end;
        // A final line without a line break is kept only if it decodes. Otherwise tail moves back
        // to where that line begins, and the file is marked torn.
        if (begin != end && end[-1] != '\n') {
            const char *after = static_cast<const char *>(memrchr(begin, '\n', bytes.size));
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
        // The first line is always read, needle or not, because it carries the run's version and
        // tools. A file that is one torn line gives from == to here, and nothing is read.
        line(index, begin, firstEnd ? firstEnd : tail, true);
        const char *at = firstEnd ? firstEnd + 1 : tail;
        while (at < tail) {
            // An empty needle cannot filter anything, so every line is visited in turn.
            const char *hit = needle.empty() ? at
                                             : static_cast<const char *>(
                                                   memmem(at, size_t(tail - at), needle.data(), needle.size()));
            if (!hit)
                break;
            // The piece must sit on a boundary at each end where it is also an end of the name.
            // For example, "disk1" inside "/disk10/" is followed by '0' and is skipped. The search
            // then resumes one byte later.
            if (!needle.empty() && ((needleAtStart && (hit == begin || !nameBoundary(hit[-1]))) ||
                                    (needleAtEnd && (hit + needle.size() >= tail || !nameBoundary(hit[needle.size()]))))) {
                at = hit + 1;
                continue;
            }
            // The hit is widened to its whole line. The search then resumes after that line, so a
            // line that mentions the name twice is read only once.
            const char *from = hit;
            while (from > begin && from[-1] != '\n')
                --from;
            const char *to = static_cast<const char *>(memchr(hit, '\n', size_t(tail - hit)));
            if (!to)
                to = tail;
            line(index, from, to, false);
            at = to + 1;
        }
        // only a file that may tell of the image is hashed (while it is mapped)
        if (events.size() > before)
            record.sha256 = kv_acquisition_sha256(bytes.data, bytes.size);
        return 0;
    }

    // Gives 1 when no image-start of the name was seen. Otherwise it fills the fields of acq from
    // the events gathered by file().
    int finish(std::string *error)
    {
        // the acquisition begins at the last image-start of the name
        size_t start = events.size();
        // Searching backwards finds the last start of the name, so an image started again under
        // the same name is reported from its latest start.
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
        // Marks the files that gave a used line. Only those end up in acq.records.
        std::vector<bool> used(files.size(), false);
        const event &begin = events[start];
        used[begin.file] = true;
        takeDocument(begin.document);
        acq.startCommand = begin.command;
        acq.autoRecover = std::find(begin.words.begin(), begin.words.end(), "-r") != begin.words.end();
        acq.startTime.clear();
        // The key holds the file as well as seq, so equal seq numbers in different record files
        // stay apart.
        std::map<std::pair<size_t, uint64_t>, size_t> bySeq;  // (file, seq) -> command
        std::string lastStatus;
        const event *last = nullptr;  // the last status answer (or image-state line) that lists the image
        std::string lastReason;       // the tool's reason for the state it last showed
        std::string endTime;
        for (size_t i = start + 1; i < events.size(); ++i) {
            const event &e = events[i];
            // A queued line opens a command entry. A started or ended line counts only when its
            // queued line came after the start; one without it is dropped.
            if (namesImage(e.words, acq.imageName)) {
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
                    command.result = e.result;
                    command.durationMs = e.durationMs;
                }
                continue;
            }
            const bool stateLine = e.kind == "image-state";
            // Left here are image-start lines of other names and status answers that do not list
            // the image. None of them tells of this image.
            if (!e.listed && !stateLine)
                continue;
            used[e.file] = true;
            // The removed state is recorded, but last is not moved, so the status taken from the
            // records stays the last one that was listed.
            if (stateLine && e.status == "removed") {
                // no longer listed: the last state it had stays its final one
                acq.states.push_back({e.time, e.status, e.info, e.reason});
                lastStatus = e.status;
                continue;
            }
            last = &e;
            // A state entry is added only when the status changes. For example, answers of
            // running, running, completed give two entries.
            if (e.status != lastStatus || acq.states.empty()) {
                lastReason = e.reason;
                acq.states.push_back({e.time, e.status, e.info, e.reason});
                if (e.status == "reconnecting")
                    acq.reconnects.push_back({e.time, e.status, e.info, e.reason});
            } else if (stateLine) {
                // the console's own account of the change the answer before
                // it showed: it adds the tool's reason
                acq.states.back().reason = lastReason = e.reason;
                if (e.status == "reconnecting" && !acq.reconnects.empty())
                    acq.reconnects.back().reason = e.reason;
            }
            lastStatus = e.status;
            // endTime is the first completed or stopped time since the last other status. For
            // example, completed at 10:05 and again at 10:06 gives 10:05, and a later running
            // clears it.
            if (e.status == "completed" || e.status == "stopped") {
                if (endTime.empty())
                    endTime = e.time;
            } else {
                // restarted (or still going): not ended yet
                endTime.clear();
            }
        }
        // If no started line of the start command was found, the time of the image-start line is
        // used.
        if (acq.startTime.empty())
            acq.startTime = begin.time;
        acq.endTime = endTime;
        // A status the caller already set is kept. Only a missing one is taken from the records.
        if (!acq.haveStatus && last) {
            acq.haveStatus = true;
            acq.status = last->status;
            acq.info = last->info;
            acq.offset = last->offset;
            acq.length = last->length;
            acq.reason = lastReason;
        }

        // Records are added in the sorted run order that kv_acquisition_read gave.
        for (size_t i = 0; i < files.size(); ++i)
            if (used[i])
                acq.records.push_back(files[i]);
        return 0;
    }

private:
    // The acquisition being filled, held by reference. The caller's object must outlive the
    // reader.
    kvAcquisition &acq;
    bool needleAtStart = false, needleAtEnd = false;
    const std::string needle;
    // One entry per record file that could be read, in reading order; event::file indexes it.
    std::vector<kvAcquisitionRecordFile> files;
    // Every event kept from all files, in reading order. finish relies on this order.
    std::vector<event> events;

    // Used to label each command with its record file's own name.
    static std::string baseName(const std::string &path)
    {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // The imager's image_name in the start document decides when that document has one. Otherwise
    // the start command's words decide.
    bool startsThisImage(const event &e) const
    {
        json_t *imager = json_object_get(e.document, "imager");
        if (json_is_object(imager))
            return text(imager, "image_name") == acq.imageName;
        return namesImage(e.words, acq.imageName);
    }

    // Does nothing once haveDocument is set, so the first document taken wins. Missing members
    // give empty text. haveDocument becomes true only when there is a document object.
    void takeDocument(json_t *document)
    {
        if (acq.haveDocument)
            return;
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

    // An "ended" line of a status query, read with the light scanner; false
    // when the line is something else (it is then decoded whole).
    bool statusAnswer(size_t file, const char *from, const char *to)
    {
        // A span that is never found stays null. stringOf then sees a length of 0 and gives false.
        const char *spans[6][2] = {};
        static const char *const wanted[6] = {"kind", "command", "output", "time", "result", "duration_ms"};
        // When a key repeats, its last occurrence wins.
        const bool object = members(from, to, [&](const std::string &key, const char *v, const char *vEnd) {
            for (int i = 0; i < 6; ++i)
                if (key == wanted[i]) {
                    spans[i][0] = v;
                    spans[i][1] = vEnd;
                }
            return true;
        });
        // Anything other than an "ended" status query gives false, and line() then decodes that
        // line whole.
        std::string kind, command;
        if (!object || !stringOf(spans[0][0], spans[0][1], &kind) || kind != "ended" ||
            !stringOf(spans[1][0], spans[1][1], &command))
            return false;
        std::vector<std::string> words = kv_acquisition_words(command);
        if (!isStatusQuery(words))
            return false;
        event e;
        e.file = file;
        e.kind = kind;
        e.command = std::move(command);
        e.words = std::move(words);
        stringOf(spans[3][0], spans[3][1], &e.time);
        stringOf(spans[4][0], spans[4][1], &e.result);
        // The raw number text is parsed; a value that is not a number gives 0.
        if (spans[5][0])
            e.durationMs = strtoll(std::string(spans[5][0], spans[5][1]).c_str(), nullptr, 10);
        std::string output;
        // Returning true without an event drops the line. The full decode would also drop it,
        // since it would not list the image.
        if (!stringOf(spans[2][0], spans[2][1], &output))
            return true;
        const char *entry[2] = {nullptr, nullptr};
        // Scans the answer's top level for the image's key and stops at the first match. Only that
        // entry is looked at further.
        members(output.data(), output.data() + output.size(), [&](const std::string &key, const char *v, const char *vEnd) {
            if (key != acq.imageName)
                return true;
            entry[0] = v;
            entry[1] = vEnd;
            return false;
        });
        if (!entry[0])
            return true;
        std::string offset, length;
        // Only status, image_info, offset and length are taken. A value that is not a string
        // leaves its field empty.
        const bool entryRead = members(entry[0], entry[1], [&](const std::string &key, const char *v, const char *vEnd) {
            std::string *into = key == "status" ? &e.status : key == "image_info" ? &e.info
                                : key == "offset" ? &offset : key == "length" ? &length : nullptr;
            if (into && !stringOf(v, vEnd, into))
                into->clear();
            return true;
        });
        // A malformed entry is dropped, as the line would be if it did not list the image.
        if (!entryRead)
            return true;
        e.listed = true;
        e.offset = digits(offset);
        e.length = digits(length);
        events.push_back(std::move(e));
        return true;
    }

    void line(size_t file, const char *from, const char *to, bool first)
    {
        if (from >= to)
            return;
        // The first line skips the light scanner, because its start-up members are needed in full.
        if (!first && statusAnswer(file, from, to))
            return;
        jsonHeld decoded(decode(from, size_t(to - from)));
        if (!decoded.get())
            return;
        const std::string kind = text(decoded.get(), "kind");
        // Tool names are sorted so that the report lists them in a fixed order whatever order the
        // line gave.
        if (first && kind == "startup") {
            kvAcquisitionRecordFile &record = files[file];
            json_t *tools = json_object_get(decoded.get(), "tools");
            record.version = text(decoded.get(), "version");
            const char *key;
            json_t *value;
            std::vector<std::string> names;
            json_object_foreach(tools, key, value) names.push_back(key);
            std::sort(names.begin(), names.end());
            for (const std::string &name : names)
                record.tools.emplace_back(name, text(tools, name.c_str()));
            return;
        }
        if (kind == "image-state") {
            // the console's own line for each change of the image's state
            if (text(decoded.get(), "name") != acq.imageName)
                return;
            event e;
            e.file = file;
            e.kind = kind;
            e.time = text(decoded.get(), "time");
            e.status = text(decoded.get(), "state");
            e.info = text(decoded.get(), "info");
            e.reason = text(decoded.get(), "reason");
            e.offset = digits(text(decoded.get(), "offset"));
            e.length = digits(text(decoded.get(), "length"));
            events.push_back(std::move(e));
            return;
        }
        if (kind != "image-start" && kind != "queued" && kind != "started" && kind != "ended")
            return;
        event e;
        e.file = file;
        e.kind = kind;
        e.time = text(decoded.get(), "time");
        e.command = text(decoded.get(), "command");
        e.words = kv_acquisition_words(e.command);
        json_t *seq = json_object_get(decoded.get(), "seq");
        // A missing or non-integer seq gives 0.
        e.seq = json_is_integer(seq) ? uint64_t(json_integer_value(seq)) : 0;
        if (kind == "image-start") {
            // The extra reference keeps the document alive after decoded is released. ~reader
            // gives it back.
            e.document = json_object_get(decoded.get(), "document");
            json_incref(e.document);
        } else if (kind == "ended") {
            e.result = text(decoded.get(), "result");
            json_t *ms = json_object_get(decoded.get(), "duration_ms");
            if (json_is_integer(ms))
                e.durationMs = json_integer_value(ms);
            // The same entry fields as statusAnswer reads, for the status answers it declined.
            if (isStatusQuery(e.words)) {
                json_t *output = json_object_get(decoded.get(), "output");
                jsonHeld answer(json_is_string(output)
                                    ? json_loadb(json_string_value(output), json_string_length(output), 0, nullptr)
                                    : nullptr);
                json_t *image = json_object_get(answer.get(), acq.imageName.c_str());
                if (json_is_object(image)) {
                    e.listed = true;
                    e.status = text(image, "status");
                    e.info = text(image, "image_info");
                    e.offset = digits(text(image, "offset"));
                    e.length = digits(text(image, "length"));
                }
            }
        }
        // a line that names neither this image's commands nor lists it is
        // kept only when it may start it
        if (kind != "image-start" && !e.listed && !namesImage(e.words, acq.imageName))
            return;
        events.push_back(std::move(e));
    }
};

}  // namespace

// Splits a ".jsonl" name into its start and a run number n, then orders by start and then by n.
// For example, A.jsonl (n = 1) comes before A-2.jsonl, and A-9 comes before A-10. Pairs that
// compare equal fall back to plain byte order.
bool kv_acquisition_record_before(const std::string &a, const std::string &b)
{
    // "<start>.jsonl", or "<start>-<n>.jsonl" for the n-th run that started
    // in the same second: by start, then n (the plain name is the first).
    auto split = [](const std::string &name) {
        std::string stem = name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0
                               ? name.substr(0, name.size() - 6)
                               : name;
        unsigned long n = 1;
        const size_t dash = stem.rfind('-');
        // The suffix must be 1 to 8 digits, so stoul cannot overflow or throw.
        if (dash != std::string::npos && dash + 1 < stem.size() && dash + 10 > stem.size() &&
            stem.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
            n = std::stoul(stem.substr(dash + 1));
            stem.resize(dash);
        }
        return std::make_pair(stem, n);
    };
    const auto x = split(a), y = split(b);
    return x != y ? x < y : a < b;
}

// An empty image name is refused before the folder is opened. Names starting with '.' are skipped.
// A record that cannot be read stops the whole read with its error.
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
        // endsWith has already ensured at least six bytes, so name[0] exists.
        if (endsWith(name, ".jsonl") && name[0] != '.')
            names.push_back(name);
    }
    closedir(dir);
    // named by their run's UTC start: in the order of their runs
    std::sort(names.begin(), names.end(), kv_acquisition_record_before);
    // Only these lists are reset. Other fields of acq, such as haveDocument and haveStatus, are
    // kept as the caller set them.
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

// Splits info on blanks, commas and semicolons. It then pairs a name word with the word after it,
// when the name has a letter and only letters, digits and dashes, and the next word is hex of even
// length and at least 8 characters. For example, "MD5 abcd1234, SHA1 xyz" gives only ("MD5",
// "abcd1234").
std::vector<std::pair<std::string, std::string>> kv_acquisition_hashes(const std::string &info)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::string> words;
    std::string word;
    // The added space flushes the last word.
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
            // The hex word is consumed as well, so it is never read as the next name.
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
            // An unclosed quote runs to the end of the text.
            const size_t close = display.find('\'', i + 1);
            const size_t stop = close == std::string::npos ? display.size() : close;
            word.append(display, i + 1, stop - i - 1);
            i = stop;
        } else if (c == '"') {
            // The loop stops on the closing quote, and the outer ++i steps past it.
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

// Accepts only "YYYY-MM-DDTHH:MM:SS" followed by "Z" or ".mmmZ". The %n count must be exactly 19,
// so a short field is rejected. For example, "…T00:00:01.250Z" gives 1250 ms more than
// "…T00:00:00Z".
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
    // The ranges are checked loosely; timegm carries a day past a month's end, or a leap second,
    // into the next unit.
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

// Gives an empty string for a stamp that does not parse. Otherwise it gives local time with
// milliseconds and the zone offset. For example, tm_gmtoff of -19800 gives "-05:30".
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

// Hours are not wrapped. For example, 3723004 ms gives 1:02:03.004, and a negative span gets a
// leading "-".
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

// Lowercase hex of the digest; an empty string if the digest fails.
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

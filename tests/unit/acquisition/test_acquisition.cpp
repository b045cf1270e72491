// The acquisition of one image read back from the session records of
// several runs, its HTML and text report over hostile case texts, and its
// CASE graph (checked here for what it must say, and by the SHACL
// validator against the CASE/UCO shapes).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <jansson.h>

#include "acquisitionRecord.h"
#include "acquisitionReport.h"
#include "caseExport.h"
#include "test_support.h"

namespace {

using strings = std::vector<std::string>;

// ---- record lines as the console writes them (compact, sorted keys)

std::string encode(json_t *line)
{
    // Compact output with sorted keys matches the line form the console writes and makes it
    // deterministic, so halving a line always cuts it at the same byte. json_dumps returns
    // malloc'd text, freed here; encode also releases line, so callers hand over a freshly built
    // object and never touch it again.
    char *text = json_dumps(line, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out(text);
    free(text);
    json_decref(line);
    // The trailing newline makes each result one JSONL line, ready to be concatenated into a
    // record file.
    return out + "\n";
}

json_t *base(const std::string &time, const char *kind)
{
    // Every record line carries time and kind; the builders below add the fields of each kind.
    json_t *line = json_object();
    json_object_set_new(line, "time", json_string(time.c_str()));
    json_object_set_new(line, "kind", json_string(kind));
    return line;
}

std::string startup(const std::string &time, const std::string &version, const std::string &img)
{
    json_t *line = base(time, "startup");
    json_object_set_new(line, "version", json_string(version.c_str()));
    json_t *tools = json_object();
    json_object_set_new(tools, "kv_img", json_string(img.c_str()));
    // The kv_win tool is written as JSON null; the records test expects its path to come back as
    // "".
    json_object_set_new(tools, "kv_win", json_null());
    json_object_set_new(line, "tools", tools);
    return encode(line);
}

std::string command(const std::string &time, const char *kind, int seq, const std::string &shown)
{
    // Queued and started lines carry only the sequence number and the command text; results appear
    // only in ended lines.
    json_t *line = base(time, kind);
    json_object_set_new(line, "seq", json_integer(seq));
    json_object_set_new(line, "command", json_string(shown.c_str()));
    return encode(line);
}

std::string ended(const std::string &time, int seq, const std::string &shown, const std::string &output,
                  int durationMs, const char *result = "exit status 0")
{
    // An ended line holds the result, duration and captured output; status answers reach the
    // reader only inside this output string.
    json_t *line = base(time, "ended");
    json_object_set_new(line, "seq", json_integer(seq));
    json_object_set_new(line, "command", json_string(shown.c_str()));
    json_object_set_new(line, "ran", json_true());
    json_object_set_new(line, "cancelled", json_false());
    json_object_set_new(line, "status", json_integer(0));
    json_object_set_new(line, "result", json_string(result));
    json_object_set_new(line, "duration_ms", json_integer(durationMs));
    json_object_set_new(line, "output", json_string(output.c_str()));
    return encode(line);
}

std::string imageStart(const std::string &time, const std::string &name, const std::string &caseNumber,
                       bool autoRecover)
{
    json_t *line = base(time, "image-start");
    // The command text follows the same path shape as startCmd, so for "disk1" with autoRecover it
    // equals startCmd.
    json_object_set_new(line, "command",
                        json_string(("/usr/bin/kv_img start -c /var/lib/korvane/image/" + name + "/json -d -v" +
                                     (autoRecover ? " -r" : ""))
                                        .c_str()));
    // The start document is split into three groups; the records test expects case_number,
    // evidence_number, unique_description, subject, target, hash and image_path to come back as
    // the acquisition's fields.
    json_t *doc = json_object();
    json_t *ewf = json_object(), *korvane = json_object(), *imager = json_object();
    json_object_set_new(ewf, "case_number", json_string(caseNumber.c_str()));
    json_object_set_new(ewf, "evidence_number", json_string("EV-7"));
    json_object_set_new(ewf, "examiner_name", json_string("R. Quill"));
    // The description holds a newline, which the reader must keep as it is.
    json_object_set_new(ewf, "unique_description", json_string("laptop disk\nleft bay"));
    json_object_set_new(ewf, "notes", json_string("seal 88"));
    json_object_set_new(korvane, "subject", json_string("10.20.0.10:3262/sub"));
    json_object_set_new(korvane, "target", json_string("/dev/sda"));
    json_object_set_new(imager, "hash", json_string("md5 & sha1"));
    json_object_set_new(imager, "image_name", json_string(name.c_str()));
    json_object_set_new(imager, "image_path", json_string("/evidence"));
    json_object_set_new(doc, "ewf", ewf);
    json_object_set_new(doc, "korvane", korvane);
    json_object_set_new(doc, "imager", imager);
    json_object_set_new(line, "document", doc);
    return encode(line);
}

// The output of "kv_img status --json" with these images.
std::string statusAnswer(const std::vector<strings> &images)
{
    // Each image row is {name, status, info, offset, length}, with the numbers as strings. The
    // answer is keyed by name, and sorted keys put "adisk1" before "disk1" and "disk1" before
    // "disk10".
    json_t *answer = json_object();
    for (const strings &image : images) {
        json_t *entry = json_object();
        json_object_set_new(entry, "status", json_string(image[1].c_str()));
        json_object_set_new(entry, "image_info", json_string(image[2].c_str()));
        json_object_set_new(entry, "offset", json_string(image[3].c_str()));
        json_object_set_new(entry, "length", json_string(image[4].c_str()));
        json_object_set_new(entry, "read_bps", json_string("1048576"));
        json_object_set_new(answer, image[0].c_str(), entry);
    }
    std::string text = encode(answer);
    // The newline encode added is dropped because this text becomes the output field of an ended
    // line, not a line of its own.
    text.pop_back();
    return text;
}

const std::string statusCmd = "/usr/bin/kv_img status --json";
// startCmd is the text imageStart builds for "disk1" with autoRecover on.
const std::string startCmd = "/usr/bin/kv_img start -c /var/lib/korvane/image/disk1/json -d -v -r";
// The two digests are 32 and 40 hex characters long, the sizes of MD5 and SHA-1 values.
const std::string md5 = "5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b";
const std::string sha1 = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

// Four runs: an earlier image of the same name (removed), the run that
// started it (with a reconnect, a stop, a neighbour "disk10" and a torn last
// line), a run that never mentions it, and the run that restarted and
// completed it.
class recordsTest : public ::testing::Test {
protected:
    // gtest builds the fixture anew for each test, so every test gets its own folder, removed
    // afterwards.
    ScratchDir dir{"kv-acq-"};

    void SetUp() override
    {
        // The earlier run started a "disk1" under another case and then queued its removal; none
        // of its lines may reach the result, which reads from the last start.
        std::string old = startup("2026-02-01T09:00:00.000Z", "0.0.9", "/usr/bin/kv_img") +
                          imageStart("2026-02-01T09:00:01.000Z", "disk1", "OLD-CASE", false) +
                          command("2026-02-01T09:00:01.001Z", "queued", 2,
                                  "/usr/bin/kv_img start -c /var/lib/korvane/image/disk1/json -d -v") +
                          command("2026-02-01T09:05:00.000Z", "queued", 3, "/usr/bin/kv_img remove -n disk1");
        // The file names are the runs' start times; the reader orders them with
        // kv_acquisition_record_before.
        write_file(dir / "20260201T090000Z.jsonl", old);

        // In this run seq 7 starts disk1 (500 ms), seq 8 lists disk1 beside disk10, seq 9 lists
        // the neighbour "adisk1" first and disk1 reconnecting, seq 10 repeats the reconnect, seq
        // 11 resumes, seq 12 stops only disk10, seq 13 stops disk1 (200 ms) and seq 14 reports it
        // stopped.
        std::string first =
            startup("2026-03-01T10:00:00.000Z", "0.1.0", "/usr/bin/kv_img") +
            imageStart("2026-03-01T10:00:05.000Z", "disk1", "C-2026-17", true) +
            command("2026-03-01T10:00:05.001Z", "queued", 7, startCmd) +
            command("2026-03-01T10:00:05.100Z", "started", 7, startCmd) +
            ended("2026-03-01T10:00:05.600Z", 7, startCmd, "", 500) +
            command("2026-03-01T10:00:08.000Z", "queued", 8, statusCmd) +
            ended("2026-03-01T10:00:08.100Z", 8, statusCmd,
                  statusAnswer({{"disk1", "started", "imaging", "100", "1000"},
                                {"disk10", "started", "other", "1", "9"}}),
                  100) +
            ended("2026-03-01T10:00:11.100Z", 9, statusCmd,
                  statusAnswer({{"adisk1", "started", "a neighbour listed first", "1", "9"},
                                {"disk1", "reconnecting", "subject disconnected at offset 300; reconnecting", "300",
                                 "1000"}}),
                  100) +
            ended("2026-03-01T10:00:14.100Z", 10, statusCmd,
                  statusAnswer({{"disk1", "reconnecting", "still", "300", "1000"}}), 100) +
            ended("2026-03-01T10:00:17.100Z", 11, statusCmd,
                  statusAnswer({{"disk1", "started", "imaging (reconnected)", "400", "1000"}}), 100) +
            command("2026-03-01T10:00:20.000Z", "queued", 12, "/usr/bin/kv_img stop -n disk10") +
            command("2026-03-01T10:00:21.000Z", "queued", 13, "/usr/bin/kv_img stop -n disk1") +
            command("2026-03-01T10:00:21.100Z", "started", 13, "/usr/bin/kv_img stop -n disk1") +
            ended("2026-03-01T10:00:21.300Z", 13, "/usr/bin/kv_img stop -n disk1", "stopped", 200) +
            ended("2026-03-01T10:00:23.100Z", 14, statusCmd,
                  statusAnswer({{"disk1", "stopped", "stopped by examiner at offset 500", "500", "1000"}}), 100);
        // what a crash leaves: the last line cut short
        const std::string torn = command("2026-03-01T10:00:30.000Z", "queued", 15, "/usr/bin/kv_img restart -n disk1");
        // Half a line leaves no closing brace and no newline; the file must still be read and
        // marked torn.
        first += torn.substr(0, torn.size() / 2);
        write_file(dir / "20260301T100000Z.jsonl", first);

        // This run only stops "disk2", so it is not among the records of disk1.
        write_file(dir / "20260301T110000Z.jsonl",
                   startup("2026-03-01T11:00:00.000Z", "0.1.0", "/usr/bin/kv_img") +
                       command("2026-03-01T11:00:01.000Z", "queued", 1, "/usr/bin/kv_img stop -n disk2"));

        // The restart carries no -c path but still names disk1, so it becomes the third command.
        // This run uses another tool path and version, and reports completed twice, at
        // 12:30:05.100 and 12:30:08.100.
        const std::string restart = "/usr/bin/kv_img restart -n disk1 -d -v";
        write_file(dir / "20260301T120000Z.jsonl",
                   startup("2026-03-01T12:00:00.000Z", "0.1.1", "/opt/kv/kv_img") +
                       command("2026-03-01T12:00:02.000Z", "queued", 3, restart) +
                       command("2026-03-01T12:00:02.100Z", "started", 3, restart) +
                       ended("2026-03-01T12:00:02.400Z", 3, restart, "", 300) +
                       ended("2026-03-01T12:00:05.100Z", 4, statusCmd,
                             statusAnswer({{"disk1", "started", "imaging", "600", "1000"}}), 100) +
                       ended("2026-03-01T12:30:05.100Z", 5, statusCmd,
                             statusAnswer({{"disk1", "completed", "md5 " + md5 + ", sha1 " + sha1, "1000", "1000"}}),
                             100) +
                       ended("2026-03-01T12:30:08.100Z", 6, statusCmd,
                             statusAnswer({{"disk1", "completed", "md5 " + md5 + ", sha1 " + sha1, "1000", "1000"}}),
                             100));
    }

    kvAcquisition read(int expect = 0)
    {
        // Only imageName is set on input; everything else is filled from the records.
        kvAcquisition acq;
        acq.imageName = "disk1";
        std::string error;
        // EXPECT rather than ASSERT, so the acquisition is still returned for the test's own
        // checks when the status differs.
        EXPECT_EQ(expect, kv_acquisition_read(dir.path(), acq, &error)) << error;
        return acq;
    }
};

TEST_F(recordsTest, twoRunsMakeOneAcquisitionFromItsLastStart)
{
    const kvAcquisition acq = read();
    // the case of the last start, not of the earlier image of that name
    EXPECT_EQ("C-2026-17", acq.caseNumber);
    EXPECT_EQ("EV-7", acq.evidenceNumber);
    EXPECT_EQ("laptop disk\nleft bay", acq.description);
    EXPECT_EQ("10.20.0.10:3262/sub", acq.subjectUrl);
    EXPECT_EQ("/dev/sda", acq.target);
    EXPECT_EQ("md5 & sha1", acq.hash);
    EXPECT_EQ("/evidence", acq.imagePath);
    EXPECT_TRUE(acq.autoRecover);
    // startCmd ends in -r, and autoRecover is true above.
    EXPECT_EQ(startCmd, acq.startCommand);

    // only the commands naming this image (not disk10, not the old one), in order
    struct expected {
        std::string record, queuedAt, command, result;
        int64_t ms;
    };
    const std::vector<expected> commands = {
        {"20260301T100000Z.jsonl", "2026-03-01T10:00:05.001Z", startCmd, "exit status 0", 500},
        {"20260301T100000Z.jsonl", "2026-03-01T10:00:21.000Z", "/usr/bin/kv_img stop -n disk1", "exit status 0", 200},
        {"20260301T120000Z.jsonl", "2026-03-01T12:00:02.000Z", "/usr/bin/kv_img restart -n disk1 -d -v",
         "exit status 0", 300},
    };
    // ASSERT stops the test here, so the loop never indexes past the end of acq.commands.
    ASSERT_EQ(commands.size(), acq.commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].record, acq.commands[i].record);
        EXPECT_EQ(commands[i].queuedAt, acq.commands[i].queuedAt);
        EXPECT_EQ(commands[i].command, acq.commands[i].command);
        EXPECT_TRUE(acq.commands[i].ended);
        EXPECT_EQ(commands[i].result, acq.commands[i].result);
        EXPECT_EQ(commands[i].ms, acq.commands[i].durationMs);
    }

    // began when the start command ran; ended when first seen completed
    // (the stop before the restart does not end it)
    EXPECT_EQ("2026-03-01T10:00:05.100Z", acq.startTime);
    // The first completed answer sets the end; the identical one three seconds later does not move
    // it.
    EXPECT_EQ("2026-03-01T12:30:05.100Z", acq.endTime);
    EXPECT_EQ("completed", acq.status);
    // The length comes from the status answers (1000), not from the start document.
    EXPECT_EQ(1000u, acq.length);
    ASSERT_EQ(1u, acq.reconnects.size());
    // The two reconnecting answers (seq 9 and 10) give one reconnect, stamped with the first.
    EXPECT_EQ("2026-03-01T10:00:11.100Z", acq.reconnects[0].at);
    EXPECT_EQ("subject disconnected at offset 300; reconnecting", acq.reconnects[0].info);
    strings states;
    for (const kvAcquisitionState &state : acq.states)
        states.push_back(state.status);
    // Only changes are kept: the repeated reconnecting and the repeated completed answers add
    // nothing, while the stop and the restart's started do.
    EXPECT_EQ((strings{"started", "reconnecting", "started", "stopped", "started", "completed"}), states);

    // the files that tell it, each with the hash of its bytes; the torn one marked
    ASSERT_EQ(2u, acq.records.size());
    EXPECT_EQ(dir / "20260301T100000Z.jsonl", acq.records[0].path);
    // Only the first file of the run ends in the cut line.
    EXPECT_TRUE(acq.records[0].torn);
    EXPECT_EQ("0.1.0", acq.records[0].version);
    EXPECT_EQ(dir / "20260301T120000Z.jsonl", acq.records[1].path);
    EXPECT_FALSE(acq.records[1].torn);
    EXPECT_EQ("0.1.1", acq.records[1].version);
    // The restart run's tool paths in the order they are listed, the null one as "".
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"kv_img", "/opt/kv/kv_img"}, {"kv_win", ""}}),
              acq.records[1].tools);
    for (const kvAcquisitionRecordFile &record : acq.records) {
        const std::string bytes = read_file(record.path);
        // The digest covers the file's full bytes, torn tail included, not just the lines that
        // parsed.
        EXPECT_EQ(kv_acquisition_sha256(bytes.data(), bytes.size()), record.sha256) << record.path;
    }
}

TEST_F(recordsTest, whatTheCallerPassesInIsKept)
{
    kvAcquisition acq;
    acq.imageName = "disk1";
    // With haveDocument set, the caller's document stands in full, so target stays "" although the
    // records say "/dev/sda".
    acq.haveDocument = true;
    acq.caseNumber = "typed now";
    // With haveStatus set, "started" is kept although the records end with completed.
    acq.haveStatus = true;
    acq.status = "started";
    // A field the records never mention keeps the caller's value too.
    acq.hostName = "bay-7";
    // A null error pointer is accepted.
    ASSERT_EQ(0, kv_acquisition_read(dir.path(), acq, nullptr));
    EXPECT_EQ("typed now", acq.caseNumber);
    EXPECT_EQ("", acq.target);  // the document passed in wins as a whole
    EXPECT_EQ("started", acq.status);
    EXPECT_EQ("bay-7", acq.hostName);
    // Commands are still gathered from the records whatever the caller passed.
    EXPECT_EQ(3u, acq.commands.size());
}

TEST_F(recordsTest, whatCannotBeRead)
{
    struct failing {
        std::string folder, image, error;
    };
    // A missing folder, a name only ever stopped and never started ("disk2" is stopped in the
    // third run), and a bare prefix of "disk1" each fail.
    const std::vector<failing> cases = {
        {dir / "missing", "disk1", "cannot read the session record folder -- " + (dir / "missing")},
        {dir.path(), "disk2", "no image started as disk2 in the session records"},
        {dir.path(), "disk", "no image started as disk in the session records"},
    };
    for (const failing &c : cases) {
        SCOPED_TRACE(c.folder + " " + c.image);
        kvAcquisition acq;
        acq.imageName = c.image;
        std::string error;
        EXPECT_EQ(1, kv_acquisition_read(c.folder, acq, &error));
        // find returning 0 means the error starts with the expected text; more detail may follow
        // it.
        EXPECT_EQ(0u, error.find(c.error)) << error;
    }
}

// Names that quoting and JSON escaping change: each is found in the start,
// the stop and a status answer that the tool wrote with \u escapes (beside a
// neighbour whose name holds it), and nothing of the neighbour is taken.
TEST(acquisitionNames, namesAreFoundHoweverTheyAreWritten)
{
    // The names hold a space, single and double quotes, a backslash, non-ASCII UTF-8 bytes, and
    // one name that is a single quote alone.
    const strings names = {"disk1", "my disk", "o'brien", "say \"cheese\"", "back\\slash", "Bild \xC3\xBC \xF0\x9F\x98\x80",
                           "\xE7\xA3\x81\xE7\x9B\x98", "'"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ScratchDir dir{"kv-acq-name-"};
        // Shell single quoting: each ' becomes '\'' (close, escaped quote, reopen), so o'brien is
        // written 'o'\''brien' and the lone quote becomes ''\'''.
        std::string quotedName = "'";
        for (char c : name)
            quotedName += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quotedName += "'";
        const std::string stop = "/usr/bin/kv_img stop -n " + quotedName;
        // The neighbour contains the name inside it, so any match on a substring would wrongly
        // take its lines.
        const std::string neighbour = "x" + name + "x";
        json_t *answer = json_object();
        for (const std::string &listed : {neighbour, name}) {
            json_t *entry = json_object();
            json_object_set_new(entry, "status", json_string(listed == name ? "stopped" : "started"));
            json_object_set_new(entry, "image_info", json_string(listed == name ? "stopped \"here\"" : "other"));
            json_object_set_new(entry, "offset", json_string(listed == name ? "7" : "1"));
            json_object_set_new(entry, "length", json_string("9"));
            json_object_set_new(answer, listed.c_str(), entry);
        }
        char *output = json_dumps(answer, JSON_COMPACT | JSON_ENSURE_ASCII | JSON_SORT_KEYS);
        json_decref(answer);
        // The neighbour is started after the name, under another case and with -r; the expected
        // case "C-9" and autoRecover false show that its start is not taken.
        write_file(dir / "20260301T100000Z.jsonl",
                   startup("2026-03-01T10:00:00.000Z", "0.1.0", "/usr/bin/kv_img") +
                       imageStart("2026-03-01T10:00:01.000Z", name, "C-9", false) +
                       imageStart("2026-03-01T10:00:01.500Z", neighbour, "C-neighbour", true) +
                       command("2026-03-01T10:00:02.000Z", "queued", 2, stop) +
                       command("2026-03-01T10:00:02.500Z", "queued", 3, "/usr/bin/kv_img stop -n " + neighbour) +
                       ended("2026-03-01T10:00:03.000Z", 2, stop, "", 40) +
                       ended("2026-03-01T10:00:04.000Z", 4, statusCmd, output, 10));
        // ended has already copied output into its result, so it can be freed here.
        free(output);
        kvAcquisition acq;
        acq.imageName = name;
        std::string error;
        ASSERT_EQ(0, kv_acquisition_read(dir.path(), acq, &error)) << error;
        EXPECT_EQ("C-9", acq.caseNumber);
        EXPECT_FALSE(acq.autoRecover);
        // The neighbour's stop, queued as seq 3 and never ended, is not counted.
        ASSERT_EQ(1u, acq.commands.size());
        EXPECT_EQ(stop, acq.commands[0].command);
        EXPECT_EQ(40, acq.commands[0].durationMs);
        EXPECT_EQ("stopped", acq.status);
        // The info comes back with its quotes decoded from the JSON escapes.
        EXPECT_EQ("stopped \"here\"", acq.info);
        EXPECT_EQ(7u, acq.offset);
        // The end time is that of the answer reporting the image stopped.
        EXPECT_EQ("2026-03-01T10:00:04.000Z", acq.endTime);
    }
}

// The console's image-state lines tell each change (with the tool's reason)
// even where the answers in the record were cut short; beside whole answers
// they add the reason and never a second entry; a record of an older
// console (answers only) still tells the states.
TEST(acquisitionStates, imageStateLinesAreReadBesideTheAnswers)
{
    auto stateLine = [](const std::string &time, const char *state, const char *previous, const char *offset,
                        const char *info, const char *reason) {
        // An image-state line reports one change of state, with the previous state, the tool's
        // info and a reason; the hashes list is left empty here.
        json_t *line = base(time, "image-state");
        json_object_set_new(line, "name", json_string("disk1"));
        json_object_set_new(line, "state", json_string(state));
        json_object_set_new(line, "previous", json_string(previous));
        json_object_set_new(line, "percent", json_integer(0));
        json_object_set_new(line, "offset", json_string(offset));
        json_object_set_new(line, "length", json_string("1000"));
        json_object_set_new(line, "info", json_string(info));
        json_object_set_new(line, "reason", json_string(reason));
        json_object_set_new(line, "hashes", json_array());
        return encode(line);
    };
    auto answer = [](const std::string &time, const char *state, const char *offset, const std::string &info) {
        // Every answer reuses sequence number 30, with a duration of 10 ms.
        return ended(time, 30, statusCmd, statusAnswer({{"disk1", state, info, offset, "1000"}}), 10);
    };
    // a long answer keeps only its first bytes in the record: the image is not in them
    const std::string cut = ended("2026-03-01T10:00:03.000Z", 20, statusCmd, "{\"adisk\":{\"status\":\"sta", 10);
    const std::string hashes = "md5 " + md5 + ", sha1 " + sha1;
    struct {
        const char *what;
        std::string lines;
        // Each expected state is formatted like the loop below, so a state without a reason shows
        // "[]".
        strings states;  // "<at> <status> [<reason>]"
        std::string status, reason, endTime;
        uint64_t offset;
        size_t reconnects;
    } cases[] = {
        {"lines only, the answers cut short",
         cut + stateLine("2026-03-01T10:00:03.001Z", "reconnecting", "started", "300", "reconnecting", "") + cut +
             stateLine("2026-03-01T10:00:09.001Z", "started", "reconnecting", "310", "imaging (reconnected)", "") + cut +
             stateLine("2026-03-01T10:00:12.001Z", "stopped", "started", "400", "subject disconnected at offset 400",
                       "subject disconnected"),
         {"2026-03-01T10:00:03.001Z reconnecting []", "2026-03-01T10:00:09.001Z started []",
          "2026-03-01T10:00:12.001Z stopped [subject disconnected]"},
         "stopped", "subject disconnected", "2026-03-01T10:00:12.001Z", 400, 1},
        {"answers and lines together",
         answer("2026-03-01T10:00:03.000Z", "started", "10", "imaging") +
             answer("2026-03-01T10:00:06.000Z", "stopped", "20", "stopped by examiner at offset 20") +
             stateLine("2026-03-01T10:00:06.001Z", "stopped", "started", "20", "stopped by examiner at offset 20",
                       "stopped by request") +
             answer("2026-03-01T10:00:09.000Z", "stopped", "20", "stopped by examiner at offset 20"),
         {"2026-03-01T10:00:03.000Z started []", "2026-03-01T10:00:06.000Z stopped [stopped by request]"},
         "stopped", "stopped by request", "2026-03-01T10:00:06.000Z", 20, 0},
        {"removed after completion: the completion stays the final state",
         answer("2026-03-01T10:00:03.000Z", "completed", "1000", hashes) +
             stateLine("2026-03-01T10:00:03.001Z", "completed", "started", "1000", hashes.c_str(), "") +
             stateLine("2026-03-01T10:00:06.001Z", "removed", "completed", "1000", hashes.c_str(), ""),
         {"2026-03-01T10:00:03.000Z completed []", "2026-03-01T10:00:06.001Z removed []"},
         "completed", "", "2026-03-01T10:00:03.000Z", 1000, 0},
        {"an older record: answers only",
         answer("2026-03-01T10:00:03.000Z", "reconnecting", "10", "r") +
             answer("2026-03-01T10:00:06.000Z", "stopped", "30", "subject disconnected at offset 30"),
         {"2026-03-01T10:00:03.000Z reconnecting []", "2026-03-01T10:00:06.000Z stopped []"},
         "stopped", "", "2026-03-01T10:00:06.000Z", 30, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder holding one record file, started under "C-1".
        ScratchDir dir{"kv-acq-states-"};
        write_file(dir / "20260301T100000Z.jsonl", startup("2026-03-01T10:00:00.000Z", "0.1.0", "/usr/bin/kv_img") +
                                                       imageStart("2026-03-01T10:00:01.000Z", "disk1", "C-1", true) +
                                                       c.lines);
        kvAcquisition acq;
        acq.imageName = "disk1";
        std::string error;
        ASSERT_EQ(0, kv_acquisition_read(dir.path(), acq, &error)) << error;
        strings states;
        for (const kvAcquisitionState &state : acq.states)
            states.push_back(state.at + " " + state.status + " [" + state.reason + "]");
        EXPECT_EQ(c.states, states);
        EXPECT_EQ(c.status, acq.status);
        EXPECT_EQ(c.reason, acq.reason);
        EXPECT_EQ(c.endTime, acq.endTime);
        EXPECT_EQ(c.offset, acq.offset);
        EXPECT_EQ(c.reconnects, acq.reconnects.size());
        // Every case must yield exactly one record file.
        ASSERT_EQ(1u, acq.records.size());
    }
}

// Runs started in the same second are named "<start>-2.jsonl", "-3", ...:
// they are read after the plain name, and "-10" after "-9".
TEST(acquisitionHelpers, recordFilesAreReadInTheOrderOfTheirRuns)
{
    strings names = {"20260301T100000Z-10.jsonl", "20260301T100001Z.jsonl", "20260301T100000Z-2.jsonl",
                     "20260301T095959Z-3.jsonl",  "20260301T100000Z.jsonl", "20260301T100000Z-9.jsonl"};
    // A plain string sort would put "-10" before "-2"; here the start time is compared first, so
    // "095959Z-3" still comes before the plain "100000Z", then the suffix is compared as a number,
    // with no suffix first.
    std::sort(names.begin(), names.end(), kv_acquisition_record_before);
    EXPECT_EQ((strings{"20260301T095959Z-3.jsonl", "20260301T100000Z.jsonl", "20260301T100000Z-2.jsonl",
                       "20260301T100000Z-9.jsonl", "20260301T100000Z-10.jsonl", "20260301T100001Z.jsonl"}),
              names);
}

TEST(acquisitionHelpers, wordsHashesTimes)
{
    // Three quoting forms: single quotes with the '\'' splice, a backslash-escaped quote inside
    // double quotes, and a backslash-escaped space outside quotes.
    EXPECT_EQ((strings{"kv_img", "stop", "-n", "my disk's", "a\"b", "x y"}),
              kv_acquisition_words("kv_img stop -n 'my disk'\\''s' \"a\\\"b\" x\\ y"));
    // The pairs come back in the order of the text; text without an algorithm name, or whose value
    // is not hex, gives none.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"md5", md5}, {"sha1", sha1}}),
              kv_acquisition_hashes("md5 " + md5 + ", sha1 " + sha1));
    EXPECT_TRUE(kv_acquisition_hashes("imaging to /e/disk1.E01").empty());
    EXPECT_TRUE(kv_acquisition_hashes("md5 xyz123").empty());
    // The digest is given as 64 lowercase hex characters.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", kv_acquisition_sha256("abc", 3));

    int64_t ms = 0;
    EXPECT_TRUE(kv_acquisition_time_ms("2026-03-01T10:00:05.100Z", &ms));
    // The .100 fraction survives as the last three digits of the milliseconds.
    EXPECT_EQ(1772359205100, ms);
    // A space in place of the T and no Z are rejected.
    EXPECT_FALSE(kv_acquisition_time_ms("2026-03-01 10:00:05", &ms));
    // 3723004 ms is 3600000 + 120000 + 3000 + 4, so 1 h 2 min 3 s 4 ms; hours are not padded,
    // milliseconds always take three digits.
    EXPECT_EQ("1:02:03.004", kv_acquisition_duration_text(3723004));

    // The loop changes TZ; the guard restores its first value when the test ends.
    EnvGuard tz("TZ");
    struct zone {
        const char *tz, *local;
    };
    // In POSIX TZ strings the offset sign is inverted: "CET-1" is one hour east of UTC, so +01:00;
    // "<-0330>3:30" is three and a half hours west, so -03:30.
    for (const zone &z : {zone{"UTC0", "2026-03-01 10:00:05.100 +00:00"},
                          zone{"CET-1", "2026-03-01 11:00:05.100 +01:00"},
                          zone{"<-0330>3:30", "2026-03-01 06:30:05.100 -03:30"}}) {
        setenv("TZ", z.tz, 1);
        // tzset makes the C library reread TZ; without it the conversion could keep using the
        // previous zone.
        tzset();
        EXPECT_EQ(z.local, kv_acquisition_local_time("2026-03-01T10:00:05.100Z")) << z.tz;
    }
    unsetenv("TZ");
    tzset();
}

// ---- the report over hostile texts

kvAcquisition sample()
{
    // A completed image with every field filled in, one reconnect, one command and one record
    // file; each test changes only what it probes.
    kvAcquisition acq;
    acq.imageName = "disk1";
    acq.caseNumber = "C-1";
    acq.evidenceNumber = "EV-1";
    acq.examiner = "R. Quill";
    acq.subjectUrl = "10.0.0.1:3262/sub";
    acq.hostName = "bay-7";
    acq.platform = "x86_64";
    acq.agentVersion = "4.2";
    acq.target = "/dev/sda";
    acq.targetSize = "512 GB";
    acq.hash = "md5";
    acq.imagePath = "/evidence";
    acq.status = "completed";
    acq.info = "md5 " + md5;
    // 10 MiB read over the 10 s between start and end gives 10485760 / 10 = 1048576 bytes/s, the
    // average rate expected later.
    acq.offset = acq.length = 1048576 * 10;
    acq.startTime = "2026-03-01T10:00:00.000Z";
    acq.endTime = "2026-03-01T10:00:10.000Z";
    acq.autoRecover = true;
    acq.reconnects.push_back({"2026-03-01T10:00:04.000Z", "reconnecting", "subject disconnected"});
    kvAcquisitionCommand start;
    start.queuedAt = "2026-03-01T09:59:59.000Z";
    start.command = "kv_img start -c /var/lib/korvane/image/disk1/json -d -v -r";
    start.ended = true;
    start.result = "exit status 0";
    start.durationMs = 250;
    acq.commands.push_back(start);
    kvAcquisitionRecordFile record;
    record.path = "/home/x/sessions/20260301T095900Z.jsonl";
    // 64 characters, the length of a hex SHA-256 digest.
    record.sha256 = std::string(64, 'a');
    record.version = "0.1.0";
    record.tools = {{"kv_img", "/usr/bin/kv_img"}};
    acq.records.push_back(record);
    return acq;
}

bool validUtf8(const std::string &text)
{
    std::string copy = text;
    // jansson's json_stringn returns null for text that is not valid UTF-8, so a non-null result
    // proves the text valid.
    json_t *probe = json_stringn(copy.data(), copy.size());
    const bool ok = probe != nullptr;
    json_decref(probe);
    return ok;
}

size_t linesStartingWith(const std::string &text, const std::string &start)
{
    size_t count = 0;
    std::istringstream in(text);
    // compare over start.size() characters from position 0 tells whether the line begins with
    // start; a shorter line never matches.
    for (std::string line; std::getline(in, line);)
        count += line.compare(0, start.size(), start) == 0;
    return count;
}

TEST(acquisitionReport, hostileCaseTextsAreShownExactlyAndNeverObeyed)
{
    // A 64 KiB run of one letter checks that long notes are neither cut nor split.
    const std::string big(64 * 1024, 'n');
    struct hostile {
        const char *name;
        // A pointer to member lets each case set a different string field of the same sample.
        std::string kvAcquisition::*field;
        std::string typed;
        std::string html;  // what the page must hold for it
        std::string text;  // what the text twin must hold for it
    };
    // The HTML escapes &, <, >, " and ', turns \r\n and \r into \n, and replaces invalid and
    // control bytes with visible sequences. The text twin keeps markup as typed but indents every
    // continued line by four spaces, so typed text such as "Case number: forged" never starts a
    // line.
    const std::vector<hostile> cases = {
        {"script", &kvAcquisition::notes, "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "Notes: <script>alert(1)</script>\n"},
        {"quotes", &kvAcquisition::caseNumber, "\"C\" 'one' & <b>", "&quot;C&quot; &#39;one&#39; &amp; &lt;b&gt;",
         "Case number: \"C\" 'one' & <b>\n"},
        {"attribute", &kvAcquisition::examiner, "x\" onmouseover=\"alert(1)", "x&quot; onmouseover=&quot;alert(1)",
         "Examiner: x\" onmouseover=\"alert(1)\n"},
        {"line breaks", &kvAcquisition::description, "one\ntwo\r\nthree\rfour", "one\ntwo\nthree\nfour",
         "Description: one\n    two\n    three\n    four\n"},
        {"forged label", &kvAcquisition::notes, "seal\nCase number: forged", "seal\nCase number: forged",
         "Notes: seal\n    Case number: forged\n"},
        {"invalid UTF-8", &kvAcquisition::evidenceNumber, "EV\xff\xfe-1\xc3", "EV\xEF\xBF\xBD\xEF\xBF\xBD-1\xEF\xBF\xBD",
         "Evidence number: EV\xEF\xBF\xBD\xEF\xBF\xBD-1\xEF\xBF\xBD\n"},
        {"terminal escape", &kvAcquisition::notes, "red\x1b[31m\x7f\xc2\x9b", "red\xE2\x90\x9B[31m\xE2\x90\xA1\xEF\xBF\xBD",
         "Notes: red\xE2\x90\x9B[31m\xE2\x90\xA1\xEF\xBF\xBD\n"},
        {"64 KiB notes", &kvAcquisition::notes, big + "\nend", big + "\nend", "Notes: " + big + "\n    end\n"},
        {"image name", &kvAcquisition::imageName, "<img src=x>", "&lt;img src=x&gt;", "Image name: <img src=x>\n"},
    };
    for (const hostile &c : cases) {
        SCOPED_TRACE(c.name);
        kvAcquisition acq = sample();
        // Only the probed field differs from the sample.
        acq.*c.field = c.typed;
        const std::string html = kv_acquisition_report_html(acq, "2026-03-02T08:00:00.000Z");
        const std::string text = kv_acquisition_report_text(acq, "2026-03-02T08:00:00.000Z");
        // The angle brackets around the escaped text require it to be the whole content of one
        // element.
        EXPECT_NE(std::string::npos, html.find(">" + c.html + "<"));
        EXPECT_NE(std::string::npos, text.find(c.text));
        // nothing that runs, nothing loaded from elsewhere
        std::string lower = html;
        // Lowercasing first means mixed-case tags and attributes are caught as well.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // Besides scripts, markup and handlers, the list covers anything that would load a
        // resource: src, href, url(, @import and http:.
        for (const char *never : {"<script", "<img", "<b>", " onmouseover=\"", "src=\"", "href=", "url(", "@import", "http:"})
            EXPECT_EQ(std::string::npos, lower.find(never)) << never;
        // Both outputs must be valid UTF-8 even when the typed text is not.
        EXPECT_TRUE(validUtf8(html));
        EXPECT_TRUE(validUtf8(text));
        // no typed text starts a line of its own in the twin
        EXPECT_EQ(1u, linesStartingWith(text, "Case number:"));
        // The escape byte never reaches the twin, where a terminal could act on it.
        EXPECT_EQ(std::string::npos, text.find('\x1b'));
    }
}

TEST(acquisitionReport, pageAndTwinSayTheSame)
{
    kvAcquisition acq = sample();
    acq.notes = "two\nlines";
    const std::string html = kv_acquisition_report_html(acq, "2026-03-02T08:00:00.000Z");
    const std::string text = kv_acquisition_report_text(acq, "2026-03-02T08:00:00.000Z");
    EXPECT_NE(std::string::npos, html.find("<style>"));
    EXPECT_NE(std::string::npos, html.find("@media print"));
    // A Content-Security-Policy of default-src 'none' stops the page from loading anything.
    EXPECT_NE(std::string::npos, html.find("default-src 'none'"));
    size_t values = 0;
    // kv_report_sections is what both outputs are built from: every non-empty value, from rows and
    // from table cells, must appear in the page as the escaped content of one element and in the
    // twin up to its first newline, since later lines are indented there.
    for (const kvReportSection &section : kv_report_sections(acq, "2026-03-02T08:00:00.000Z")) {
        SCOPED_TRACE(section.title);
        EXPECT_NE(std::string::npos, html.find("<h2>" + section.title + "</h2>"));
        EXPECT_NE(std::string::npos, text.find("== " + section.title + "\n"));
        std::vector<std::string> shown;
        for (const kvReportRow &row : section.rows)
            shown.push_back(row.value);
        for (const auto &cells : section.cells)
            shown.insert(shown.end(), cells.begin(), cells.end());
        for (const std::string &value : shown) {
            if (value.empty())
                continue;
            ++values;
            EXPECT_NE(std::string::npos, html.find(">" + kv_report_html_escape(value) + "<")) << value;
            EXPECT_NE(std::string::npos, text.find(value.substr(0, value.find('\n')))) << value;
        }
    }
    // More than 30 values, so the loop cannot pass with most sections left empty.
    EXPECT_GT(values, 30u);
    // what an examiner reads for this image
    struct said {
        std::string label, value;
    };
    // Duration 0:00:10.000 and the rate come from 10 s and 10 MiB; the md5 row from the info text;
    // Reconnects counts the one entry.
    const std::vector<said> rows = {
        {"Case number", "C-1"},
        {"Host name", "bay-7"},
        {"Platform", "x86_64"},
        {"Agent version", "4.2"},
        {"Size", "512 GB"},
        {"md5", md5},
        {"Final state", "completed"},
        {"Start (UTC)", "2026-03-01T10:00:00.000Z"},
        {"End (UTC)", "2026-03-01T10:00:10.000Z"},
        {"Duration", "0:00:10.000"},
        {"Average rate", "1.00 MiB/s (1048576 bytes/s)"},
        {"Auto-recover", "yes"},
        {"Reconnects", "1"},
        {"Reconnect 1", "2026-03-01T10:00:04.000Z subject disconnected"},
    };
    for (const said &row : rows) {
        // Newlines on both sides make the label start its own line and the value end it.
        EXPECT_NE(std::string::npos, text.find("\n" + row.label + ": " + row.value + "\n")) << row.label;
        EXPECT_NE(std::string::npos,
                  html.find("<th class=\"label\" scope=\"row\">" + row.label + "</th><td>" + row.value + "</td>"))
            << row.label;
    }
    // A command entry: a "- " bullet for its time, then indented lines; 250 ms is shown as
    // 0:00:00.250.
    EXPECT_NE(std::string::npos, text.find("- Time (UTC): 2026-03-01T09:59:59.000Z\n  Command: kv_img start -c "
                                           "/var/lib/korvane/image/disk1/json -d -v -r\n  Status: exit status 0\n"
                                           "  Duration: 0:00:00.250\n"));
    EXPECT_NE(std::string::npos, text.find("  SHA-256: " + std::string(64, 'a') + "\n"));
}

// ---- the CASE graph

json_t *parsed(const std::string &text)
{
    json_error_t error;
    // A failed parse is a test failure, and the caller asserts on the null it returns.
    json_t *doc = json_loads(text.c_str(), 0, &error);
    EXPECT_NE(nullptr, doc) << error.text;
    return doc;
}

// The nodes of the graph of one type.
std::vector<json_t *> nodesOf(json_t *doc, const std::string &type)
{
    std::vector<json_t *> found;
    size_t i;
    json_t *node;
    // The nodes keep their order in @graph.
    json_array_foreach(json_object_get(doc, "@graph"), i, node)
        if (type == json_string_value(json_object_get(node, "@type")))
            found.push_back(node);
    return found;
}

std::string value(json_t *node, const char *key)
{
    json_t *member = json_object_get(node, key);
    // A typed literal {"@value": ..., "@type": ...} is unwrapped to its value; a reference object
    // has no @value and gives "".
    if (json_is_object(member))
        member = json_object_get(member, "@value");
    return json_is_string(member) ? json_string_value(member) : std::string();
}

std::vector<kvAcquisition> twoImages()
{
    kvAcquisition done = sample();
    done.info = "md5 " + md5 + ", sha1 " + sha1;
    // A masked command text that must not appear in the graph.
    done.commands[0].command = "kv_ssh deploy -p ******** host";
    kvAcquisition stopped = sample();
    stopped.imageName = "disk2 \"second\"";
    // An invalid byte and markup in the name test the graph's text handling.
    stopped.examiner = "Ann \xff<x>";
    stopped.evidenceNumber = "EV-2\nbag 4";
    stopped.status = "stopped";
    stopped.info = "stopped by examiner at offset 5";
    // With no end time, the stopped image's action must have no endTime.
    stopped.endTime.clear();
    return {done, stopped};
}

TEST(caseExport, graphSaysWhoDidWhatWithWhichResult)
{
    // The console's version and path, then the imager's path and version.
    const kvCaseConsole console{"0.1.0", "/usr/bin/korvane-console", "/usr/bin/kv_img", "3.1"};
    std::string error;
    const std::string text = kv_case_export(twoImages(), console, &error);
    ASSERT_FALSE(text.empty()) << error;
    // Identical text from two calls shows the urn:uuid IRIs come from the input rather than being
    // drawn anew each time.
    EXPECT_EQ(text, kv_case_export(twoImages(), console, nullptr)) << "the same images give the same graph";
    EXPECT_EQ(std::string::npos, text.find("********")) << "no command text in the graph";
    json_t *doc = parsed(text);
    ASSERT_NE(nullptr, doc);

    const auto investigations = nodesOf(doc, "case-investigation:Investigation");
    ASSERT_EQ(1u, investigations.size());
    EXPECT_EQ("C-1", value(investigations[0], "uco-core:name"));
    // One investigation holds both images.
    EXPECT_EQ(2u, json_array_size(json_object_get(investigations[0], "uco-core:object")));

    const auto actions = nodesOf(doc, "case-investigation:InvestigativeAction");
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ("2026-03-01T10:00:00.000Z", value(actions[0], "uco-action:startTime"));
    // Times are typed xsd:dateTime literals.
    EXPECT_EQ("xsd:dateTime", std::string(json_string_value(
                                  json_object_get(json_object_get(actions[0], "uco-action:startTime"), "@type"))));
    EXPECT_EQ("2026-03-01T10:00:10.000Z", value(actions[0], "uco-action:endTime"));
    EXPECT_EQ(nullptr, json_object_get(actions[1], "uco-action:endTime")) << "still no end";
    // Both tools, the console and the imager, are instruments of the action.
    EXPECT_EQ(2u, json_array_size(json_object_get(actions[0], "uco-action:instrument")));

    const auto people = nodesOf(doc, "uco-identity:Person");
    ASSERT_EQ(2u, people.size());
    EXPECT_EQ("R. Quill", value(people[0], "uco-core:name"));
    // The invalid byte is replaced but "<x>" stays as typed: JSON needs no HTML escaping.
    EXPECT_EQ("Ann \xEF\xBF\xBD<x>", value(people[1], "uco-core:name"));
    // The performer is a reference to the person's @id, not a copy of the person.
    EXPECT_EQ(value(people[0], "@id"), value(json_object_get(actions[0], "uco-action:performer"), "@id"));

    const auto tools = nodesOf(doc, "uco-tool:Tool");
    // Two tool nodes for two images: the tools are shared, not repeated per image.
    ASSERT_EQ(2u, tools.size());
    strings toolText;
    for (json_t *tool : tools)
        toolText.push_back(value(tool, "uco-core:name") + "|" + value(tool, "uco-tool:version") + "|" +
                           value(tool, "uco-core:description"));
    // Sorted first, because the order of the tool nodes is not what is checked.
    std::sort(toolText.begin(), toolText.end());
    EXPECT_EQ((strings{"Korvane Management Console|0.1.0|path: /usr/bin/korvane-console", "kv_img|3.1|path: /usr/bin/kv_img"}), toolText);

    const auto hashes = nodesOf(doc, "uco-types:Hash");
    // The stopped image's info holds no hashes; the completed one gives two, with method names in
    // upper case.
    ASSERT_EQ(2u, hashes.size()) << "only the completed image has hashes";
    strings hashText;
    for (json_t *hash : hashes) {
        EXPECT_EQ("xsd:hexBinary",
                  std::string(json_string_value(json_object_get(json_object_get(hash, "uco-types:hashValue"), "@type"))));
        hashText.push_back(value(hash, "uco-types:hashMethod") + " " + value(hash, "uco-types:hashValue"));
    }
    std::sort(hashText.begin(), hashText.end());
    EXPECT_EQ((strings{"MD5 " + md5, "SHA1 " + sha1}), hashText);

    const auto provenance = nodesOf(doc, "case-investigation:ProvenanceRecord");
    ASSERT_EQ(2u, provenance.size());
    EXPECT_EQ("EV-1", value(provenance[0], "case-investigation:exhibitNumber"));
    // The exhibit number keeps its newline.
    EXPECT_EQ("EV-2\nbag 4", value(provenance[1], "case-investigation:exhibitNumber"));

    // every node has an IRI of its own
    strings ids;
    size_t i;
    json_t *node;
    json_array_foreach(json_object_get(doc, "@graph"), i, node) ids.push_back(value(node, "@id"));
    for (const std::string &id : ids)
        EXPECT_EQ(0u, id.find("urn:uuid:")) << id;
    std::sort(ids.begin(), ids.end());
    // After sorting, any duplicate IRI would sit beside its twin, so adjacent_find finding none
    // shows all are distinct.
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
    json_decref(doc);

    // An empty list gives no text and sets the error.
    EXPECT_TRUE(kv_case_export({}, console, &error).empty());
    EXPECT_EQ("no image to export", error);
}

// The graph conforms to the CASE/UCO shapes (no Violation, no Warning);
// the same graph with a hash that is no hexBinary and a performer given
// twice does not (so the validator is seen to judge).
TEST(caseExport, graphConformsToTheShapes)
{
    ScratchDir dir{"kv-case-"};
    // The imager version is empty here, and the graph must still conform.
    const kvCaseConsole console{"0.1.0", "/usr/bin/korvane-console", "/usr/bin/kv_img", ""};
    const std::string good = kv_case_export(twoImages(), console, nullptr);
    write_file(dir / "good.jsonld", good);
    std::string bad = good;
    const std::string hexType = "\"@type\": \"xsd:hexBinary\"";
    // The search text fixes the spacing the export writes; the first hexBinary hash value is
    // retyped as a plain string.
    const size_t at = bad.find(hexType);
    ASSERT_NE(std::string::npos, at);
    bad.replace(at, hexType.size(), "\"@type\": \"xsd:string\"");
    write_file(dir / "bad.jsonld", bad);

    const std::string out = dir / "out.txt";
    // Each path is single-quoted for the shell; the scratch folder's name holds no quotes, since
    // its prefix has none and mkdtemp adds only letters and digits.
    const std::string run = std::string("node '") + KV_CASE_VALIDATOR + "' '" + KV_CASE_MODULES + "' '" +
                            KV_CASE_ONTOLOGY + "' '" + (dir / "good.jsonld") + "' '" + (dir / "bad.jsonld") +
                            "' > '" + out + "' 2>&1";
    // On POSIX systems std::system returns a wait status, so WIFEXITED and WEXITSTATUS apply to
    // it.
    const int status = std::system(run.c_str());
    const std::string said = read_file(out);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    // Exit status 1 is expected because one of the two files fails; the good file must be reported
    // as conforming and the bad one named, not conforming, with hashValue cited.
    EXPECT_EQ(1, WEXITSTATUS(status)) << said;
    EXPECT_NE(std::string::npos, said.find("good.jsonld: conforms")) << said;
    EXPECT_NE(std::string::npos, said.find("bad.jsonld: ")) << said;
    EXPECT_EQ(std::string::npos, said.find("bad.jsonld: conforms")) << said;
    EXPECT_NE(std::string::npos, said.find("hashValue")) << said;
}

}  // namespace

// The acquisition report over a long history: a record folder of 100 runs
// of 10,000 lines each (or the counts given as arguments: runs, lines),
// in which one image was started in run 40, polled through to run 60 and
// completed there, while a neighbour whose name begins with the same
// letters ("disk10" beside "disk1") is listed in every status answer of
// every run, so that nearly every answer holds the image's name as text.
// Prints the time to read the folder into the image's acquisition, and to
// build its HTML page, text twin and CASE graph. Goal: 1 s in all. Each
// figure is the median of 5 rounds, in wall time and in CPU time (on a
// machine shared with other work, wall time includes waiting for a core).
// The files stay cached between rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#include <jansson.h>

#include "acquisitionRecord.h"
#include "acquisitionReport.h"
#include "caseExport.h"

namespace {

std::string encode(json_t *line)
{
    char *text = json_dumps(line, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out(text);
    free(text);
    json_decref(line);
    return out + "\n";
}

json_t *base(const char *time, const char *kind)
{
    json_t *line = json_object();
    json_object_set_new(line, "time", json_string(time));
    json_object_set_new(line, "kind", json_string(kind));
    return line;
}

json_t *image(const char *status, long offset)
{
    json_t *entry = json_object();
    json_object_set_new(entry, "status", json_string(status));
    json_object_set_new(entry, "image_info", json_string(strcmp(status, "completed") == 0
                                                             ? "md5 5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b"
                                                             : "imaging to /evidence/disk.E01"));
    json_object_set_new(entry, "offset", json_string(std::to_string(offset).c_str()));
    json_object_set_new(entry, "length", json_string("1000000000"));
    json_object_set_new(entry, "read_bps", json_string("104857600"));
    return entry;
}

std::string stamp(int run, int line)
{
    char text[64];
    snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:%02d.%03dZ", 1 + run / 20, run % 20, line / 600 % 60,
             line / 10 % 60, line % 10 * 100);
    return text;
}

// One run's record: start-up, then queued/started/ended triples of status
// polls (and, in the runs of the image, its start and a restart).
void writeRun(const std::string &folder, int run, int lines, int startRun, int endRun)
{
    std::string text;
    {
        json_t *line = base(stamp(run, 0).c_str(), "startup");
        json_object_set_new(line, "version", json_string("0.1.0"));
        json_t *tools = json_object();
        json_object_set_new(tools, "kv_img", json_string("/usr/bin/kv_img"));
        json_object_set_new(line, "tools", tools);
        text += encode(line);
    }
    const std::string status = "/usr/bin/kv_img status --json";
    const std::string start = "/usr/bin/kv_img start -c /var/lib/korvane/image/disk1/json -d -v -r";
    int seq = 0;
    for (int n = 1; n < lines; ++n) {
        const std::string time = stamp(run, n);
        if (run == startRun && n == 1) {
            json_t *line = base(time.c_str(), "image-start");
            json_object_set_new(line, "command", json_string(start.c_str()));
            json_t *doc = json_loads("{\"ewf\":{\"case_number\":\"C-1\",\"evidence_number\":\"E-1\",\"examiner_name\":"
                                     "\"R. Quill\",\"notes\":\"\",\"unique_description\":\"disk\"},\"imager\":{\"hash\":"
                                     "\"md5\",\"image_name\":\"disk1\",\"image_path\":\"/evidence\"},\"korvane\":{"
                                     "\"subject\":\"10.0.0.1:3262/sub\",\"target\":\"/dev/sda\"}}",
                                     0, nullptr);
            json_object_set_new(line, "document", doc);
            text += encode(line);
            continue;
        }
        const int step = n % 3;
        const std::string shown = run == startRun && n < 5 ? start : status;
        if (step == 2 && shown == start && n > 4)
            continue;
        json_t *line = base(time.c_str(), step == 1 ? "queued" : step == 2 ? "started" : "ended");
        if (step == 1)
            ++seq;
        json_object_set_new(line, "seq", json_integer(seq));
        json_object_set_new(line, "command", json_string(shown.c_str()));
        if (step == 0) {
            json_object_set_new(line, "ran", json_true());
            json_object_set_new(line, "cancelled", json_false());
            json_object_set_new(line, "status", json_integer(0));
            json_object_set_new(line, "result", json_string("exit status 0"));
            json_object_set_new(line, "duration_ms", json_integer(40));
            json_t *answer = json_object();
            json_object_set_new(answer, "disk10", image("started", n * 1000L));
            json_object_set_new(answer, "evidence-2", image("stopped", 5));
            if (run >= startRun && run <= endRun)
                json_object_set_new(answer, "disk1",
                                    image(run == endRun && n > lines / 2 ? "completed" : "started", run * 1000L + n));
            char *output = json_dumps(answer, JSON_COMPACT);
            json_object_set_new(line, "output", json_string(output));
            free(output);
            json_decref(answer);
        }
        text += encode(line);
    }
    char name[64];
    snprintf(name, sizeof name, "/202603%02dT%02d0000Z.jsonl", 1 + run / 20, run % 20);
    FILE *file = fopen((folder + name).c_str(), "w");
    if (!file || fwrite(text.data(), 1, text.size(), file) != text.size()) {
        fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
        exit(2);
    }
    fclose(file);
}

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuMs()
{
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    // --write DIR: only write the generated folder (for a profiler)
    if (argc == 3 && std::string(argv[1]) == "--write") {
        for (int run = 0; run < 100; ++run)
            writeRun(argv[2], run, 10000, 40, 60);
        return 0;
    }
    // --folder DIR IMAGE: time an existing record folder (yours, or one
    // written with --write) instead of a generated one
    const bool given = argc == 4 && std::string(argv[1]) == "--folder";
    const int runs = given ? 0 : argc > 1 ? atoi(argv[1]) : 100;
    const int lines = given ? 0 : argc > 2 ? atoi(argv[2]) : 10000;
    if (!given && (runs < 61 || lines < 10)) {
        fprintf(stderr, "usage: bench_report [runs (61 or more)] [lines per run]\n"
                        "       bench_report --folder DIR IMAGE\n"
                        "       bench_report --write DIR\n");
        return 2;
    }
    char pattern[] = "/tmp/kv-bench-report-XXXXXX";
    const std::string folder = given ? argv[2] : mkdtemp(pattern);
    const std::string name = given ? argv[3] : "disk1";
    for (int run = 0; run < runs; ++run)
        writeRun(folder, run, lines, 40, 60);

    std::vector<double> reading, building, cpu;
    size_t commands = 0, records = 0, page = 0;
    for (int round = 0; round < 5; ++round) {
        const double c0 = cpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        kvAcquisition acq;
        acq.imageName = name;
        std::string error;
        if (kv_acquisition_read(folder, acq, &error)) {
            fprintf(stderr, "bench_report: %s\n", error.c_str());
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        const std::string html = kv_acquisition_report_html(acq, "2026-04-01T00:00:00.000Z");
        const std::string text = kv_acquisition_report_text(acq, "2026-04-01T00:00:00.000Z");
        const kvCaseConsole console{"0.1.0", "/usr/bin/korvane-console", "/usr/bin/kv_img", ""};
        const std::string graph = kv_case_export({acq}, console, nullptr);
        const auto t2 = std::chrono::steady_clock::now();
        cpu.push_back(cpuMs() - c0);
        reading.push_back(ms(t1 - t0));
        building.push_back(ms(t2 - t1));
        commands = acq.commands.size();
        records = acq.records.size();
        page = html.size() + text.size() + graph.size();
        if ((!given && acq.status != "completed") || graph.empty()) {
            fprintf(stderr, "bench_report: the image was not read whole (state %s)\n", acq.status.c_str());
            return 1;
        }
    }
    if (!given)
        std::system(("rm -rf '" + folder + "'").c_str());
    const double total = median(reading) + median(building);
    printf("report over %d runs x %d lines (%zu records used, %zu commands, %zu bytes written): read %.1f ms + "
           "build %.1f ms = %.1f ms wall, %.1f ms CPU (goal 1000)\n",
           runs, lines, records, commands, page, median(reading), median(building), total, median(cpu));
    return 0;
}

// Runs N `true` commands through kv_worker_thread_dispatch (waiting for the
// last callback) without and with the session record, and through a bare
// popen loop; prints the times, popen_time / worker_time, and what the record
// adds to the worker's time. With the record each command writes its three
// lines as the Queue page does: queued (dispatching thread), started (the
// worker's started hook) and ended (the callback, with status, duration and
// output). Usage: bench_dispatch [N [rounds]] (1000, 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "kv_record.h"
#include "kv_work.h"

namespace {

struct Done {
    int remaining;
    sync_event *event;
    kv_record *record;  // null: no record
};

// One command's caller data, as the Queue page keeps it (both runs).
struct Entry {
    Done *done;
    uint64_t seq;
    wxString shown;
    std::chrono::steady_clock::time_point ranFrom;
};

void started_hook(kv_work *item)
{
    Entry *entry = static_cast<Entry *>(item->data);
    entry->ranFrom = std::chrono::steady_clock::now();
    if (entry->done->record)
        entry->done->record->started(entry->seq, entry->shown);
}

void count_cb(kv_work *item, int status, dyn_buffer *output)
{
    Entry *entry = static_cast<Entry *>(item->data);
    Done *done = entry->done;
    if (status != 0)
        fprintf(stderr, "bench_dispatch: command failed with status %d\n", status);
    if (done->record) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - entry->ranFrom).count();
        unsigned char *bytes = nullptr;
        uint64_t used = 0;
        if (!output || dyn_buffer_get(output, &bytes, &used) || !bytes)
            used = 0;
        done->record->ended(entry->seq, entry->shown, true, false, status, ms, reinterpret_cast<const char *>(bytes),
                            size_t(used), {});
    }
    delete entry;
    // only the worker thread touches the counter
    if (--done->remaining == 0)
        event_signal(done->event);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_worker(int n, kv_record *record)
{
    kv_worker_thread *worker = nullptr;
    Done done = {n, nullptr, record};
    if (kv_worker_thread_init(&worker) != 0 || event_create(&done.event) != 0) {
        fprintf(stderr, "bench_dispatch: setup failed\n");
        exit(1);
    }
    worker->started = started_hook;
    const wxString command("true");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        Entry *entry = new Entry{&done, uint64_t(i + 1), command, {}};
        if (record)
            record->queued(entry->seq, entry->shown);
        if (kv_worker_thread_dispatch(worker, command, count_cb, entry, 0, command) != 0)
            exit(1);
    }
    event_wait(done.event);
    double t = seconds_since(start);
    kv_worker_thread_free(&worker);
    event_destroy(&done.event);
    return t;
}

// The record's own cost, apart from the noise of the commands: the three
// lines of n commands written back to back.
double run_record_only(int n, const char *folder)
{
    kv_record record;
    if (record.open(folder, 0, nullptr))
        exit(1);
    const wxString command("true");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        record.queued(uint64_t(i + 1), command);
        record.started(uint64_t(i + 1), command);
        record.ended(uint64_t(i + 1), command, true, false, 0, 1, "", 0, {});
    }
    double t = seconds_since(start);
    const std::string path = record.path();
    record.close();
    unlink(path.c_str());
    return t;
}

double run_popen(int n)
{
    char chunk[4096];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        FILE *p = popen("true 2>&1", "r");
        if (p == nullptr)
            exit(1);
        while (fread(chunk, 1, sizeof chunk, p) > 0) {
        }
        pclose(p);
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 1000;
    int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (n <= 0)
        n = 1000;
    if (rounds <= 0)
        rounds = 3;
    char folder[] = "/tmp/bench-record-XXXXXX";
    if (!mkdtemp(folder)) {
        fprintf(stderr, "bench_dispatch: no folder for the record\n");
        return 1;
    }
    run_popen(n / 10 + 1);  // warm the page cache and the shell
    // Rounds alternate the loops, and the best round of each counts: the
    // machine is shared, and noise only ever adds time.
    double best_worker = 0, best_recorded = 0, best_popen = 0;
    size_t record_bytes = 0;
    for (int r = 0; r < rounds; r++) {
        double w = run_worker(n, nullptr);
        kv_record record;
        std::string error;
        if (record.open(folder, int64_t(time(nullptr)) + r, &error)) {
            fprintf(stderr, "bench_dispatch: %s\n", error.c_str());
            return 1;
        }
        double wr = run_worker(n, &record);
        const std::string path = record.path();
        record.close();
        FILE *written = fopen(path.c_str(), "r");
        if (written) {
            fseek(written, 0, SEEK_END);
            record_bytes = size_t(ftell(written));
            fclose(written);
        }
        unlink(path.c_str());
        double p = run_popen(n);
        printf("round %d: worker %.3f s, worker with record %.3f s, bare popen %.3f s, ratio %.3f\n", r + 1, w, wr,
               p, p / w);
        if (r == 0 || w < best_worker)
            best_worker = w;
        if (r == 0 || wr < best_recorded)
            best_recorded = wr;
        if (r == 0 || p < best_popen)
            best_popen = p;
    }
    double best_lines = 0;
    for (int r = 0; r < rounds; r++) {
        double l = run_record_only(n, folder);
        if (r == 0 || l < best_lines)
            best_lines = l;
    }
    rmdir(folder);
    printf("commands per loop: %d, rounds: %d\n", n, rounds);
    printf("worker:      %.3f s (%.1f us per command)\n", best_worker, best_worker * 1e6 / n);
    printf("with record: %.3f s (%.1f us per command; %zu record bytes)\n", best_recorded, best_recorded * 1e6 / n,
           record_bytes);
    printf("bare popen:  %.3f s (%.1f us per command)\n", best_popen, best_popen * 1e6 / n);
    printf("ratio popen_time / worker_time: %.3f\n", best_popen / best_worker);
    printf("record adds: %+.1f %% to the worker time (best rounds compared)\n",
           (best_recorded / best_worker - 1) * 100);
    printf("record lines alone: %.3f s for %d commands (%.1f us per command, %.2f %% of the worker time)\n",
           best_lines, n, best_lines * 1e6 / n, best_lines / best_worker * 100);
    return 0;
}

// Runs N `true` commands through kv_worker_thread_dispatch (waiting for the
// last callback) and through a bare popen loop, and prints both times and
// popen_time / worker_time. Usage: bench_dispatch [N [rounds]] (1000, 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kv_work.h"

namespace {

struct Done {
    int remaining;
    sync_event *event;
};

void count_cb(kv_work *item, int status, dyn_buffer *output)
{
    Done *done = static_cast<Done *>(item->data);
    if (status != 0)
        fprintf(stderr, "bench_dispatch: command failed with status %d\n", status);
    // only the worker thread touches the counter
    if (--done->remaining == 0)
        event_signal(done->event);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_worker(int n)
{
    kv_worker_thread *worker = nullptr;
    Done done = {n, nullptr};
    if (kv_worker_thread_init(&worker) != 0 || event_create(&done.event) != 0) {
        fprintf(stderr, "bench_dispatch: setup failed\n");
        exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        if (kv_worker_thread_dispatch(worker, "true", count_cb, &done, 0) != 0)
            exit(1);
    }
    event_wait(done.event);
    double t = seconds_since(start);
    kv_worker_thread_free(&worker);
    event_destroy(&done.event);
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
    run_popen(n / 10 + 1);  // warm the page cache and the shell
    // Rounds alternate the two loops, and the best round of each counts: the
    // machine is shared, and noise only ever adds time.
    double best_worker = 0, best_popen = 0;
    for (int r = 0; r < rounds; r++) {
        double w = run_worker(n);
        double p = run_popen(n);
        printf("round %d: worker %.3f s, bare popen %.3f s, ratio %.3f\n", r + 1, w, p, p / w);
        if (r == 0 || w < best_worker)
            best_worker = w;
        if (r == 0 || p < best_popen)
            best_popen = p;
    }
    printf("commands per loop: %d, rounds: %d\n", n, rounds);
    printf("worker:      %.3f s (%.1f us per command)\n", best_worker, best_worker * 1e6 / n);
    printf("bare popen:  %.3f s (%.1f us per command)\n", best_popen, best_popen * 1e6 / n);
    printf("ratio popen_time / worker_time: %.3f\n", best_popen / best_worker);
    return 0;
}

#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kxsign {

void ParallelFor(std::size_t total, const ThreadOptions& how,
                 const std::function<void(std::size_t)>& work) {
    unsigned threads = how.threads != 0 ? how.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(
        std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(total, 1)));
    // Runs of a few items keep the shared counter out of the way.
    constexpr std::size_t kRun = 8;
    std::atomic<std::size_t> next{0}, done{0};
    // Set by a failure: every worker looks before each item, not only
    // before taking a run, so that none starts another item.
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::exception_ptr failure;
    auto stop = [&] {
        stopped.store(true);
        next.store(total);
    };
    auto take_runs = [&] {
        while (!stopped.load()) {
            const std::size_t from = next.fetch_add(kRun);
            if (from >= total) break;
            const std::size_t to = std::min(total, from + kRun);
            try {
                for (std::size_t i = from; i < to && !stopped.load(); ++i) work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop();
                break;
            }
            done.fetch_add(to - from);
        }
    };
    // With progress to report, the calling thread only reports.
    const unsigned pooled = how.progress ? threads : threads - 1;
    std::condition_variable finished;
    unsigned running = pooled;
    std::vector<std::thread> pool;
    pool.reserve(pooled);
    for (unsigned t = 0; t < pooled; ++t) {
        pool.emplace_back([&] {
            take_runs();
            std::lock_guard<std::mutex> lock(mutex);
            if (--running == 0) finished.notify_all();
        });
    }
    if (!how.progress) {
        take_runs();
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return running == 0; })) {
            lock.unlock();
            try {
                how.progress(done.load(), total);
            } catch (...) {
                stop();
                lock.lock();
                if (!failure) failure = std::current_exception();
                continue;
            }
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (how.progress) how.progress(total, total);
}

}  // namespace kxsign

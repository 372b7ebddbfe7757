// Running independent pieces of work on several threads, for the commands
// that sign or verify many values.
#ifndef KXSIGN_PARALLEL_H
#define KXSIGN_PARALLEL_H

#include <cstddef>
#include <functional>

namespace kxsign {

// Told, on the calling thread, how many of `total` items are done: about
// ten times a second while the work runs, and once at the end.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

struct ThreadOptions {
    unsigned threads = 0;  // 0: one per hardware thread
    Progress progress;
};

// Calls `work(i)` once for every i below `total`, on up to `how.threads`
// threads that take runs of a few items in turn. Each call may only write
// what belongs to its i. When a call throws, no thread starts another item
// (those running end) and the first exception is rethrown here once every
// thread has ended.
void ParallelFor(std::size_t total, const ThreadOptions& how,
                 const std::function<void(std::size_t)>& work);

}  // namespace kxsign

#endif

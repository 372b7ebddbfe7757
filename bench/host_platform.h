// What the benchmarks need of the operating system to measure a host's
// view: running a program in a fresh process and keeping to one processor.
// One implementation per platform, chosen by the build.
#ifndef KXPROFILE_BENCH_HOST_PLATFORM_H
#define KXPROFILE_BENCH_HOST_PLATFORM_H

#include <string>
#include <vector>

namespace kxbench {

// Runs argv[0] with the arguments that follow, waits for it and returns
// its exit status, or -1 when it cannot be run.
int RunProgram(const std::vector<std::string>& argv);

// Keeps this process, and the programs RunProgram starts from it, on the
// processor it runs on now, until UnpinProcessor. On a shared virtual
// machine the processors' speeds differ by as much as half, so a ratio of
// two processes means something only when both ran on the same one.
void PinToCurrentProcessor();
void UnpinProcessor();

// The clock the first query and its crypto floor are timed by, in seconds:
// the calling thread's CPU time where it is fine-grained (Linux), so that
// other work on a shared machine does not count; the wall clock under Wine,
// whose thread times advance in 10 ms ticks.
double BenchClockSeconds();

}  // namespace kxbench

#endif

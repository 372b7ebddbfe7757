#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include "host_platform.h"

extern char** environ;

namespace kxbench {

int RunProgram(const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // args[0] is used as a path, with no search of PATH, so argv must not be empty.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and gives -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
cpu_set_t g_unpinned;
bool g_pinned = false;
}  // namespace

void PinToCurrentProcessor() {
    const int cpu = sched_getcpu();
    // g_pinned is tested before the mask is read, so a second pin cannot overwrite the saved mask
    // with the narrowed one.
    if (g_pinned || cpu < 0 || sched_getaffinity(0, sizeof g_unpinned, &g_unpinned) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    g_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
}

void UnpinProcessor() {
    if (g_pinned) sched_setaffinity(0, sizeof g_unpinned, &g_unpinned);
    g_pinned = false;
}

double BenchClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace kxbench

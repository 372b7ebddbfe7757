#include <windows.h>

#include <chrono>

#include "host_platform.h"

namespace kxbench {

int RunProgram(const std::vector<std::string>& argv) {
    // The benchmarks' arguments are paths and numbers: quoting each is enough.
    std::string command;
    // {"host.exe", "bare"} becomes "host.exe" "bare", each argument in its own quotes, so paths
    // with spaces stay whole.
    for (const std::string& arg : argv) command += (command.empty() ? "\"" : " \"") + arg + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // With no application name given, the program is taken from the first quoted part of the
    // command line.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    // The exit code has to be read while the process handle is still open; both handles are then
    // closed, or each run would leak them.
    const BOOL got = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(status) : -1;
}

namespace {
DWORD_PTR g_unpinned = 0;
}  // namespace

// A process's affinity is what the processes it creates start with.
void PinToCurrentProcessor() {
    DWORD_PTR process = 0, system = 0;
    const DWORD cpu = GetCurrentProcessorNumber();
    // The shift below is defined only for a processor number under the mask's width, 64 in a
    // 64-bit process. A pin already in force also returns here, keeping the mask saved first.
    if (g_unpinned != 0 || cpu >= 8 * sizeof(DWORD_PTR) ||
        !GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return;
    }
    if (SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR{1} << cpu)) g_unpinned = process;
}

void UnpinProcessor() {
    if (g_unpinned != 0) SetProcessAffinityMask(GetCurrentProcess(), g_unpinned);
    g_unpinned = 0;
}

// The clock's starting point is arbitrary, so only differences between two readings mean anything.
double BenchClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kxbench

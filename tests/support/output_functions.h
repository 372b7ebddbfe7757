// The functions through which code prints, writes to a standard stream,
// exits or aborts: a library living in a host's process must not import
// them, but for the few that the stack protector and the toolchain's own
// runtime need, which each test names.
#pragma once

#include <set>
#include <string>

namespace kxtest {

inline const std::set<std::string>& PrintingOrAbortingFunctions() {
    static const std::set<std::string> names = {
        // C and POSIX
        "printf", "fprintf", "vprintf", "vfprintf", "dprintf", "vdprintf", "puts", "fputs",
        "putc", "fputc", "putchar", "fwrite", "putc_unlocked", "fputc_unlocked",
        "putchar_unlocked", "fputs_unlocked", "fwrite_unlocked", "perror", "psignal",
        "psiginfo", "write", "writev", "syslog", "vsyslog", "err", "errx", "warn", "warnx",
        "verr", "verrx", "vwarn", "vwarnx", "error", "error_at_line", "stdout", "stderr",
        "abort", "exit", "_exit", "_Exit", "quick_exit", "raise", "kill",
        // glibc's checked and internal forms
        "__printf_chk", "__fprintf_chk", "__vprintf_chk", "__vfprintf_chk", "__dprintf_chk",
        "__vdprintf_chk", "__assert_fail", "__assert_perror_fail", "__assert", "__overflow",
        "_IO_putc", "__stack_chk_fail", "__fortify_fail",
        // C++ runtime
        "_ZSt9terminatev", "__cxa_pure_virtual", "__cxa_deleted_virtual",
        // msvcrt
        "_write", "_cexit", "_c_exit", "_amsg_exit", "_assert", "_wassert", "_iob",
        "__iob_func", "__acrt_iob_func", "_cputs", "_cprintf", "_putch", "wprintf",
        "fwprintf", "vfwprintf", "fputws", "fputwc", "_putws",
        // kernel32 and user32
        "OutputDebugStringA", "OutputDebugStringW", "WriteConsoleA", "WriteConsoleW",
        "WriteFile", "ExitProcess", "TerminateProcess", "FatalAppExitA", "FatalAppExitW",
        "FatalExit", "RaiseFailFastException", "MessageBoxA", "MessageBoxW",
    };
    return names;
}

}  // namespace kxtest

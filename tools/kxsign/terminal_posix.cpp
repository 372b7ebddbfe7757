// The passphrase prompt on the controlling terminal, with echo off; which
// standard streams are terminals.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "terminal.h"

namespace kxsign {
namespace {

// The terminal whose echo a prompt turned off, for a signal meanwhile: one
// that ends the process gives the user's terminal back as it was; Ctrl-Z
// gives it back while the process is stopped, and SIGCONT (fg, bg) turns
// echo off again before any more is typed.
volatile sig_atomic_t g_tty = -1;
termios g_saved {};
termios g_quiet {};
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
struct sigaction g_guard {};

extern "C" void OnSignal(int sig) {
    const int saved_errno = errno;
    if (sig == SIGCONT) {
        // TCSANOW: what was typed before the stop stays to be read.
        if (g_tty >= 0) {
            tcsetattr(g_tty, TCSANOW, &g_quiet);
            sigaction(SIGTSTP, &g_guard, nullptr);
        }
    } else {
        // A stop keeps what was typed (it is read on return); an end drops it.
        if (g_tty >= 0) tcsetattr(g_tty, sig == SIGTSTP ? TCSANOW : TCSAFLUSH, &g_saved);
        // Raised while this handler blocks it: it stops or ends the process
        // as soon as the handler returns.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    errno = saved_errno;
}

void Guard(int tty, const termios& saved, const termios& quiet) {
    g_tty = tty;
    g_saved = saved;
    g_quiet = quiet;
    g_guard.sa_handler = OnSignal;
    sigemptyset(&g_guard.sa_mask);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &g_guard, &g_previous[i]);
    }
}

// (The terminal is restored already: a signal meanwhile leaves it be.)
void Unguard() {
    g_tty = -1;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool AskPassphrase(const std::string& prompt, Secret& out, std::string& error) {
    out.Wipe();
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = "no terminal to ask for the passphrase on; give --passphrase-file FILE";
        return false;
    }
    termios saved {};
    const bool terminal = tcgetattr(tty, &saved) == 0;
    termios quiet = saved;
    if (terminal) {
        // Byte by byte rather than a line at a time: what was typed is then
        // ours at once, so a stop (which empties the terminal's line) neither
        // loses it nor leaves it for the shell to read and show. Erasing is
        // done below as the terminal would.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON));
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        Guard(tty, saved, quiet);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const bool utf8 = (saved.c_iflag & IUTF8) != 0;
    ssize_t ignored = write(tty, prompt.data(), prompt.size());
    std::size_t size = 0;
    bool ended = false, too_long = false;
    for (;;) {
        unsigned char c = 0;
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        if (terminal && c == saved.c_cc[VEOF] && c != _POSIX_VDISABLE) break;
        if (terminal && c == saved.c_cc[VERASE] && c != _POSIX_VDISABLE) {
            // One character: in UTF-8, its continuation bytes with it.
            while (!too_long && size > 0) {
                const unsigned char dropped = out.data()[--size];
                out.data()[size] = 0;
                if (!utf8 || (dropped & 0xC0) != 0x80) break;
            }
            continue;
        }
        if (terminal && c == saved.c_cc[VKILL] && c != _POSIX_VDISABLE) {
            out.Wipe();
            size = 0;
            too_long = false;
            continue;
        }
        if (size + 1 >= out.capacity()) {
            too_long = true;
        } else {
            out.data()[size++] = c;
        }
    }
    if (terminal) {
        tcsetattr(tty, TCSAFLUSH, &saved);
        Unguard();
    }
    ignored = write(tty, "\n", 1);
    (void)ignored;
    close(tty);
    return EndPassphrase(out, size, too_long, ended, error);
}

}  // namespace kxsign

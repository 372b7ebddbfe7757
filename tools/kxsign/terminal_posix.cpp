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

// The terminal whose echo a prompt turned off, for a signal that ends the
// process meanwhile: the user's terminal must not stay silent.
int g_tty = -1;
termios g_saved {};
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// The handler's own signal stays blocked until it returns, so the raise is left pending and takes
// its default action at that point. SIG_DFL has to be set first, or the raise would come back
// here.
extern "C" void RestoreAndRaise(int sig) {
    if (g_tty >= 0) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The saved settings are stored before the first handler is installed, so RestoreAndRaise cannot
// run on unset ones.
void Guard(int tty, const termios& saved) {
    g_tty = tty;
    g_saved = saved;
    struct sigaction action {};
    action.sa_handler = RestoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

void Unguard() {
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    g_tty = -1;
}

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool AskPassphrase(const std::string& prompt, Secret& out, std::string& error) {
    out.Wipe();
    // Opening the terminal by name keeps the prompt working when the standard streams are
    // redirected.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = "no terminal to ask for the passphrase on; give --passphrase-file FILE";
        return false;
    }
    termios saved {};
    const bool terminal = tcgetattr(tty, &saved) == 0;
    if (terminal) {
        Guard(tty, saved);
        termios quiet = saved;
        // ECHONL goes too, since it would echo the newline even with ECHO off. ICANON hands over a
        // finished line, so erasing a typed character is done by the terminal.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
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
        // One byte of `out` stays unused, matching the limit EndPassphrase reports: a capacity of
        // 8 takes 7 bytes. Past it the loop still reads to the line end and drops the surplus.
        if (size + 1 >= out.capacity()) {
            too_long = true;
        } else {
            out.data()[size++] = c;
        }
    }
    if (terminal) {
        // Echo comes back before the handlers go; the other way round, a signal in between would
        // end the process with the terminal silent.
        tcsetattr(tty, TCSAFLUSH, &saved);
        Unguard();
    }
    // The user's own Enter was not echoed, so the cursor is moved to a new line here.
    ignored = write(tty, "\n", 1);
    (void)ignored;
    close(tty);
    return EndPassphrase(out, size, too_long, ended, error);
}

}  // namespace kxsign

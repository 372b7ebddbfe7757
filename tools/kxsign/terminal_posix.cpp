// The passphrase prompt on the controlling terminal, with echo off; which
// standard streams are terminals.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "terminal.h"

namespace kxsign {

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
    if (terminal) {
        termios quiet = saved;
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
        if (size + 1 >= out.capacity()) {
            too_long = true;
        } else {
            out.data()[size++] = c;
        }
    }
    if (terminal) tcsetattr(tty, TCSAFLUSH, &saved);
    ignored = write(tty, "\n", 1);
    (void)ignored;
    close(tty);
    out.set_size(size);
    if (too_long) {
        out.Wipe();
        error = "the passphrase is longer than " + std::to_string(out.capacity() - 1) + " bytes";
        return false;
    }
    if (!ended && size == 0) {
        error = "no passphrase was given";
        return false;
    }
    return true;
}

}  // namespace kxsign

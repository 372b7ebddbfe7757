#!/usr/bin/env python3
"""Runs a program on a new pseudo-terminal, as a user at a terminal would.

usage: run_on_pty.py [--answer TEXT | --interrupt | --suspend TEXT]... -- PROGRAM [ARG...]

Each time the program's output ends in ": " (a prompt), the next answer is
typed, followed by Enter; --interrupt types Ctrl-C instead. --suspend types
TEXT without Enter, stops the program with SIGTSTP as Ctrl-Z does, shows
"[stopped: echo on]" or "[stopped: echo off]", continues it with SIGCONT as
fg does, waits up to 10 seconds for echo to go off and types the next answer
at once (a stopped prompt is not shown again); "[not stopped]" when it did
not stop. The program runs as a shell runs a job (see shell()). Prints
everything the terminal showed (so a test can see what was echoed), then a
last line "[echo on]" or "[echo off]": the terminal's state once the
program has ended. Exits with the program's exit status (128 + the signal
when one ended it), or 124 when it makes no progress for 60 seconds.
"""
import fcntl
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time


def echo_is_on(slave):
    return (termios.tcgetattr(slave)[3] & termios.ECHO) != 0


def suspend(master, slave, text):
    """Types `text`, stops and continues the program; returns what to show."""
    os.write(master, text)
    program = os.tcgetpgrp(master)
    os.killpg(program, signal.SIGTSTP)
    deadline = time.monotonic() + 10
    while not stopped(program) and time.monotonic() < deadline:
        time.sleep(0.01)
    state = b"\n[stopped: echo on]\n" if echo_is_on(slave) else b"\n[stopped: echo off]\n"
    if not stopped(program):
        state = b"\n[not stopped]\n"
    os.killpg(program, signal.SIGCONT)
    deadline = time.monotonic() + 10
    while echo_is_on(slave) and time.monotonic() < deadline:
        time.sleep(0.01)
    return state


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def shell(program):
    """Runs `program` as a shell runs a job: in a process group of its own in
    the foreground of this session, so that Ctrl-Z stops it (a stop signal
    to a process group with no parent in its session is dropped)."""
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpid())
        # What Python ignores would stay ignored in the program.
        for sig in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(sig, signal.SIG_DFL)
        try:
            os.execvp(program[0], program)
        finally:
            os._exit(127)
    while True:
        _, status = os.waitpid(child, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            break
    code = os.waitstatus_to_exitcode(status)
    os._exit(128 - code if code < 0 else code)


def main():
    args = sys.argv[1:]
    if args[:2] == ["--shell", "--"]:
        shell(args[2:])
    answers = []
    while args and args[0] in ("--answer", "--interrupt", "--suspend"):
        if args[0] == "--answer":
            answers.append(args[1].encode() + b"\n")
            args = args[2:]
        elif args[0] == "--suspend":
            answers.append(("suspend", args[1].encode()))
            args = args[2:]
        else:
            answers.append(b"\x03")
            args = args[1:]
    if not args or args[0] != "--":
        sys.exit(__doc__)
    master, slave = pty.openpty()
    # The terminal becomes the program's controlling terminal, as a login's is.
    proc = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--shell", "--"] + args[1:], stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    shown = b""
    pending = b""
    quiet_since = time.monotonic()
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            data = os.read(master, 4096)
            shown += data
            pending += data
            quiet_since = time.monotonic()
            if pending.endswith(b": ") and answers:
                while answers and isinstance(answers[0], tuple):
                    shown += suspend(master, slave, answers.pop(0)[1])
                if answers:
                    os.write(master, answers.pop(0))
                pending = b""
            continue
        if proc.poll() is not None:
            break
        if time.monotonic() - quiet_since > 60:
            proc.kill()
            proc.wait()
            sys.stdout.buffer.write(shown)
            sys.exit(124)
    sys.stdout.buffer.write(shown + (b"\n[echo on]\n" if echo_is_on(slave) else b"\n[echo off]\n"))
    code = proc.returncode
    sys.exit(code)


if __name__ == "__main__":
    main()

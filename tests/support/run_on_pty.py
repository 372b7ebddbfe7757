#!/usr/bin/env python3
"""Runs a program on a new pseudo-terminal, as a user at a terminal would.

usage: run_on_pty.py [--answer TEXT]... -- PROGRAM [ARG...]

Each time the program's output ends in ": " (a prompt), the next answer is
typed, followed by Enter. Prints everything the terminal showed (so a test
can see what was echoed) and exits with the program's exit status, or 124
when it makes no progress for 60 seconds.
"""
import os
import pty
import select
import signal
import sys


def main():
    args = sys.argv[1:]
    answers = []
    while args and args[0] == "--answer":
        answers.append(args[1])
        args = args[2:]
    if not args or args[0] != "--":
        sys.exit("usage: run_on_pty.py [--answer TEXT]... -- PROGRAM [ARG...]")
    program = args[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program[0], program)
    shown = b""
    pending = b""
    status = None
    while True:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stdout.buffer.write(shown)
            sys.exit(124)
        try:
            data = os.read(fd, 4096)
        except OSError:  # the program ended and closed the terminal
            data = b""
        if not data:
            break
        shown += data
        pending += data
        if pending.endswith(b": ") and answers:
            os.write(fd, answers.pop(0).encode() + b"\n")
            pending = b""
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(shown)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()

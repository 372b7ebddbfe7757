#!/usr/bin/env python3
"""Runs a program on a new pseudo-terminal, as a user at a terminal would.

usage: run_on_pty.py [--answer TEXT | --interrupt]... -- PROGRAM [ARG...]

Each time the program's output ends in ": " (a prompt), the next answer is
typed, followed by Enter; --interrupt types Ctrl-C instead. Prints
everything the terminal showed (so a test can see what was echoed), then a
last line "[echo on]" or "[echo off]": the terminal's state once the
program has ended. Exits with the program's exit status (128 + the signal
when one ended it), or 124 when it makes no progress for 60 seconds.
"""
import fcntl
import os
import pty
import select
import subprocess
import sys
import termios
import time


def main():
    args = sys.argv[1:]
    answers = []
    while args and args[0] in ("--answer", "--interrupt"):
        if args[0] == "--answer":
            answers.append(args[1].encode() + b"\n")
            args = args[2:]
        else:
            answers.append(b"\x03")
            args = args[1:]
    if not args or args[0] != "--":
        sys.exit(__doc__)
    master, slave = pty.openpty()
    # The terminal becomes the program's controlling terminal, as a login's is.
    proc = subprocess.Popen(
        args[1:], stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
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
    echo = termios.tcgetattr(slave)[3] & termios.ECHO
    sys.stdout.buffer.write(shown + (b"\n[echo on]\n" if echo else b"\n[echo off]\n"))
    code = proc.returncode
    sys.exit(128 - code if code < 0 else code)


if __name__ == "__main__":
    main()

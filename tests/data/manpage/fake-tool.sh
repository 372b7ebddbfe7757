#!/bin/sh
# A tool whose --help texts hold what roff and CMake's lists take for their
# own (leading dots and quotes, backslashes, semicolons, brackets, tabs,
# indented lines, hyphenated names), for the manual page generator's test.
case "$1 $2" in
"--help "*) cat <<'T'
usage: fake COMMAND ARGS...
       fake --help | --version

.A line that starts with a dot, one with a backslash \n in it; a semicolon.
'A quote first, and [an unbalanced bracket and a tab	here.

  fake one [--flag-with-dashes N] FILE...
  fake two-words PUBLIC
  --global X    an option of the overview
                that goes on
T
;;
"--version "*) echo "fake (kxprofile) 9.9";;
"one --help") cat <<'T'
usage: fake one [--flag-with-dashes N] FILE...

Text; with [brackets], -x and --long-option-name.
  an indented line; kept as it is
  \fBnot bold\fR

.dot paragraph
T
;;
"two-words --help") printf 'usage: fake two-words PUBLIC\n\nJust one line.\n';;
*) exit 1;;
esac

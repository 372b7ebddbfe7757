// A tool's commands, given its arguments as UTF-8: entry_posix.cpp passes
// main's on, entry_win32.cpp converts wmain's UTF-16 ones.
#ifndef KXSIGN_ENTRY_H
#define KXSIGN_ENTRY_H

int ToolMain(int argc, char** argv);

#endif

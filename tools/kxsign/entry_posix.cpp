// The command line as it comes: bytes, UTF-8 in the locales kxsign is used in.
#include "entry.h"

int main(int argc, char** argv) { return ToolMain(argc, argv); }

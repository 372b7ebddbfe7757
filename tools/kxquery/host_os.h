// What kxquery needs of the operating system, one implementation each for
// Linux and Windows: its arguments as UTF-8, the library beside it, and the
// library's exports by the names each platform gives them.
#ifndef KXQUERY_HOST_OS_H
#define KXQUERY_HOST_OS_H

#include <string>
#include <vector>

namespace kxquery {

// The command line, each argument as the user typed it, in UTF-8 (on
// Windows read as UTF-16, so that no ANSI code page changes it). On Linux
// the arguments are the bytes given, in the locale's character set.
std::vector<std::string> Arguments(int argc, char** argv);

// An argument as the narrow queries take it: in the ANSI code page.
// Empty and false when it cannot be represented there.
bool NarrowArgument(const std::string& argument, std::string& narrow);

// The code page of the narrow forms, for messages: "the ANSI code page 1252".
std::string NarrowCodePage();

// Standard output as plain bytes: no line-end translation.
void PrepareOutput();

// Loads the library file `path`, or, when it is empty, the library beside
// the executable or in ../lib. Null on failure, with each file tried and why
// it did not load in `tried` ("PATH: REASON; PATH: REASON").
void* LoadKxprofile(const std::string& path, std::string& tried);

// The export of a query by its name in kxprofile.h ("KxVerGetW"): the DLL
// exports the version queries by their decorated names.
void* FindQuery(void* library, const std::string& name);

}  // namespace kxquery

#endif

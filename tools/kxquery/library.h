// What kxquery needs of the system: loading the library and finding the
// query to call (library_posix.cpp, library_win32.cpp).
#ifndef KXQUERY_LIBRARY_H
#define KXQUERY_LIBRARY_H

#include <string>

// Loads the library at `explicit_path`, or the one beside kxquery, and
// returns the address of the profile or version query, wide or narrow;
// null with what was tried in `error`.
void* FindQuery(const std::string& explicit_path, bool profile, bool narrow, std::string& error);

// Makes the narrow forms use the code page the user has chosen.
void UseUsersCodePage();

// A UTF-8 argument as the narrow forms take it: in the ANSI code page.
std::string NarrowArgument(const std::string& utf8);

#endif

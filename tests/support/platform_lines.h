// What the libraries under SDL write to the program's standard error, told apart from what the
// program writes itself.
#pragma once

#include <string>
#include <vector>

// The lines of a program's standard error that are its own: every line that a library under SDL
// wrote (Mesa, its EGL loader, libwayland) is left out, and printed to the test's output so that a
// reader sees it.
std::vector<std::string> programLines(const std::string &standardError);

// What the libraries under SDL write to the program's standard error and in its folders, told
// apart from what the program writes itself.
#pragma once

#include <string>
#include <vector>

// The lines of a program's standard error that are its own: every line that a library under SDL
// wrote (Mesa, its EGL loader, libwayland) is left out, and printed to the test's output so that a
// reader sees it.
std::vector<std::string> programLines(const std::string &standardError);

// The files and folders made below `folder` (its home, its runtime folder, its working folder),
// relative to it, that are the program's own: every one that a library under SDL made (Mesa's
// shader cache, the audio client's runtime folder) is left out, and printed to the test's output.
std::vector<std::string> programFiles(const std::string &folder);

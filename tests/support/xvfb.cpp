// A private X server for one group of tests, never the user's own display.
#include "xvfb.h"

#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

Xvfb::Xvfb(const std::vector<std::string> &extraArguments) {
    int ready[2];
    if (pipe(ready) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // Xvfb picks a free display itself and writes its number to this descriptor when it is ready.
    std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                                          "-screen",   "0",          "1024x768x24",
                                          "-nolisten", "tcp"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char *> pointers = pointersTo(arguments);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclose(&files, ready[0]);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // The server is not under test: it runs without the sanitizer run's preloads.
    std::vector<std::string> environment = environmentWithoutSanitizers();
    std::vector<char *> environmentPointers = pointersTo(environment);
    const int failure =
        posix_spawnp(&pid_, "Xvfb", &files, nullptr, pointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&files);
    close(ready[1]);
    if (failure != 0) {
        close(ready[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(failure));
    }

    char digits[16] = {};
    size_t length = 0;
    while (length < sizeof digits - 1) {
        const ssize_t got = read(ready[0], digits + length, 1);
        if (got <= 0 || digits[length] == '\n') {
            break;
        }
        ++length;
    }
    close(ready[0]);
    digits[length] = '\0';
    if (length == 0) {
        throw std::runtime_error("Xvfb ended without naming its display");
    }
    display_ = std::string(":") + digits;
}

Xvfb::~Xvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// The watch on the window's Wayland connection. SDL ends the loop with a request to quit when the
// compositor goes, but SDL 3.4 may instead spin for good inside a present, waiting on a connection
// that has ended for a frame that never comes, and the loop never gets to the request. A thread of
// the program's own sleeps in poll on the connection's socket, taking no CPU; once the compositor
// hangs up, the loop has kDisplayLostGrace to end by itself, and where it hasn't, the watch says
// why and ends the program with status 1, as Xlib ends it on X11.
#include "scene.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<bool> lossSaid{false};
int connection = -1; // the socket watched
int standDown = -1;  // an eventfd the loop's end writes to
pthread_t watcher{};
bool watching = false;

// Poll, again where a signal broke it off: what it returned.
int pollThrough(pollfd *fds, nfds_t count, int timeoutMs) {
    int ready = 0;
    while ((ready = poll(fds, count, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready;
}

void *watch(void * /*unused*/) {
    pollfd fds[2] = {{connection, POLLRDHUP, 0}, {standDown, POLLIN, 0}};
    if (pollThrough(fds, 2, -1) <= 0 || fds[1].revents != 0) {
        return nullptr;
    }
    pollfd grace{standDown, POLLIN, 0};
    const auto graceMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kDisplayLostGrace).count());
    if (pollThrough(&grace, 1, graceMs) == 0 && sayDisplayLost(EPIPE)) {
        _exit(1);
    }
    return nullptr;
}

} // namespace

bool sayDisplayLost(int error) {
    if (lossSaid.exchange(true)) {
        return false;
    }
    std::fprintf(stderr, kDisplayLost, std::strerror(error));
    return true;
}

void watchDisplay(int socket) {
    lossSaid = false;
    if (socket < 0) {
        return; // not on Wayland
    }
    standDown = eventfd(0, EFD_CLOEXEC);
    if (standDown < 0) {
        return;
    }
    connection = socket;
    // Signals stay the main thread's, where SDL's handlers and the loop expect them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    watching = pthread_create(&watcher, nullptr, watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void stopWatchingDisplay() {
    if (watching) {
        const eventfd_t once = 1;
        eventfd_write(standDown, once);
        pthread_join(watcher, nullptr);
        watching = false;
    }
    if (standDown >= 0) {
        close(standDown);
        standDown = -1;
    }
    connection = -1;
}

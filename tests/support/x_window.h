// Looking at the program's window from another X client: its geometry, title, size hints and icon,
// a window manager's close request, and its pixels.
#pragma once

#include "picture.h"
#include "png_image.h"

#include <chrono>
#include <optional>
#include <string>

// Xlib's headers define None and Bool as macros, which clash with the test framework, so they stay
// inside the implementation; an X window id is an unsigned long.
using Window = unsigned long;
struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name

class XClient {
  public:
    explicit XClient(const std::string &display);
    ~XClient();
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    // The first mapped top-level window titled `title`, once one is there.
    std::optional<Window> waitForWindow(const std::string &title, std::chrono::milliseconds limit);
    // As waitForWindow, and only once the window shows a drawn frame with lines in it.
    std::optional<Window> waitForFrame(const std::string &title, std::chrono::milliseconds limit);

    std::string title(Window window);       // WM_NAME
    std::string utf8Title(Window window);   // _NET_WM_NAME
    std::string windowClass(Window window); // WM_CLASS: instance and class, comma-separated
    bool size(Window window, int &width, int &height);
    bool fixedSize(Window window, int &width, int &height); // min and max size hints, when equal
    std::optional<ArgbImage> icon(Window window);           // the first picture in _NET_WM_ICON
    void sendCloseRequest(Window window); // WM_PROTOCOLS carrying WM_DELETE_WINDOW
    std::optional<Picture> grab(Window window);

  private:
    _XDisplay *display_ = nullptr;
};

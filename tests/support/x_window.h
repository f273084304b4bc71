// Looking at the program's window from another X client: its geometry, title, size hints and icon,
// a window manager's close and iconify requests, its pixels, and the server's screensaver.
#pragma once

#include "picture.h"
#include "png_image.h"

#include <chrono>
#include <functional>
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

    // The first mapped window titled `wanted`, once one is there; a window manager's frame around
    // it is looked through.
    std::optional<Window> waitForWindow(const std::string &wanted, std::chrono::milliseconds limit);
    // As waitForWindow, and only once the window shows a drawn frame with lines in it; none once
    // `hung` says the wait is hung.
    std::optional<Window> waitForFrame(const std::string &wanted,
                                       const std::function<bool()> &hung);

    std::string title(Window window);       // WM_NAME
    std::string utf8Title(Window window);   // _NET_WM_NAME
    std::string windowClass(Window window); // WM_CLASS: instance and class, comma-separated
    bool size(Window window, int &width, int &height);
    bool fixedSize(Window window, int &width, int &height); // min and max size hints, when equal
    std::optional<ArgbImage> icon(Window window);           // the first picture in _NET_WM_ICON
    void sendCloseRequest(Window window); // WM_PROTOCOLS carrying WM_DELETE_WINDOW
    // Whether a window manager runs on the server and manages new windows, once one does: a
    // window of this client's own is mapped and must be managed. False at once where `running`
    // says the window manager has ended, and once `hung` says the wait is hung.
    bool waitForWindowManager(const std::function<bool()> &hung,
                              const std::function<bool()> &running);
    // Takes the server over as a window manager that maps nothing: every new window's request to
    // be mapped comes to this client, which answers none while it is connected. False where
    // another window manager has the server.
    bool withholdMaps();
    // Whether a window titled `wanted` has asked this client, withholding maps, to be mapped:
    // false once `limit` has passed without it.
    bool waitForMapRequest(const std::string &wanted, std::chrono::milliseconds limit);
    void iconify(Window window);  // asks the window manager, as a task bar does
    void show(Window window);     // maps it again, which deiconifies it
    bool isIconic(Window window); // WM_STATE, as the window manager has set it
    // Whether it and every window above it are mapped: false on a workspace not shown, whose
    // frame a window manager unmaps.
    bool isViewable(Window window);
    // Gives `window` the keyboard focus, as a click on it does, and waits until it has it.
    bool focus(Window window, std::chrono::milliseconds limit);
    // Presses and releases the key of `keysym` (an X keysym, e.g. 0xff1b for Escape) through the
    // server's XTEST extension, as a keyboard does: to the window that has the focus.
    void pressKey(unsigned long keysym);
    std::optional<Picture> grab(Window window);

    // The server's own screensaver: on after `seconds` of no input from now (0: never; kept while
    // this client is connected), and whether it is on now.
    void setScreenSaverTimeout(int seconds);
    bool screenSaverOn();

  private:
    // Hands `window`'s property `name` of `type` (up to `length` 32-bit units) to `use`, as Xlib
    // has it; false, without a call, where the window has none.
    bool readProperty(
        Window window, const char *name, const char *type, long length,
        const std::function<void(int format, unsigned long items, const unsigned char *data)> &use);
    std::optional<Window> findViewable(Window parent, const std::string &wanted);
    std::optional<unsigned long> windowState(Window window); // WM_STATE's state, when it is set
    bool hasWindowState(Window window);
    _XDisplay *display_ = nullptr;
};

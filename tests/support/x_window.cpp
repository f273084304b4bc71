// Looking at the program's window from another X client.
#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

// The program's window can be replaced or go away at any moment; a failed request is an answer,
// not a reason to end the test run.
int ignoreErrors(Display *, XErrorEvent *) {
    // Xlib ignores the value. Returning at all is what matters, as its default handler prints the
    // error and exits.
    return 0;
}

// Counts the zero bits below the mask's lowest set bit, which is how far a masked colour channel
// must move down: 0xff0000 gives 16, 0xff00 gives 8 and 0xff gives 0. An empty mask gives 0
// instead of looping without end.
int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1UL) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

XClient::XClient(const std::string &display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open X display " + display);
    }
    // Xlib keeps one handler for the whole process, not one for a connection, so this one stays in
    // place after this client is destroyed.
    XSetErrorHandler(ignoreErrors);
}

XClient::~XClient() {
    XCloseDisplay(display_);
}

// Hands the property's value to `use`, from its start. `length` counts 32-bit units, so 1024 reads
// at most 4096 bytes and a longer value is cut there. A property of another type than `type` comes
// back with no items, so `use` has to check `items` before it reads a value.
bool XClient::readProperty(
    Window window, const char *name, const char *type, long length,
    const std::function<void(int format, unsigned long items, const unsigned char *data)> &use) {
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, length, False,
                           XInternAtom(display_, type, False), &actualType, &format, &items,
                           &remaining, &data) != Success ||
        data == nullptr) {
        return false;
    }
    // Xlib owns `data` and it is freed right after this call, so `use` must copy what it wants to
    // keep.
    use(format, items, data);
    XFree(data);
    return true;
}

// Searches depth first below `parent`, which is not itself compared. Going down the tree finds a
// window that a window manager has put inside its frame. The title must match exactly, and a match
// ends the search.
std::optional<Window> XClient::findViewable(Window parent, const std::string &wanted) {
    Window root = 0;
    Window grandparent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display_, parent, &root, &grandparent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // A child can be destroyed after the tree was read, and is then passed over like an
            // unmapped one. Skipping an unviewable child loses nothing, since no window beneath it
            // can be viewable.
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            if (title(children[i]) == wanted) {
                found = children[i];
            } else {
                found = findViewable(children[i], wanted);
            }
        }
        XFree(children);
    }
    return found;
}

// Looks before it checks the time, so a limit of 0 ms still gives one look, which is how
// XDesktop::show polls it.
std::optional<Window> XClient::waitForWindow(const std::string &wanted,
                                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (const auto found = findViewable(XDefaultRootWindow(display_), wanted)) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// A viewable window is not enough: its picture must have a lit unit, so one that is still blank is
// polled further. The window is searched for anew in each round, because the program may have
// replaced it in the meantime.
std::optional<Window> XClient::waitForFrame(const std::string &wanted,
                                            const std::function<bool()> &hung) {
    do {
        if (const auto window = findViewable(XDefaultRootWindow(display_), wanted)) {
            const std::optional<Picture> picture = grab(*window);
            if (picture && picture->litUnitCount() > 0) {
                return window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!hung());
    return std::nullopt;
}

// Reads WM_NAME. An empty result can mean an untitled window or one that is gone.
std::string XClient::title(Window window) {
    char *name = nullptr;
    std::string text;
    if (XFetchName(display_, window, &name) && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

std::string XClient::utf8Title(Window window) {
    std::string text;
    readProperty(window, "_NET_WM_NAME", "UTF8_STRING", 1024,
                 [&](int, unsigned long items, const unsigned char *data) {
                     text.assign(reinterpret_cast<const char *>(data), items);
                 });
    return text;
}

// Gives the two parts of WM_CLASS as "name,class", or an empty text where the window has none.
// Xlib allocates the two strings separately, so each is freed by itself.
std::string XClient::windowClass(Window window) {
    XClassHint hint{};
    std::string text;
    if (XGetClassHint(display_, window, &hint)) {
        text = std::string(hint.res_name) + "," + hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return text;
}

// False means the window could not be queried, and leaves `width` and `height` as they were.
// XDesktop::window takes that as the window being gone.
bool XClient::size(Window window, int &width, int &height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) {
        return false;
    }
    width = attributes.width;
    height = attributes.height;
    return true;
}

// A size is fixed when the least and the greatest size are both given and equal: 800x600 for both
// is fixed, while 640x480 to 800x600 is not. On false, `width` and `height` are left as they were.
bool XClient::fixedSize(Window window, int &width, int &height) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied)) {
        return false;
    }
    // The size fields mean something only where their flags are set, so both flags are checked
    // before the numbers are compared.
    const long both = PMinSize | PMaxSize;
    if ((hints.flags & both) != both || hints.min_width != hints.max_width ||
        hints.min_height != hints.max_height) {
        return false;
    }
    width = hints.min_width;
    height = hints.min_height;
    return true;
}

std::optional<ArgbImage> XClient::icon(Window window) {
    std::optional<ArgbImage> image;
    readProperty(window, "_NET_WM_ICON", "CARDINAL", 1 << 20,
                 [&](int format, unsigned long items, const unsigned char *data) {
                     // Width, height, then the pixels, each a 32-bit item that Xlib hands over as
                     // a long.
                     const auto *values = reinterpret_cast<const unsigned long *>(data);
                     // A 2x2 icon needs 6 items, two for its size and four pixels. Testing for
                     // fewer than 2 items first keeps the unsigned subtraction from wrapping
                     // round. Items after the first image are ignored.
                     if (format != 32 || items < 2 || items - 2 < values[0] * values[1]) {
                         return;
                     }
                     image.emplace();
                     image->width = static_cast<int>(values[0]);
                     image->height = static_cast<int>(values[1]);
                     for (unsigned long i = 0; i < values[0] * values[1]; ++i) {
                         // Where a long has 64 bits, the pixel is in the low 32, which the cast
                         // keeps.
                         image->pixels.push_back(static_cast<std::uint32_t>(values[2 + i]));
                     }
                 });
    return image;
}

void XClient::sendCloseRequest(Window window) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    request.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the server delivers the event to the client that created the
    // window, so the request reaches the program with or without a window manager.
    XSendEvent(display_, window, False, NoEventMask, &request);
    // No reply is awaited here, so without the flush the request could stay in Xlib's buffer.
    XFlush(display_);
}

// Takes WM_STATE on a small probe window as the sign of being managed, since a window manager sets
// that property on the windows it manages. Returns false once `running` fails or `hung` holds
// before that.
bool XClient::waitForWindowManager(const std::function<bool()> &hung,
                                   const std::function<bool()> &running) {
    // A window manager says it is there before it takes map requests, and one that comes in
    // between can be lost: a window mapped while it starts (slowly, on a busy or emulated
    // machine) may never be managed, so another is mapped every so often until one is.
    constexpr auto kMapAgainAfter = std::chrono::seconds(2);
    bool managed = false;
    while (!managed && running() && !hung()) {
        const Window probe =
            XCreateSimpleWindow(display_, XDefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(display_, probe);
        XFlush(display_);
        const auto mapAgain = std::chrono::steady_clock::now() + kMapAgainAfter;
        // Both conditions are tested here too, so that a window manager that ends is noticed at
        // the next 20 ms poll, not after the full 2 seconds.
        while (!managed && running() && !hung() && std::chrono::steady_clock::now() < mapAgain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            managed = hasWindowState(probe);
        }
        // The probe goes whether or not it was managed, so no round leaves a window behind on the
        // desktop under test.
        XDestroyWindow(display_, probe);
        XFlush(display_);
    }
    return managed;
}

namespace {

// An Xlib error handler gets no pointer of the caller's, so the answer has to come back through a
// variable outside the class.
bool refused = false; // a request of withholdMaps' that the server refused

int noteRefusal(Display *, XErrorEvent *) {
    refused = true;
    return 0;
}

} // namespace

// Takes the window manager's place on the root. Once this succeeds, another client's request to
// map a top-level window arrives here as a MapRequest event and the window stays unmapped.
bool XClient::withholdMaps() {
    // Only one client may redirect the root's children, and that one is the window manager.
    refused = false;
    XSetErrorHandler(noteRefusal);
    XSelectInput(display_, XDefaultRootWindow(display_), SubstructureRedirectMask);
    // Errors arrive later than the requests that cause them. The round trip brings a refusal in
    // while noteRefusal is still the handler; without it, `refused` could be read too early.
    XSync(display_, False);
    XSetErrorHandler(ignoreErrors);
    return !refused;
}

// Needs a successful withholdMaps first, as that selects the events read here. Events that don't
// match are taken off the queue and dropped, and the window that does match is not mapped.
bool XClient::waitForMapRequest(const std::string &wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapRequest && title(event.xmaprequest.window) == wanted) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// This only sends a request to the root window, for a window manager to act on. Callers poll
// isIconic to learn when it has been done.
void XClient::iconify(Window window) {
    XIconifyWindow(display_, window, XDefaultScreen(display_));
    XFlush(display_);
}

void XClient::show(Window window) {
    XMapWindow(display_, window);
    XFlush(display_);
}

// The first item of WM_STATE is the state, which Xlib hands over as a long though the format says
// 32. No value means that the property is absent or could not be read.
std::optional<unsigned long> XClient::windowState(Window window) {
    std::optional<unsigned long> found;
    readProperty(window, "WM_STATE", "WM_STATE", 2,
                 [&](int format, unsigned long items, const unsigned char *data) {
                     if (format == 32 && items >= 1) {
                         found = *reinterpret_cast<const unsigned long *>(data);
                     }
                 });
    return found;
}

bool XClient::hasWindowState(Window window) {
    // Any state counts, even Withdrawn, whose value is 0: the test is for the property being
    // there, not for its number.
    return windowState(window).has_value();
}

bool XClient::isIconic(Window window) {
    // An empty optional equals no value, so a window without WM_STATE is not iconic.
    return windowState(window) == static_cast<unsigned long>(IconicState);
}

// Viewable means that the window and its ancestors are all mapped. A window still mapped inside an
// unmapped frame is therefore not viewable, which is what I3Desktop::hideWindow waits for.
bool XClient::isViewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Reads the focus back instead of relying on the request: the server refuses it for a window not
// yet viewable, that error is ignored, and a window manager may move the focus elsewhere. It tries
// again until the limit, and at least once.
bool XClient::focus(Window window, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        if (focused == window) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// XTEST's events enter the server as a keyboard's would and go to the window with the focus, so
// XDesktop::press calls focus first. The release follows the press so that the key does not stay
// down.
void XClient::pressKey(unsigned long keysym) {
    const KeyCode key = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XFlush(display_);
}

// A timeout of 0 turns the screensaver off, which is how leavesSessionFreeToLock puts it back. The
// sync at the end makes sure that the server has handled both requests before the caller starts
// timing.
void XClient::setScreenSaverTimeout(int seconds) {
    XSetScreenSaver(display_, seconds, 0, DefaultBlanking, DefaultExposures);
    // As input would: a screensaver that is on goes off, and the count starts again.
    XForceScreenSaver(display_, ScreenSaverReset);
    XSync(display_, False);
}

// Also false where the query fails, as it does on a server without the screensaver extension.
bool XClient::screenSaverOn() {
    XScreenSaverInfo info{};
    return XScreenSaverQueryInfo(display_, XDefaultRootWindow(display_), &info) != 0 &&
           info.state == ScreenSaverOn;
}

// Copies the window's pixels row by row from the top left, so the pixel at (px, py) is at index py
// * width + px.
std::optional<Picture> XClient::grab(Window window) {
    int width = 0;
    int height = 0;
    if (!size(window, width, height)) {
        return std::nullopt;
    }
    XImage *image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // The window can shrink, be hidden or go away after its size was read. The request then fails,
    // and that counts as no picture.
    if (image == nullptr) {
        return std::nullopt;
    }
    const int redShift = shiftOf(image->red_mask);
    const int greenShift = shiftOf(image->green_mask);
    const int blueShift = shiftOf(image->blue_mask);
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const unsigned long value = XGetPixel(image, px, py);
            // With masks 0xff0000, 0xff00 and 0xff, a value of 0x336699 becomes red 0x33, green
            // 0x66 and blue 0x99.
            picture.pixels.push_back({static_cast<Uint8>((value & image->red_mask) >> redShift),
                                      static_cast<Uint8>((value & image->green_mask) >> greenShift),
                                      static_cast<Uint8>((value & image->blue_mask) >> blueShift)});
        }
    }
    // Frees the pixel data along with the image, so it has to come after the last XGetPixel.
    XDestroyImage(image);
    return picture;
}

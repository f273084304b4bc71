#include "console.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <drm_fourcc.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

namespace {

using namespace std::chrono_literals;

constexpr const char *kCard = "/dev/dri/card0";
constexpr const char *kVirtualDisplay = "vkms";

// The display's device, opened as a second client: the program is its master, and this only
// looks (as root, which may look at another client's framebuffers).
class Card {
  public:
    Card() : fd_(open(kCard, O_RDWR | O_CLOEXEC)) {
        if (fd_ >= 0) {
            drmDropMaster(fd_); // where the program has yet to take it
        }
    }
    ~Card() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;
    int fd() const { return fd_; }

    // The CRTC that scans out an output, with its mode and framebuffer; nothing where none does.
    std::unique_ptr<drmModeCrtc, void (*)(drmModeCrtcPtr)> activeCrtc() const {
        std::unique_ptr<drmModeCrtc, void (*)(drmModeCrtcPtr)> none(nullptr, drmModeFreeCrtc);
        drmModeRes *resources = fd_ >= 0 ? drmModeGetResources(fd_) : nullptr;
        if (resources == nullptr) {
            return none;
        }
        for (int i = 0; i < resources->count_crtcs; ++i) {
            std::unique_ptr<drmModeCrtc, void (*)(drmModeCrtcPtr)> crtc(
                drmModeGetCrtc(fd_, resources->crtcs[i]), drmModeFreeCrtc);
            if (crtc && crtc->mode_valid != 0 && crtc->buffer_id != 0) {
                drmModeFreeResources(resources);
                return crtc;
            }
        }
        drmModeFreeResources(resources);
        return none;
    }

    // The framebuffer `id`'s pixels as they are (XRGB8888, a dumb buffer as Mesa's software
    // driver makes), copied whole before anything else, and their size.
    struct Pixels {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint32_t> values; // row by row
    };
    std::optional<Pixels> copy(std::uint32_t id) const {
        drmModeFB2 *buffer = drmModeGetFB2(fd_, id);
        if (buffer == nullptr) {
            return std::nullopt;
        }
        std::optional<Pixels> copied;
        drm_mode_map_dumb map{};
        map.handle = buffer->handles[0];
        const std::size_t size = static_cast<std::size_t>(buffer->pitches[0]) * buffer->height;
        // ARGB8888 where SDL 3 asks GBM for it first (3.4): the same bytes, the alpha unread.
        const bool xrgb = buffer->pixel_format == DRM_FORMAT_XRGB8888 ||
                          buffer->pixel_format == DRM_FORMAT_ARGB8888;
        if (xrgb && map.handle != 0 && drmIoctl(fd_, DRM_IOCTL_MODE_MAP_DUMB, &map) == 0) {
            const void *mapped =
                mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(map.offset));
            const char *bytes = mapped != MAP_FAILED ? static_cast<const char *>(mapped) : nullptr;
            if (bytes != nullptr) {
                Pixels pixels{buffer->width, buffer->height, {}};
                pixels.values.resize(static_cast<std::size_t>(buffer->width) * buffer->height);
                for (std::uint32_t y = 0; y < buffer->height; ++y) {
                    std::memcpy(&pixels.values[static_cast<std::size_t>(y) * buffer->width],
                                bytes + static_cast<std::size_t>(y) * buffer->pitches[0],
                                buffer->width * sizeof(std::uint32_t));
                }
                munmap(const_cast<void *>(mapped), size);
                copied = std::move(pixels);
            }
        }
        if (map.handle != 0) {
            drmCloseBufferHandle(fd_, map.handle);
        }
        drmModeFreeFB2(buffer);
        return copied;
    }

  private:
    int fd_;
};

// As udev does for a keyboard: its event device to the input group, which may read it. The
// harness's keyboard is the one of that name (console_keyboard.cpp).
void giveKeyboardToInputGroup() {
    namespace fs = std::filesystem;
    group entry{};
    group *input = nullptr;
    std::vector<char> text(4096);
    if (getgrnam_r("input", &entry, text.data(), text.size(), &input) != 0) {
        input = nullptr;
    }
    std::error_code unreadable;
    for (const auto &device : fs::directory_iterator("/sys/class/input", unreadable)) {
        std::string name;
        std::getline(std::ifstream(device.path() / "device" / "name"), name);
        const std::string node = "/dev/input/" + device.path().filename().string();
        if (name == kConsoleKeyboardName && node.find("/event") != std::string::npos &&
            input != nullptr) {
            if (chown(node.c_str(), 0, input->gr_gid) != 0 || chmod(node.c_str(), 0660) != 0) {
                throw std::runtime_error("cannot give " + node + " to the input group");
            }
        }
    }
}

// Why the console can't be had here, where it can't.
std::optional<std::string> consoleMissing() {
    if (std::getenv(kConsoleMachineVariable) == nullptr) {
        return std::string("the console's cases run in its own test machine, under qemu: in "
                           "ConsoleMachine.RunsEachConsoleCase");
    }
    const int fd = open(kCard, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::string("no ") + kCard + " in the console machine";
    }
    drmVersion *version = drmGetVersion(fd);
    const bool virtualDisplay =
        version != nullptr && std::strcmp(version->name, kVirtualDisplay) == 0;
    drmFreeVersion(version);
    close(fd);
    if (!virtualDisplay) {
        return std::string(kCard) + " is not the kernel's virtual display (" + kVirtualDisplay +
               ")";
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<Desktop> startConsole(const DesktopRow &row, const DesktopSetting &setting) {
    if (const std::optional<std::string> missing = consoleMissing()) {
        throw NotOnThisDesktop(*missing);
    }
    return std::make_unique<ConsoleDesktop>(row, setting);
}

ConsoleDesktop::ConsoleDesktop(const DesktopRow &row, const DesktopSetting &setting)
    : Desktop(row, setting),
      keyboard_(std::make_unique<HarnessKeyboard>(
          session(), OSKREL_CONSOLE_KEYBOARD, "the tests' build", session().with({}), row.name)) {
    giveKeyboardToInputGroup();
}

std::optional<WindowSeen> ConsoleDesktop::window() {
    const Card card;
    const auto crtc = card.activeCrtc();
    if (!crtc) {
        return std::nullopt;
    }
    return WindowSeen{crtc->mode.hdisplay, crtc->mode.vdisplay, "", false, std::nullopt};
}

std::vector<std::pair<int, int>> ConsoleDesktop::programsModes() {
    const Card card;
    std::vector<std::pair<int, int>> sizes;
    drmModeRes *resources = card.fd() >= 0 ? drmModeGetResources(card.fd()) : nullptr;
    for (int i = 0; resources != nullptr && i < resources->count_connectors; ++i) {
        if (drmModeConnector *connector =
                drmModeGetConnector(card.fd(), resources->connectors[i])) {
            for (int m = 0; m < connector->count_modes; ++m) {
                sizes.emplace_back(connector->modes[m].hdisplay, connector->modes[m].vdisplay);
            }
            drmModeFreeConnector(connector);
        }
    }
    drmModeFreeResources(resources);
    return sizes;
}

std::optional<Picture> ConsoleDesktop::screen() {
    const Card card;
    // The framebuffer the output scans out now.
    const auto scannedOut = [&card]() -> std::optional<std::uint32_t> {
        const auto crtc = card.activeCrtc();
        return crtc ? std::optional<std::uint32_t>(crtc->buffer_id) : std::nullopt;
    };
    // However long a busy machine takes to copy it: a limit that only catches a hang.
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    do {
        const std::optional<std::uint32_t> buffer = scannedOut();
        if (!buffer) {
            return std::nullopt;
        }
        const std::optional<Card::Pixels> copied = card.copy(*buffer);
        // Whole only where the output still scans it out: once it flips away, the program draws
        // its next frame in it.
        if (copied && scannedOut() == buffer) {
            Picture shown;
            shown.width = static_cast<int>(copied->width);
            shown.height = static_cast<int>(copied->height);
            shown.pixels.reserve(copied->values.size());
            for (const std::uint32_t value : copied->values) {
                shown.pixels.push_back({static_cast<Uint8>(value >> 16),
                                        static_cast<Uint8>(value >> 8), static_cast<Uint8>(value)});
            }
            return shown;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool ConsoleDesktop::waitForFrame(const std::function<bool()> &hung) {
    do {
        // The first client to open the display becomes its master, which sets its modes: until
        // the program has presented a frame, and so holds it, this doesn't look.
        if (framesPresented() == 0) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        const std::optional<Picture> shown = screen();
        if (shown && shown->litUnitCount() > 0) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (!hung());
    return false;
}

void ConsoleDesktop::press(const KeyName &key) {
    keyboard_->type(key.xkbName);
}

void ConsoleDesktop::close() {
    throw NotOnThisDesktop("the console has no title bar to close a window with");
}

void ConsoleDesktop::hideWindow() {
    throw NotOnThisDesktop("nothing on the console can hide the program");
}

void ConsoleDesktop::show() {
    hideWindow();
}

void ConsoleDesktop::switchRefresh(double /*hz*/) {
    throw NotOnThisDesktop("the program holds the console's output and its mode");
}

::testing::AssertionResult ConsoleDesktop::leavesSessionFreeToLock() {
    throw NotOnThisDesktop("the console has no screen lock to tell");
}

void ConsoleDesktop::loseDisplay() {
    throw NotOnThisDesktop("the console's display can't go away under the program");
}

std::vector<std::string> ConsoleDesktop::clientEnvironment() const {
    return session().with({});
}

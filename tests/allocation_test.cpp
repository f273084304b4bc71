// The program's own code allocates nothing on the heap once frames are running, and nobody's heap
// keeps growing: every allocation in this test binary (malloc and its kin, operator new,
// SDL_malloc) is counted over many frames of the real loop on a private X server, blamed on the
// first code in its call chain that is not the C or C++ runtime, and the blocks still live are
// counted too, at every frame.
// Under static analysis SDL would otherwise spell SDL_malloc as plain malloc.
#define SDL_DISABLE_ANALYZE_MACROS
#include "harness/code_ranges.h"
#include "harness/stand_in.h"
#include "scene.h"
#include "support/scene_reset.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <execinfo.h>

// glibc's allocator under its own names; the replacements below keep glibc's names and
// declarations, reserved identifiers and all.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t items, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming,readability-inconsistent-declaration-parameter-name)

namespace {

constexpr int kWarmUpFrames = 100;
// Counted frames, in windows back to back: ten seconds at 60 a second, and more while the heap
// still grows. A heap that grows in each of two windows after the first may keep growing; one
// that grows once has kept a block or two for good, as a library may at any time, and that is no
// leak. Once, on a CI machine running two suites at once on 2 cores, SDL's and the driver's blocks
// grew over two windows (+1153, +2652) as they never did on a quieter one; so the count goes on
// while they grow, and only a heap that grows in every window, up to the last, keeps growing.
constexpr int kWindows = 3;
constexpr int kMostWindows = 8;
constexpr int kWindowFrames = 200;
constexpr int kChainDepth = 48; // frames of a call chain looked through

// Where the program's loop and passes lie: they are linked into this executable.
CodeRanges programCode;

// The C and C++ runtime's code: an allocation made through the standard library (a std::string,
// a stream) is blamed on whoever called into it.
constexpr const char *kRuntimeLibraries[] = {"libc.so", "libstdc++.so", "libgcc_s.so", "libm.so",
                                             "ld-linux"};
CodeRanges runtimeCode;

std::atomic<bool> counting{false};
std::atomic<long> byProgram{0};
std::atomic<long> byOthers{0};
std::atomic<long> liveBlocks{0}; // made minus freed while counting
std::atomic<std::uintptr_t> firstProgramCaller{0};
// The fewest blocks live at any present of each window: the heap's level, whatever the driver's
// threads happen to hold at one moment or another.
long windowFloor[kMostWindows];
int windowsCounted = 0;

// Whether each window's floor lay above the one before, over the first `windows`.
bool grewInEachWindow(int windows) {
    bool grew = true;
    for (int later = 1; later < windows; ++later) {
        grew = grew && windowFloor[later] > windowFloor[later - 1];
    }
    return grew;
}

// Set while one of this binary's hooks runs on the thread: backtrace() may allocate, and the
// program's SDL_malloc reaches malloc through SDL, where it has already been blamed.
thread_local bool inHook = false;

class HookGuard {
  public:
    HookGuard() : outermost_(!inHook) { inHook = true; }
    ~HookGuard() { inHook = !outermost_; }
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;
    bool outermost() const { return outermost_; }

  private:
    bool outermost_;
};

// Blames one allocation, reached from the hook that returns to `caller`.
void blame(const void *caller) {
    void *chain[kChainDepth];
    const int depth = backtrace(chain, kChainDepth);
    int frame = 0;
    while (frame < depth && chain[frame] != caller) {
        ++frame; // the hook's own frames
    }
    while (frame < depth && runtimeCode.contains(chain[frame])) {
        ++frame;
    }
    const void *culprit = frame < depth ? chain[frame] : caller;
    if (programCode.contains(culprit)) {
        std::uintptr_t none = 0;
        firstProgramCaller.compare_exchange_strong(none, reinterpret_cast<std::uintptr_t>(culprit));
        ++byProgram;
    } else {
        ++byOthers;
    }
}

// One new block, from the hook that returns to `caller`.
void allocated(const void *caller) {
    if (!counting.load(std::memory_order_relaxed)) {
        return;
    }
    const HookGuard guard;
    if (guard.outermost()) {
        blame(caller);
    }
    ++liveBlocks;
}

void freed(const void *pointer) {
    if (pointer != nullptr && counting.load(std::memory_order_relaxed)) {
        --liveBlocks;
    }
}

} // namespace

// Every allocation in the process passes through these; the executable's definitions win.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" void *malloc(size_t size) noexcept {
    allocated(__builtin_return_address(0));
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t items, size_t size) noexcept {
    allocated(__builtin_return_address(0));
    return __libc_calloc(items, size);
}
extern "C" void *realloc(void *pointer, size_t size) noexcept {
    // A new block, the same one moved (neither made nor freed), or one freed.
    if (pointer == nullptr) {
        allocated(__builtin_return_address(0));
    } else if (size == 0) {
        freed(pointer);
    }
    return __libc_realloc(pointer, size);
}
extern "C" void *memalign(size_t alignment, size_t size) noexcept {
    allocated(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}
extern "C" void *aligned_alloc(size_t alignment, size_t size) noexcept {
    allocated(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void **block, size_t alignment, size_t size) noexcept {
    allocated(__builtin_return_address(0));
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}
extern "C" void free(void *pointer) noexcept {
    freed(pointer);
    __libc_free(pointer);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

void *operator new(size_t size) {
    allocated(__builtin_return_address(0));
    if (void *block = __libc_malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void *operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void *pointer) noexcept {
    free(pointer);
}
void operator delete[](void *pointer) noexcept {
    free(pointer);
}
void operator delete(void *pointer, size_t) noexcept {
    free(pointer);
}
void operator delete[](void *pointer, size_t) noexcept {
    free(pointer);
}

// SDL's own allocator, as the program would call it: blamed here, by the chain above this hook;
// the malloc SDL makes for it only counts as a live block. SDL's internal calls don't come through
// here, and are blamed in malloc.
namespace {

// A call of SDL's allocator from the hook that returns to `caller`; the hook then holds a guard
// of its own over the real call, so that SDL's malloc only counts a live block.
void blameSdlCall(const void *caller) {
    if (counting.load(std::memory_order_relaxed)) {
        const HookGuard guard;
        blame(caller);
    }
}

} // namespace
extern "C" void *SDL_malloc(size_t size) {
    static const auto real = nextDefinition<decltype(&SDL_malloc)>("SDL_malloc");
    blameSdlCall(__builtin_return_address(0));
    const HookGuard guard;
    return real(size);
}
extern "C" void *SDL_calloc(size_t nmemb, size_t size) {
    static const auto real = nextDefinition<decltype(&SDL_calloc)>("SDL_calloc");
    blameSdlCall(__builtin_return_address(0));
    const HookGuard guard;
    return real(nmemb, size);
}
extern "C" void *SDL_realloc(void *mem, size_t size) {
    static const auto real = nextDefinition<decltype(&SDL_realloc)>("SDL_realloc");
    blameSdlCall(__builtin_return_address(0));
    const HookGuard guard;
    return real(mem, size);
}

namespace {

int framesPresented = 0;

} // namespace

// Wraps the real present to open and close the counted stretch of frames, to note the heap's level
// in each window, and to ask the loop to quit after the last.
extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    static const auto realPresent =
        nextDefinition<decltype(&SDL_RenderPresent)>("SDL_RenderPresent");
    realPresent(renderer);
    ++framesPresented;
    const int counted = framesPresented - kWarmUpFrames;
    if (counted == 0) {
        counting = true;
    } else if (counted > 0 && counting) {
        long &floor = windowFloor[(counted - 1) / kWindowFrames];
        const long live = liveBlocks.load();
        floor = (counted - 1) % kWindowFrames == 0 ? live : std::min(floor, live);
        if (counted % kWindowFrames == 0) {
            windowsCounted = counted / kWindowFrames;
            if (windowsCounted == kMostWindows ||
                (windowsCounted >= kWindows && !grewInEachWindow(windowsCounted))) {
                counting = false;
                requestQuit();
            }
        }
    }
}

namespace {

TEST(Allocation, NoneByTheProgramAndNoGrowthInSteadyFrames) {
    programCode = executableCode();
    ASSERT_FALSE(programCode.empty());
    runtimeCode = libraryCode(kRuntimeLibraries);
    ASSERT_FALSE(runtimeCode.empty()) << "no C or C++ runtime found in the process";
    void *primer[1];
    backtrace(primer, 1); // loads what backtrace needs before anything is counted
    // On the X server, where the driver's heap is as a desktop has it: on the offscreen driver,
    // llvmpipe's pools are still filling for a thousand frames and more.
    // In a session of its own, whose bus SDL joins.
    Session session;
    const Xvfb server(session);
    setenv("DISPLAY", server.display().c_str(), 1);
    for (const std::string &variable : session.environment()) {
        const size_t equals = variable.find('=');
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    resetScene();
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    runFrames();
    shutdownSDL();

    ASSERT_GE(windowsCounted, kWindows);
    const int countedFrames = windowsCounted * kWindowFrames;
    ASSERT_EQ(framesPresented, kWarmUpFrames + countedFrames);
    std::printf("allocations per frame: %.2f by the program, %.1f by SDL and the driver; "
                "live blocks at their fewest in each %d frames:",
                static_cast<double>(byProgram.load()) / countedFrames,
                static_cast<double>(byOthers.load()) / countedFrames, kWindowFrames);
    for (int nth = 0; nth < windowsCounted; ++nth) {
        std::printf(" %+ld", windowFloor[nth]);
    }
    std::printf("\n");
    EXPECT_EQ(byProgram.load(), 0) << "first allocating call returns to 0x" << std::hex
                                   << firstProgramCaller.load() - programCode.base()
                                   << " (addr2line -f -C -e oskrel_allocation_tests)";
    // Whoever made them: the driver's and SDL's blocks come and go with the frames.
    EXPECT_FALSE(grewInEachWindow(windowsCounted))
        << "the heap grew in each of " << windowsCounted - 1 << " windows of " << kWindowFrames
        << " frames";
    // SDL and the driver allocate as they draw; that is theirs, and only reported.
    RecordProperty("others_per_frame", std::to_string(byOthers.load() / countedFrames));
}

} // namespace

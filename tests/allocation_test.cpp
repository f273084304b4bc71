// The program's own code allocates nothing on the heap once frames are running: every malloc,
// SDL_malloc and operator new in this test binary is counted by who called it, over many frames of
// the real loop.
// Under static analysis SDL would otherwise spell SDL_malloc as plain malloc.
#define SDL_DISABLE_ANALYZE_MACROS
#include "executable_code.h"
#include "scene.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <dlfcn.h>

// glibc's allocator under its own names; the replacements below keep glibc's names and
// declarations, reserved identifiers and all.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t items, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming,readability-inconsistent-declaration-parameter-name)

namespace {

constexpr int kWarmUpFrames = 100;
constexpr int kCountedFrames = 600; // ten seconds at 60 a second

// Where this executable's code lies: the program's loop and passes are linked into it.
ExecutableCode programCode;

std::atomic<bool> counting{false};
std::atomic<long> byProgram{0};
std::atomic<long> byOthers{0};
std::atomic<std::uintptr_t> firstProgramCaller{0};

void count(const void *caller) {
    if (!counting.load(std::memory_order_relaxed)) {
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    if (programCode.contains(caller)) {
        std::uintptr_t none = 0;
        firstProgramCaller.compare_exchange_strong(none, address);
        ++byProgram;
    } else {
        ++byOthers;
    }
}

} // namespace

// Every allocation in the process passes through these; the executable's definitions win.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" void *malloc(size_t size) noexcept {
    count(__builtin_return_address(0));
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t items, size_t size) noexcept {
    count(__builtin_return_address(0));
    return __libc_calloc(items, size);
}
extern "C" void *realloc(void *pointer, size_t size) noexcept {
    count(__builtin_return_address(0));
    return __libc_realloc(pointer, size);
}
extern "C" void free(void *pointer) noexcept {
    __libc_free(pointer);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

void *operator new(size_t size) {
    count(__builtin_return_address(0));
    if (void *block = __libc_malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void *operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void *pointer) noexcept {
    __libc_free(pointer);
}
void operator delete[](void *pointer) noexcept {
    __libc_free(pointer);
}
void operator delete(void *pointer, size_t) noexcept {
    __libc_free(pointer);
}
void operator delete[](void *pointer, size_t) noexcept {
    __libc_free(pointer);
}

// SDL's own allocator, as the program would call it; SDL's internal calls don't come through here.
template <class Function> Function realSdl(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
extern "C" void *SDL_malloc(size_t size) {
    static const auto real = realSdl<void *(*)(size_t)>("SDL_malloc");
    count(__builtin_return_address(0));
    return real(size);
}
extern "C" void *SDL_calloc(size_t nmemb, size_t size) {
    static const auto real = realSdl<void *(*)(size_t, size_t)>("SDL_calloc");
    count(__builtin_return_address(0));
    return real(nmemb, size);
}
extern "C" void *SDL_realloc(void *mem, size_t size) {
    static const auto real = realSdl<void *(*)(void *, size_t)>("SDL_realloc");
    count(__builtin_return_address(0));
    return real(mem, size);
}

namespace {

using Present = void (*)(SDL_Renderer *);
int framesPresented = 0;

} // namespace

// Wraps the real present to open and close the counted stretch of frames, and to ask the loop to
// quit after it.
extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    static const auto realPresent = realSdl<Present>("SDL_RenderPresent");
    realPresent(renderer);
    ++framesPresented;
    if (framesPresented == kWarmUpFrames) {
        counting = true;
    } else if (framesPresented == kWarmUpFrames + kCountedFrames) {
        counting = false;
        SDL_Event quitRequest{};
        quitRequest.type = SDL_QUIT;
        SDL_PushEvent(&quitRequest);
    }
}

namespace {

TEST(Allocation, NoneByTheProgramInSteadyFrames) {
    programCode = findExecutableCode();
    ASSERT_LT(programCode.start, programCode.end);
    resetScene();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    runFrames();
    shutdownSDL();

    ASSERT_EQ(framesPresented, kWarmUpFrames + kCountedFrames);
    EXPECT_EQ(byProgram.load(), 0) << "first allocating call returns to 0x" << std::hex
                                   << firstProgramCaller.load() - programCode.base
                                   << " (addr2line -f -C -e oskrel_allocation_tests)";
    // SDL and the driver allocate as they draw; that is theirs, and only reported.
    RecordProperty("others_per_frame", std::to_string(byOthers.load() / kCountedFrames));
    std::printf("allocations per frame: %ld by the program, %.1f by SDL and the driver\n",
                byProgram.load() / kCountedFrames,
                static_cast<double>(byOthers.load()) / kCountedFrames);
}

} // namespace

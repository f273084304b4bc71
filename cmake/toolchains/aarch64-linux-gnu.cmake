# Cross-building for 64-bit ARM Linux (Debian's arm64, Raspberry Pi OS on a Raspberry Pi) on another
# Debian machine, with crossbuild-essential-arm64 and the target's libraries installed beside the
# machine's own (multiarch: libsdl2-dev:arm64), where CMake finds them by the compiler's triplet:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

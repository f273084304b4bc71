# The hardening Debian gives its packages, on by default. A user's own CXXFLAGS and LDFLAGS still
# apply; where they already choose a _FORTIFY_SOURCE level, theirs stands.
option(OSKREL_HARDENING "Build with Debian's hardening flags" ON)
if(NOT OSKREL_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortified calls need the optimiser, which a Debug build leaves off.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

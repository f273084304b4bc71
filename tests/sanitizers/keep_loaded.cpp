// Preloaded into sanitizer runs only: keeps every library mapped after dlclose, so that a leak
// found at exit still names the library that allocated it (SDL unloads X11, OpenGL and Mesa at
// shutdown, and a stack through an unloaded library reads only "<unknown module>").
#include <dlfcn.h>

extern "C" int dlclose(void *) {
    return 0;
}

// Oskrel's entry point: a wireframe cube turning in its own window until the user closes it.
#include "scene.h"

// Any command-line arguments are ignored.
int main() {
    return run();
}

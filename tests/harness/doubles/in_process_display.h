// Linked into the in-process tests, and so over every call of the program's to these SDL functions
// in that binary (SDL's own calls don't come through them): a display at another refresh, which no
// machine here has, and a count of the frames presented, for a test to wait on from another thread.
#pragma once

// From now on the window's display reports `hz` (0: SDL's own answer again).
void reportRefreshRate(int hz);

// The frames presented since the count was last set to 0.
int presentsSoFar();
void resetPresents();

// The scene state every part of Oskrel works through, the fixed settings of the picture, and the
// steps of the program that share them.
#pragma once

#include "SDL.h"

#include <chrono>

// ---- Fixed settings ----

constexpr const char *kWindowTitle = "Oskrel";
// The only lines the program writes, on stderr, each with SDL's own reason in place of %s.
constexpr const char *kWindowFailure = "SDL window failed to initialise: %s\n";
constexpr const char *kRendererFailure = "SDL renderer failed to initialise: %s\n";
constexpr const char *kDisplayLost = "SDL display connection lost: %s\n";
constexpr int kWindowWidth = 640;    // pixels
constexpr int kWindowHeight = 512;   // pixels
constexpr float kRenderScale = 2.0f; // window pixels per logical unit, in x and in y
constexpr Uint32 kRendererFlags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC;
// Where no accelerated renderer can be made (an X server without OpenGL, as over ssh -X): SDL's
// own, whose presents don't wait and which the loop paces itself.
constexpr Uint32 kSoftwareRendererFlags = SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC;
constexpr int kPreferredRenderDriver = 0; // the first driver in SDL's list (OpenGL on Linux)
// SDL's own pick among the drivers that meet the flags, the one SDL_RENDER_DRIVER names first.
constexpr int kAnyRenderDriver = -1;

// Where SDL reports no refresh rate for the window's display (Xvfb and the offscreen driver don't).
constexpr int kFallbackRefreshRate = 60; // Hz
// A frame starts no sooner than a refresh less this part of one after the one before it started
// (keepPace says why).
constexpr int kFrameLeadPart = 16;
// How often the loop asks SDL again for the display's refresh: an output's rate can change under
// the window, and SDL may then have the new one without sending any event.
constexpr std::chrono::milliseconds kRefreshReadEvery{250};
// Once the window's compositor hangs up, how long the loop has to end by itself before the watch
// on the connection ends the program.
constexpr std::chrono::milliseconds kDisplayLostGrace{1000};

constexpr double kStartAngle = -0.1;    // radians, before the first frame's step
constexpr double kAngleStep = 0.05;     // radians added before each frame is drawn
constexpr double kCubeSide = 80.0;      // logical units
constexpr double kViewDistance = 200.0; // logical units from the viewer to the cube's centre
constexpr double kCentreX = 160.0;      // logical x where the model origin is drawn
constexpr double kCentreY = 128.0;      // logical y where the model origin is drawn

constexpr SDL_Color kBackgroundColour{0, 16, 0, 255};
constexpr SDL_Color kLineColour{0, 240, 0, 255};

constexpr int kVertexCount = 8;
constexpr int kEdgeCount = 12;

// The base cube as signs of half the side: vertices 0 to 3 go round the face nearer the viewer
// (z = -l), and vertex i + 4 lies straight behind vertex i.
constexpr double kBaseCube[kVertexCount][3] = {
    {-1, -1, -1}, {-1, +1, -1}, {+1, +1, -1}, {+1, -1, -1},
    {-1, -1, +1}, {-1, +1, +1}, {+1, +1, +1}, {+1, -1, +1},
};

// The twelve edges in drawing order: the near face, the far face, then the four that join them.
constexpr int kEdges[kEdgeCount][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {3, 7}, {1, 5}, {2, 6},
};

// ---- Scene state: one copy for the whole run, zero until a step assigns it ----
// The short names (rx, l, fs, c, s, xt, yt, vx, vy, sr) are the program's names for its state
// since its first version, kept so that the passes read as the formulas they compute.

inline double rx; // rotation angle about all three axes, radians; grows by kAngleStep a frame
inline double l;  // half the cube's side, logical units
inline double fs; // distance from the viewer to the cube's centre, logical units
inline double c;  // cos(rx), set once a frame
inline double s;  // sin(rx), set once a frame

inline double x[kVertexCount]; // model coordinates of each vertex: the base cube, then turned
inline double y[kVertexCount];
inline double z[kVertexCount];
inline double xt; // scratch copies of one vertex's x and y while it is turned
inline double yt;

inline double vx[kVertexCount]; // projected position of each vertex in the 320 by 256 logical area
inline double vy[kVertexCount];

// The frame loop's pace.
using PaceClock = std::chrono::steady_clock;
inline PaceClock::duration refreshInterval; // of the window's display
inline PaceClock::time_point refreshReadAt; // when SDL was last asked for it
inline PaceClock::time_point frameStart;    // when the latest frame began

inline bool quit;          // set when the user asks to quit (a close, Escape); ends the loop
inline bool pictureMoved;  // a viewport holds the picture in the middle of a larger window
inline SDL_Window *window; // the program's one window
inline SDL_Renderer *sr;   // the window's renderer
inline SDL_Event event;    // filled by each poll of the event queue

// ---- Steps of the program ----

// Video set-up and tear-down.
int initSDL();     // 0 with window and sr made; 1 after one line on stderr saying why not
int shutdownSDL(); // destroys the renderer and the window and shuts SDL down; always 0
int displayLost(); // once the loop has ended: 1 after one line on stderr where the display went
                   // away under the window, 0 where the user asked to quit

// The watch on a Wayland window's connection (its socket), from set-up till the loop ends.
void watchDisplay(int socket);
void stopWatchingDisplay();
bool sayDisplayLost(int error); // the line, once: false where it was said already

// The frame loop.
int run();             // the whole program: set-up, frames until a quit, tear-down; the exit status
void startScene();     // the drawing scale and the scene's constants, once after set-up
void placePicture();   // centres the picture where the window is given more than its own size
void readRefresh();    // sets refreshInterval from the refresh SDL reports for the window's display
void noteEvent();      // acts on the event just taken: a quit request or Escape sets quit, a move
                       // to another display reads its refresh, and a new size places the picture
void pollEvents();     // drains the event queue
bool windowIsHidden(); // minimized, or hidden by the window system
bool waitWhileHidden(); // takes events as they come until the window shows or a quit; false if
                        // SDL can't wait
void loadBaseCube();    // writes the base cube into x, y, z
void advanceAngle();    // steps rx and sets c and s from it
void prepareFrame();    // a frame before it is drawn: the base cube, the angle's step, rotate
void keepPace();        // holds the next frame to its earliest start, then marks its start and,
                        // now and then, reads the refresh again
void runFrames();       // frame after frame, while the window shows, until quit is set

// The per-frame passes.
void rotate(); // turns x, y, z by rx about x, y and z, then projects them into vx, vy
void render(); // clears, draws the twelve edges from vx, vy, and presents

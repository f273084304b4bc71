// The geometry pass: each frame's turn of the eight vertices and their perspective projection.
#include "scene.h"

void rotate() {
    for (int i = 0; i < kVertexCount; ++i) {
        // About the x axis: y turns toward z.
        yt = y[i];
        y[i] = yt * c - s * z[i];
        z[i] = c * z[i] + s * yt;
        // About the y axis: z turns toward x.
        xt = x[i];
        x[i] = s * z[i] + c * xt;
        z[i] = c * z[i] + (-s) * xt;
        // About the z axis: x turns toward y.
        xt = x[i];
        x[i] = xt * c - s * y[i];
        y[i] = c * y[i] + s * xt;
        // The viewer stands fs in front of the cube's centre; a point at z = 0 keeps its size.
        vx[i] = kCentreX + (fs * x[i]) / (z[i] + fs);
        vy[i] = kCentreY + (fs * y[i]) / (z[i] + fs);
    }
}

// Where each frame's time went, from the present before it to its own present's return: the
// machine's (what the thread that presents waited for a CPU), the display's (the present's wait
// off the CPU: for the refresh, the compositor, the driver's threads), and the rest, the
// program's own (its running, its sleeps, its other waits). Each the middle over a stretch of
// frames, made one way in the frame probe and in the tests' readers of its log.
#pragma once

#include "harness/instruments.h"
#include "harness/statistics.h"

// Seconds, each the middle over the frames.
struct FrameTimes {
    double own = 0;           // the frame's interval less the machine's and the display's part
    double ran = 0;           // the thread's running
    double sleptOrWaited = 0; // its own less its running: its sleeps and its other waits
    double waitedForCpu = 0;  // the machine's part
    double display = 0;       // the display's part
};

namespace frame_time {

inline double waitedForCpu(const LoggedFrame &before, const LoggedFrame &frame) {
    return frame.presentedWaited - before.presentedWaited;
}

inline double ran(const LoggedFrame &before, const LoggedFrame &frame) {
    return frame.presentedRan - before.presentedRan;
}

inline double display(const LoggedFrame &, const LoggedFrame &frame) {
    return frame.presented - frame.called - (frame.presentedRan - frame.calledRan) -
           (frame.presentedWaited - frame.calledWaited);
}

inline double own(const LoggedFrame &before, const LoggedFrame &frame) {
    return frame.presented - before.presented - waitedForCpu(before, frame) -
           display(before, frame);
}

inline double sleptOrWaited(const LoggedFrame &before, const LoggedFrame &frame) {
    return own(before, frame) - ran(before, frame);
}

} // namespace frame_time

// Of frames[from, to) (from 1 on: each needs the one before it), with room in `scratch` for as
// many values.
inline FrameTimes frameTimesOf(const LoggedFrame *frames, long from, long to, double *scratch) {
    FrameTimes times;
    from = from < 1 ? 1 : from;
    if (to <= from) {
        return times;
    }
    const auto middle = [&](double (*part)(const LoggedFrame &, const LoggedFrame &)) {
        for (long i = from; i < to; ++i) {
            scratch[i - from] = part(frames[i - 1], frames[i]);
        }
        return medianOf(scratch, scratch + (to - from));
    };
    times.own = middle(frame_time::own);
    times.ran = middle(frame_time::ran);
    times.sleptOrWaited = middle(frame_time::sleptOrWaited);
    times.waitedForCpu = middle(frame_time::waitedForCpu);
    times.display = middle(frame_time::display);
    return times;
}

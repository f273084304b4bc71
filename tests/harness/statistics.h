// The figures made of many presents, computed one way wherever they are made: in the frame probe,
// the queued display, the tests and (through the figures tool) the scripts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The middle of the values in [begin, end), which it reorders: of two middle ones, the upper.
inline double medianOf(double *begin, double *end) {
    if (begin == end) {
        return 0;
    }
    double *middle = begin + (end - begin) / 2;
    std::nth_element(begin, middle, end);
    return *middle;
}

inline double medianOf(std::vector<double> values) {
    return medianOf(values.data(), values.data() + values.size());
}

// Presents a second over a stretch of them: those after the first, over the time from the first
// to the last (seconds).
inline double presentsASecond(long presents, double firstToLast) {
    return presents > 1 && firstToLast > 0 ? static_cast<double>(presents - 1) / firstToLast : 0;
}

// Thinning a long series of (time, value) points for a plot `columns` pixels wide:
// per pixel column the first and last point and the lowest and highest value, in time
// order, so that every spike stays visible however many points fall on one pixel.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tarvelo::analysis {

struct PlotPoint {
    double t;
    double v;
};

// `points` in ascending time; those outside [t0, t1] are left out, except the nearest
// one on each side (so that lines run to the edges). At most 4 points per column.
void decimateMinMax(std::span<const PlotPoint> points, double t0, double t1, int columns,
                    std::vector<PlotPoint>& out);

}  // namespace tarvelo::analysis

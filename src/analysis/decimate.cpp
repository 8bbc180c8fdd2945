/*
 * Thins a time-sorted series to at most four points per pixel column over [t0, t1]. Two binary
 * searches find the slice in range. Each column then keeps its first, lowest, highest and last
 * point in time order. The nearest point outside the range on each side is added so that lines
 * reach the edges. `out` is cleared first and stays empty for no points, no columns, or an empty,
 * inverted or NaN range.
 */
#include "analysis/decimate.h"

#include <algorithm>
#include <cmath>

namespace tarvelo::analysis {

void decimateMinMax(std::span<const PlotPoint> points, double t0, double t1, int columns,
                    std::vector<PlotPoint>& out) {
    out.clear();
    if (points.empty() || columns <= 0 || !(t1 > t0)) {
        return;
    }
    const auto byTime = [](const PlotPoint& p, double t) { return p.t < t; };
    // begin is the first point with t >= t0, and end is one past the last with t <= t1, so points
    // exactly on a bound are drawn.
    std::size_t begin = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), t0, byTime) - points.begin());
    std::size_t end = static_cast<std::size_t>(
        std::upper_bound(points.begin(), points.end(), t1,
                         [](double t, const PlotPoint& p) { return t < p.t; }) -
        points.begin());
    if (begin > 0) {
        out.push_back(points[begin - 1]);
    }
    const double perColumn = (t1 - t0) / columns;
    std::size_t i = begin;
    while (i < end) {
        // Example: t0 = 0, t1 = 10 and 5 columns give 2 per column; a point at 3.5 is column 1,
        // which ends at 4.
        const auto column = static_cast<long long>(std::floor((points[i].t - t0) / perColumn));
        const double columnEnd = t0 + static_cast<double>(column + 1) * perColumn;
        const std::size_t first = i;
        std::size_t low = i;
        std::size_t high = i;
        while (i < end && points[i].t < columnEnd) {
            if (points[i].v < points[low].v) {
                low = i;
            }
            if (points[i].v > points[high].v) {
                high = i;
            }
            ++i;
        }
        // Rounding can put a point at or past its own computed columnEnd; stepping over it keeps
        // the loop moving, and that point is emitted alone.
        if (i == first) {
            ++i;  // a point exactly on the last edge
        }
        const std::size_t last = i - 1;
        // Sorting low and high keeps time order; since first <= both <= last, skipping repeats of
        // the previous index removes every duplicate.
        std::size_t keep[4] = {first, std::min(low, high), std::max(low, high), last};
        std::size_t previous = static_cast<std::size_t>(-1);
        for (std::size_t k : keep) {
            if (k != previous) {
                out.push_back(points[k]);
                previous = k;
            }
        }
    }
    if (end < points.size()) {
        out.push_back(points[end]);
    }
}

}  // namespace tarvelo::analysis

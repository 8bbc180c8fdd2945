// The two plotting libraries Debian packages for Qt 6, side by side, offscreen:
// a live plot of 4 signals with 1 million points each, redrawn as it scrolls (the
// program's live plot redraws 20 times a second, so a redraw must take under 50 ms),
// and a 25-million-point trace decimated per pixel column, then drawn.
#include <benchmark/benchmark.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/decimate.h"

namespace {

// The size of the offscreen plots; the width is also the number of pixel columns the big trace is
// decimated to.
constexpr int kWidth = 1000;
constexpr int kHeight = 400;

// A deterministic curve per series: a sine whose frequency grows with the series index, raised 50
// per series, plus a jitter of 0 to 12 from (i * 7919) % 13. Series 0 at point 0 gives 0; all
// values stay within -100 and 262, inside the fixed -150 to 300 axis.
double signalValue(int series, std::size_t i) {
    return std::sin(static_cast<double>(i) * 0.001 * (series + 1)) * 100 + series * 50 +
           static_cast<double>((i * 7919) % 13);
}

void BM_LivePlot_QCustomPlot(benchmark::State& state) {
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    constexpr std::size_t kPoints = 1'000'000;
    for (int s = 0; s < 4; ++s) {
        QVector<double> t(kPoints), v(kPoints);
        for (std::size_t i = 0; i < kPoints; ++i) {
            t[static_cast<int>(i)] = static_cast<double>(i) * 0.001;
            v[static_cast<int>(i)] = signalValue(s, i);
        }
        // The last argument tells QCustomPlot the keys are already sorted, so it does not sort a
        // million points.
        plot.addGraph()->setData(t, v, true);
    }
    plot.yAxis->setRange(-150, 300);
    double start = 0;
    for (auto _ : state) {
        // The whole history in view, scrolling on.
        start += 0.05;
        // Points run from 0 to 999.999 s, so a 1,000 s window keeps nearly the whole history in
        // view while it moves 0.05 s per redraw.
        plot.xAxis->setRange(start, start + 1000);
        // An immediate refresh draws synchronously instead of queuing the repaint, and toPixmap
        // renders once more into a pixmap, so the drawing work is done inside the timed loop.
        plot.replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(plot.toPixmap(kWidth, kHeight));
    }
    // As a rate counter, the iteration count is divided by the elapsed time.
    state.counters["redraws_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LivePlot_QCustomPlot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LivePlot_QtCharts(benchmark::State& state) {
    // The view takes ownership of the chart, and the chart of the axes and series added to it, so
    // these raw allocations are freed with the view.
    auto* chart = new QChart;
    QChartView view(chart);
    view.resize(kWidth, kHeight);
    constexpr std::size_t kPoints = 1'000'000;
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (int s = 0; s < 4; ++s) {
        QList<QPointF> points(kPoints);
        for (std::size_t i = 0; i < kPoints; ++i) {
            points[static_cast<qsizetype>(i)] =
                QPointF(static_cast<double>(i) * 0.001, signalValue(s, i));
        }
        auto* series = new QLineSeries;
        // replace hands over all million points in one call instead of appending them one by one.
        series->replace(points);
        chart->addSeries(series);
        // The axes are added to the chart and the series to the chart before the series is
        // attached to them.
        series->attachAxis(x);
        series->attachAxis(y);
    }
    y->setRange(-150, 300);
    double start = 0;
    for (auto _ : state) {
        start += 0.05;
        x->setRange(start, start + 1000);
        // grab renders the view into a pixmap on every iteration, which is the redraw being timed.
        benchmark::DoNotOptimize(view.grab());
    }
    state.counters["redraws_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LivePlot_QtCharts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 25 million points of one signal: decimated to the plot's width, then drawn.
std::vector<tarvelo::analysis::PlotPoint>& bigTrace() {
    // Built once on first use and shared by both decimated benchmarks; the first call comes before
    // their timed loop. Times run from 0 to about 2,500 s in 0.1 ms steps.
    static std::vector<tarvelo::analysis::PlotPoint> points = [] {
        std::vector<tarvelo::analysis::PlotPoint> p(25'000'000);
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = {static_cast<double>(i) * 1e-4, signalValue(0, i)};
        }
        return p;
    }();
    return points;
}

// Each iteration decimates the full trace over its whole time span to one min/max pair per pixel
// column, then hands the result to the library's drawing; the output vector is reused across
// iterations.
template <class Draw>
void decimatedPlot(benchmark::State& state, Draw draw) {
    const auto& points = bigTrace();
    std::vector<tarvelo::analysis::PlotPoint> shown;
    for (auto _ : state) {
        tarvelo::analysis::decimateMinMax(points, points.front().t, points.back().t, kWidth, shown);
        draw(shown);
    }
    // Items are input points, so the rate is trace points decimated and drawn per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
    // Taken from the last iteration's decimation.
    state.counters["points_drawn"] = static_cast<double>(shown.size());
}

void BM_Decimated25M_QCustomPlot(benchmark::State& state) {
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    QCPGraph* graph = plot.addGraph();
    plot.yAxis->setRange(-150, 300);
    decimatedPlot(state, [&](const std::vector<tarvelo::analysis::PlotPoint>& shown) {
        // The conversion into the library's own containers is inside the timed loop, as it would
        // be for a real redraw.
        QVector<double> t(static_cast<int>(shown.size())), v(static_cast<int>(shown.size()));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            t[static_cast<int>(i)] = shown[i].t;
            v[static_cast<int>(i)] = shown[i].v;
        }
        graph->setData(t, v, true);
        // The horizontal range follows the first and last points shown.
        plot.xAxis->setRange(t.front(), t.back());
        plot.replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(plot.toPixmap(kWidth, kHeight));
    });
}
BENCHMARK(BM_Decimated25M_QCustomPlot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decimated25M_QtCharts(benchmark::State& state) {
    auto* chart = new QChart;
    QChartView view(chart);
    view.resize(kWidth, kHeight);
    auto* series = new QLineSeries;
    chart->addSeries(series);
    // The default axes are made after the series is added, so there is one horizontal and one
    // vertical axis for the draw step to find with front().
    chart->createDefaultAxes();
    decimatedPlot(state, [&](const std::vector<tarvelo::analysis::PlotPoint>& shown) {
        QList<QPointF> points(static_cast<qsizetype>(shown.size()));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            points[static_cast<qsizetype>(i)] = QPointF(shown[i].t, shown[i].v);
        }
        series->replace(points);
        chart->axes(Qt::Horizontal).front()->setRange(points.front().x(), points.back().x());
        // The vertical range is set on every draw to the same -150 to 300 as the other library's
        // plot.
        chart->axes(Qt::Vertical).front()->setRange(-150, 300);
        benchmark::DoNotOptimize(view.grab());
    });
}
BENCHMARK(BM_Decimated25M_QtCharts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

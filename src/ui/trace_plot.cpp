/*
 * Feeds a signal plot window from the trace index. open makes the window once and installs a
 * handler, so each signal added to its watch starts load. load copies what a reader needs and
 * starts a thread that decodes the matching frames the filter passes into time and value points.
 * Each batch of points is appended under the Load's mutex, and the frame count read is published
 * atomically. refresh, run on the trace window's tick, finds each Load's watch item by signal and
 * channel and pushes the points so far. It hands over the full vector once the Load is finished,
 * then erases it, and shows the summed progress in the title.
 */
#include "ui/trace_plot.h"

#include <QWidget>
#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "core/signals/signal_databases.h"
#include "ui/signal_window.h"

namespace tarvelo {

TracePlot::TracePlot(Parts parts) : m_parts(std::move(parts)) {}

TracePlot::~TracePlot() = default;

QString TracePlot::title() const {
    // refresh appends the reading progress to this text while loads run.
    return tr("信号曲线 - ") + m_parts.window->windowTitle();
}

SignalWindow* TracePlot::open() {
    if (!m_window) {
        m_window = new SignalWindow(nullptr, *m_parts.databases, m_parts.window);
        // The Qt::Window flag makes the plot a top-level window of its own, not a widget drawn
        // inside the trace window.
        m_window->setWindowFlag(Qt::Window);
        m_window->setWindowTitle(title());
        m_window->resize(1000, 520);
        // The handler gets the watch index of the item just added; each addition starts a reader
        // of its own.
        m_window->setAddedHandler([this](std::size_t item) { load(item); });
    }
    m_window->show();
    m_window->raise();
    return m_window;
}

void TracePlot::load(std::size_t item) {
    const SignalWatch::Item& i = m_window->watch().items()[item];
    // An item with no signal has nothing to decode, so no reader starts for it.
    if (!i.signal) {
        return;
    }
    // The databases stay alive for the read, whatever the user does meanwhile.
    auto keep = std::make_shared<const DatabaseSnapshot>(*m_parts.databases);
    auto load = std::make_unique<Load>();
    load->channel = i.channel;
    load->signal = i.signal;
    trace::TraceIndex* index = m_parts.index;
    // At least 1, so a running load always adds to the progress denominator in refresh; `end`
    // below is taken now, so the reader covers only the frames indexed at this moment.
    load->total = std::max<std::uint64_t>(index->frameCount(), 1);
    Load* target = load.get();
    // Everything the reader uses is copied into locals and captured by value, so the thread never
    // reads m_parts or the watch item, which the UI thread may change meanwhile.
    const std::shared_ptr<const trace::FrameSelection> selection = m_parts.selection();
    const std::uint64_t end = index->frameCount();
    const std::int64_t startNs = m_parts.startNs();
    const dbc::Message* message = i.message;
    const dbc::Signal* signal = i.signal;
    const auto channel = static_cast<std::uint8_t>(i.channel);
    const std::uint32_t id = i.id;
    const bool extended = i.extended;
    load->thread = std::jthread([=, keep = std::move(keep)](std::stop_token stop) {
        (void)keep;  // the message and signal below live in its databases
        std::vector<trace::TraceFrame> batch;
        std::vector<analysis::PlotPoint> found;  // this batch's, handed over under one lock
        // Starting at minus infinity lets the first point through; a later point earlier than the
        // last kept one is dropped, so times stay ascending: 1.0, 0.9, 1.2 keeps 1.0 and 1.2.
        double lastT = -std::numeric_limits<double>::infinity();
        std::uint64_t next = 0;
        while (!stop.stop_requested() &&
               trace::readSelected(*index, next, end, selection.get(), batch)) {
            found.clear();
            for (const trace::TraceFrame& f : batch) {
                // Only frames of the item's channel, identifier and frame format are decoded;
                // remote and error frames are skipped.
                if (f.channel != channel || f.id != id || f.has(trace::kExtended) != extended ||
                    f.has(trace::kRemote) || f.has(trace::kError)) {
                    continue;
                }
                // Seconds from the rows' start time: a frame 2,500,000,000 ns after startNs gives
                // 2.5.
                const double t = static_cast<double>(f.timeNs - startNs) / 1e9;
                if (const auto v = dbc::decode(
                        *message, *signal, std::span<const std::uint8_t>(f.data.data(), f.length));
                    v && t >= lastT) {
                    found.push_back({t, v->physical});
                    lastT = t;
                }
            }
            // One lock per batch rather than per point keeps refresh's lock short of contention.
            if (!found.empty()) {
                std::lock_guard lock(target->mutex);
                target->points.insert(target->points.end(), found.begin(), found.end());
            }
            // Relaxed is enough: `read` only feeds the progress figure.
            target->read.store(next, std::memory_order_relaxed);
        }
        // Release pairs with refresh's acquire, so once finished is seen the points are complete.
        target->finished.store(true, std::memory_order_release);
    });
    m_loads.push_back(std::move(load));
}

void TracePlot::refresh() {
    if (!m_window) {
        return;
    }
    std::uint64_t loadRead = 0;
    std::uint64_t loadTotal = 0;
    for (auto it = m_loads.begin(); it != m_loads.end();) {
        Load& load = **it;
        const bool finished = load.finished.load(std::memory_order_acquire);
        std::optional<std::size_t> item;
        const auto& items = m_window->watch().items();
        // The item is looked up every tick, since items can be added or removed meanwhile; a Load
        // whose item is gone still runs but shows nothing.
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].signal == load.signal && items[k].channel == load.channel) {
                item = k;
                break;
            }
        }
        // After finished the reader no longer touches points, so they are moved out without the
        // lock; erasing destroys the Load and joins its already ended thread.
        if (finished) {
            if (item) {
                m_window->setPoints(*item, std::move(load.points));
            }
            it = m_loads.erase(it);
            continue;
        }
        // The points as they come, so that a long trace's plot grows instead of staying
        // empty until the end.
        {
            std::lock_guard lock(load.mutex);
            // The plot gets a copy only when the count changed since the last tick.
            if (item && load.points.size() != load.shown) {
                load.shown = load.points.size();
                m_window->setPoints(*item, load.points);
            }
        }
        // Progress is summed over all loads: 50 of 100 and 100 of 300 frames give 150 of 400,
        // shown as 37%.
        loadRead += load.read.load(std::memory_order_relaxed);
        loadTotal += load.total;
        ++it;
    }
    m_window->setWindowTitle(
        loadTotal > 0 ? title() + tr("（读入中 %1%）").arg(100 * loadRead / loadTotal) : title());
}

}  // namespace tarvelo

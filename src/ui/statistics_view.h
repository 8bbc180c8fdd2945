// The bus statistics panel: per channel the frame rate now and at the peak, the bus
// load from each frame's length in bits (without stuffing and with the worst-case
// stuffing), the controller's state and error counters, error frames by class, and
// every stage's lost frames. The frames come from the bus worker's fan-out (every
// frame, also while the list's display is paused), the controller's figures from the
// adapter; error frames in the frame stream count too. Above them, how the bus thread
// is scheduled (real-time or not), which decides whether periods hold on a busy machine.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/bus_stats.h"
#include "analysis/frame_clock.h"
#include "can/bus_health.h"
#include "core/bus/frame_fanout.h"
#include "core/bus/realtime.h"
#include "core/bus/view_state.h"

class QLabel;
class QTableWidget;

namespace tarvelo {

class StatisticsView : public QWidget {
    Q_OBJECT

  public:
    struct Sources {
        // The bit rate channel c runs at, 0 when unknown.
        std::function<std::uint32_t(int channel)> bitRate;
        // The data phase's bit rate of CAN FD channel c, 0 for a classic one.
        std::function<std::uint32_t(int channel)> dataBitRate;
        // Every stage's lost frames, zeros included.
        std::function<std::vector<LossCount>()> losses;
        // What the adapter says of channel c's controller.
        std::function<BusHealth(int channel)> health;
        // How the bus thread is scheduled.
        std::function<RealtimeGrant()> timing;
    };
    StatisticsView(FrameFanout& fanout, Sources sources, QWidget* parent = nullptr);
    ~StatisticsView() override;

    QTableWidget* table() const { return m_table; }
    QLabel* timingLabel() const { return m_timing; }
    // The tick: takes the frames waiting and refreshes the figures as of `nowNs` (the
    // wall clock unless a test gives its own).
    void tick(std::optional<std::int64_t> nowNs = std::nullopt);
    void clear();

  private:
    FrameFanout& m_fanout;
    Sources m_sources;
    std::shared_ptr<TraceRing> m_ring;
    std::vector<trace::TraceFrame> m_batch;
    analysis::BusStats m_stats;
    std::array<BusHealthCounter, 2> m_streamErrors;  // error frames among the frames
    analysis::FrameClock m_frameClock;               // a channel is quiet on the frames' own clock
    QTableWidget* m_table = nullptr;
    QLabel* m_timing = nullptr;
    QTimer m_timer;
};

}  // namespace tarvelo

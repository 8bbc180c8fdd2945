// The signals an engineer watches: chosen from the loaded databases, fed with every
// frame of the live traffic, each keeping its last, lowest and highest value and its
// history for the plot (a bounded window of the newest points). User-interface
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/decimate.h"
#include "core/signals/signal_databases.h"
#include "trace/trace_frame.h"

namespace tarvelo {

class SignalWatch {
  public:
    struct Item {
        int channel = 0;
        std::string messageName;
        std::string signalName;
        std::uint32_t id = 0;
        bool extended = false;
        // Bound to the databases as loaded now; null when they no longer have it.
        const dbc::Message* message = nullptr;
        const dbc::Signal* signal = nullptr;
        std::vector<analysis::PlotPoint> points;  // seconds since the watch started
        bool seen = false;
        double last = 0;
        double lowest = 0;
        double highest = 0;
        const std::string* lastText = nullptr;  // the value table's text of `last`
        bool plotted = true;

        std::string label() const;  // "Engine.Speed (CAN1)"
    };

    // Each signal keeps at most `maxPoints` points (the oldest half goes when full).
    explicit SignalWatch(std::size_t maxPoints = 1'000'000) : m_maxPoints(maxPoints) {}

    // "CAN1 Engine.Speed" for every signal of every loaded database.
    static std::vector<std::string> choices(const SignalDatabases& databases);
    // Adds a choice as choices() words it; false when it names nothing loaded or is
    // watched already.
    bool add(const SignalDatabases& databases, const std::string& choice);
    void remove(std::size_t index);
    // The values and histories go; the signals stay.
    void clear();
    // After the databases changed: signals they no longer have stop getting values.
    void rebind(const SignalDatabases& databases);

    void feed(const trace::TraceFrame& frame);
    std::vector<Item>& items() { return m_items; }
    const std::vector<Item>& items() const { return m_items; }
    // The time (ns since 1970) that the points count from: the first frame fed.
    std::int64_t startNs() const { return m_startNs; }

  private:
    std::size_t m_maxPoints;
    std::vector<Item> m_items;
    std::int64_t m_startNs = 0;
    bool m_started = false;
};

}  // namespace tarvelo

/*
 * Tracks the signals an engineer chose. choices words them as "CANn Message.Signal", add parses
 * such a text back, finds the identifier by message name and binds the item to message and signal
 * pointers. feed then decodes each matching frame into last, lowest and highest values and a time
 * series. Because the pointers point into the loaded databases, rebind must run after the
 * databases change. clear resets values and histories but keeps the items. Every item counts time
 * in seconds from the first frame that decoded for any item.
 */
#include "core/signals/signal_watch.h"

#include <algorithm>

namespace tarvelo {

namespace {

void bind(SignalWatch::Item& item, const SignalDatabases& databases) {
    item.message = nullptr;
    item.signal = nullptr;
    // The message name must match as well, because the identifier lookup can yield another file's
    // message with the same identifier. The item then stays unbound.
    const dbc::Message* m = databases.message(item.channel, item.id, item.extended);
    if (m && m->name == item.messageName) {
        if (const dbc::Signal* s = m->signal(item.signalName)) {
            item.message = m;
            item.signal = s;
        }
    }
}

}  // namespace

std::string SignalWatch::Item::label() const {
    return messageName + "." + signalName + " (CAN" + std::to_string(channel + 1) + ")";
}

std::vector<std::string> SignalWatch::choices(const SignalDatabases& databases) {
    std::vector<std::string> all;
    for (int c = 0; c < SignalDatabases::kChannels; ++c) {
        for (const SignalDatabases::Entry& e : databases.entries(c)) {
            for (const dbc::Message& m : e.database->messages) {
                for (const dbc::Signal& s : m.signalList) {
                    all.push_back("CAN" + std::to_string(c + 1) + " " + m.name + "." + s.name);
                }
            }
        }
    }
    return all;
}

bool SignalWatch::add(const SignalDatabases& databases, const std::string& choice) {
    // "CAN1 x" is the shortest text that can pass, at six characters. The channel digit '1' or '2'
    // becomes 0 or 1.
    if (choice.size() < 6 || choice.compare(0, 3, "CAN") != 0 ||
        (choice[3] != '1' && choice[3] != '2') || choice[4] != ' ') {
        return false;
    }
    Item item;
    item.channel = choice[3] - '1';
    const std::string name = choice.substr(5);
    // The split is at the first dot, so "CAN2 Body.Door.L" gives message "Body" and signal
    // "Door.L".
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    item.messageName = name.substr(0, dot);
    item.signalName = name.substr(dot + 1);
    for (const SignalDatabases::Entry& e : databases.entries(item.channel)) {
        if (const dbc::Message* m = e.database->message(item.messageName)) {
            item.id = m->id;
            item.extended = m->extended;
            break;
        }
    }
    bind(item, databases);
    if (!item.signal) {
        return false;
    }
    // Duplicates are judged by the bound pointers, not by the texts.
    for (const Item& i : m_items) {
        if (i.channel == item.channel && i.message == item.message && i.signal == item.signal) {
            return false;
        }
    }
    m_items.push_back(std::move(item));
    return true;
}

void SignalWatch::remove(std::size_t index) {
    if (index < m_items.size()) {
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void SignalWatch::clear() {
    for (Item& i : m_items) {
        i.points.clear();
        i.seen = false;
        i.lastText = nullptr;
    }
    // m_startNs is kept, but the next decoded frame sets it afresh because m_started is false.
    m_started = false;
}

void SignalWatch::rebind(const SignalDatabases& databases) {
    for (Item& i : m_items) {
        bind(i, databases);
        // lastText points at strings inside the old database, so it is dropped until a new value
        // comes.
        i.lastText = nullptr;
    }
}

void SignalWatch::feed(const trace::TraceFrame& f) {
    if (f.has(trace::kRemote) || f.has(trace::kError)) {
        return;
    }
    for (Item& i : m_items) {
        if (!i.signal || i.channel != f.channel || i.id != f.id ||
            i.extended != f.has(trace::kExtended)) {
            continue;
        }
        const std::optional<dbc::Value> v = dbc::decode(
            *i.message, *i.signal, std::span<const std::uint8_t>(f.data.data(), f.length));
        if (!v) {
            continue;
        }
        if (!m_started) {
            m_started = true;
            m_startNs = f.timeNs;
        }
        const double t = static_cast<double>(f.timeNs - m_startNs) / 1e9;
        // Out of order (two channels' stamps): kept in time order for the plot.
        if (!i.points.empty() && t < i.points.back().t) {
            continue;
        }
        if (i.points.size() >= m_maxPoints) {
            i.points.erase(i.points.begin(),
                           i.points.begin() + static_cast<std::ptrdiff_t>(m_maxPoints / 2));
        }
        i.points.push_back({t, v->physical});
        // The first value sets both lowest and highest.
        i.lowest = i.seen ? std::min(i.lowest, v->physical) : v->physical;
        i.highest = i.seen ? std::max(i.highest, v->physical) : v->physical;
        i.last = v->physical;
        i.lastText = v->text;
        i.seen = true;
    }
}

}  // namespace tarvelo

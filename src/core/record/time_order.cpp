/*
 * Keeps frames in a deque in time order: add places each frame by scanning from the back, and
 * release hands on the front frames once they are a window older than now or the deque holds more
 * than maxHeld. releaseAll empties the deque, and handOn keeps the newest time handed on, against
 * which add spots late frames.
 */
#include "core/record/time_order.h"

#include <algorithm>

namespace tarvelo {

void TimeOrder::add(const trace::TraceFrame* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const trace::TraceFrame& f = frames[i];
        m_newestNs = std::max(m_newestNs, f.timeNs);
        // Placed at the front, a late frame goes out on the next release, ahead of every in-order
        // frame.
        if (f.timeNs < m_handedNs) {
            ++m_late;
            m_held.push_front(f);
            continue;
        }
        // Nearly in order: the place is found from the back in a step or two. Equal
        // times keep their order of arrival.
        auto at = m_held.end();
        while (at != m_held.begin() && std::prev(at)->timeNs > f.timeNs) {
            --at;
        }
        m_held.insert(at, f);
    }
}

void TimeOrder::handOn(std::vector<trace::TraceFrame>& out) {
    const trace::TraceFrame& f = m_held.front();
    m_handedNs = std::max(m_handedNs, f.timeNs);
    out.push_back(f);
    m_held.pop_front();
}

void TimeOrder::release(std::int64_t nowNs, std::vector<trace::TraceFrame>& out) {
    const std::int64_t now = std::max(nowNs, m_newestNs);
    const std::int64_t until =
        now < std::numeric_limits<std::int64_t>::min() + m_windowNs ? now : now - m_windowNs;
    while (!m_held.empty() && (m_held.front().timeNs <= until || m_held.size() > m_maxHeld)) {
        handOn(out);
    }
}

void TimeOrder::releaseAll(std::vector<trace::TraceFrame>& out) {
    while (!m_held.empty()) {
        handOn(out);
    }
}

}  // namespace tarvelo

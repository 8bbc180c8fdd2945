/*
 * Keeps jobs in a binary min-heap ordered by due time, then by id. m_position maps each id to its
 * heap index, so any job can be found, removed or replaced in O(log n). Every swap goes through
 * swapEntries, which keeps that map in step with the heap.
 */
#include "core/bus/transmit_schedule.h"

#include <utility>

namespace tarvelo {

TransmitSchedule::TransmitSchedule(std::size_t capacity) : m_position(capacity, kAbsent) {
    m_heap.reserve(capacity);
    m_again.reserve(capacity);
}

bool TransmitSchedule::set(JobId id, const Job& job, std::int64_t dueUs) {
    // A count of 0 is refused. A negative count such as kUntilStopped is accepted, never
    // decremented by runDue, and runs until removed.
    if (id >= m_position.size() || job.remaining == 0) {
        return false;
    }
    // Removing first keeps each id in the heap at most once.
    remove(id);
    insert(Entry{dueUs, id, job});
    return true;
}

void TransmitSchedule::insert(const Entry& e) {
    m_heap.push_back(e);
    m_position[e.id] = static_cast<std::uint32_t>(m_heap.size() - 1);
    siftUp(m_heap.size() - 1);
}

void TransmitSchedule::remove(JobId id) {
    if (contains(id)) {
        removeAt(m_position[id]);
    }
}

bool TransmitSchedule::contains(JobId id) const {
    return id < m_position.size() && m_position[id] != kAbsent;
}

std::optional<std::int64_t> TransmitSchedule::nextDue() const {
    if (m_heap.empty()) {
        return std::nullopt;
    }
    return m_heap.front().dueUs;
}

// Earlier due first; among equal due times the lower id, so that the order is stable.
bool TransmitSchedule::before(std::size_t a, std::size_t b) const {
    const Entry& x = m_heap[a];
    const Entry& y = m_heap[b];
    return x.dueUs < y.dueUs || (x.dueUs == y.dueUs && x.id < y.id);
}

void TransmitSchedule::swapEntries(std::size_t a, std::size_t b) {
    std::swap(m_heap[a], m_heap[b]);
    m_position[m_heap[a].id] = static_cast<std::uint32_t>(a);
    m_position[m_heap[b].id] = static_cast<std::uint32_t>(b);
}

void TransmitSchedule::siftUp(std::size_t i) {
    while (i > 0) {
        // For example, index 5's parent is (5-1)/2 = 2, and index 2's children are 5 and 6.
        const std::size_t parent = (i - 1) / 2;
        if (!before(i, parent)) {
            return;
        }
        swapEntries(i, parent);
        i = parent;
    }
}

void TransmitSchedule::siftDown(std::size_t i) {
    for (;;) {
        const std::size_t left = 2 * i + 1;
        const std::size_t right = left + 1;
        std::size_t first = i;
        if (left < m_heap.size() && before(left, first)) {
            first = left;
        }
        if (right < m_heap.size() && before(right, first)) {
            first = right;
        }
        if (first == i) {
            return;
        }
        swapEntries(i, first);
        i = first;
    }
}

void TransmitSchedule::removeAt(std::size_t i) {
    const JobId id = m_heap[i].id;
    const std::size_t last = m_heap.size() - 1;
    // The last entry fills the hole. swapEntries has just set the removed id's position, so it is
    // reset to kAbsent after the pop.
    if (i != last) {
        swapEntries(i, last);
    }
    m_heap.pop_back();
    m_position[id] = kAbsent;
    if (i < m_heap.size()) {
        // The moved entry may belong lower or higher than the hole, so both directions are tried;
        // only one of them can move it.
        siftDown(i);
        siftUp(i);
    }
}

}  // namespace tarvelo

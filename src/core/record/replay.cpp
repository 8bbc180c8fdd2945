/*
 * Replays trace frames in three parts. The controller's start(), pause(), resume() and stop() set
 * an atomic state and bump a generation counter. A feeder thread maps and filters the source's
 * frames into a bounded ring. The worker's nextDue() and takeDue() go through prepareNext(), which
 * takes up the newest generation's ring and options under m_handoff and fixes each frame's due
 * time. A generation whose feeder is done and whose ring is empty goes into m_finishedGeneration,
 * which ends running().
 */
#include "core/record/replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/bus/shared_state.h"

namespace tarvelo {

Replay::~Replay() {
    stop();
}

std::uint64_t Replay::start(Source source, const ReplayOptions& options) {
    stop();
    auto ring = std::make_shared<TraceRing>(kRingFrames);
    m_sent.store(0);
    m_skipped.store(0);
    m_read.store(0);
    m_reached.store(0);
    m_feederDone.store(false);
    {
        // Published before the generation changes, so a worker that sees the new number finds this
        // ring and these options.
        std::lock_guard lock(m_handoff);
        m_newRing = ring;
        m_newOptions = options;
    }
    m_state.store(State::Running);
    // Example: starting from 0, the stop() above makes 1 and this makes 2, which is returned.
    const std::uint64_t generation = m_generation.fetch_add(1) + 1;
    m_feeder = std::jthread([this, source = std::move(source), loop = options.loop,
                             ring](std::stop_token stop) { feed(stop, source, loop, ring); });
    g_workerWake.notify();
    return generation;
}

void Replay::pause() {
    State running = State::Running;
    // Only Running becomes Paused; pausing an idle or paused replay changes nothing.
    m_state.compare_exchange_strong(running, State::Paused);
    g_workerWake.notify();
}

void Replay::resume() {
    State paused = State::Paused;
    m_state.compare_exchange_strong(paused, State::Running);
    g_workerWake.notify();
}

void Replay::stop() {
    m_state.store(State::Idle);
    m_generation.fetch_add(1);  // the worker lets go of what it holds
    if (m_feeder.joinable()) {
        m_feeder.request_stop();
        m_feeder.join();
    }
    {
        std::lock_guard lock(m_handoff);
        // Cleared once the feeder has ended, so a later generation switch cannot take up the old
        // ring.
        m_newRing.reset();
    }
    g_workerWake.notify();
}

void Replay::feed(std::stop_token stop, Source source, bool loop, std::shared_ptr<TraceRing> ring) {
    // The channel map as the worker will use it.
    ReplayOptions options;
    {
        std::lock_guard lock(m_handoff);
        options = m_newOptions;
    }
    std::vector<trace::TraceFrame> batch;
    for (;;) {
        bool roundStart = true;
        bool anySent = false;
        for (;;) {
            batch.clear();
            if (stop.stop_requested() || !source.next(batch)) {
                break;
            }
            for (const trace::TraceFrame& f : batch) {
                const int to =
                    f.channel < options.channelMap.size() ? options.channelMap[f.channel] : -1;
                // A refused send in a live capture never crossed the bus: not replayed.
                if (to < 0 || f.has(trace::kError) || f.has(trace::kSendFailed) ||
                    (f.has(trace::kFd) && !options.fdChannels[static_cast<std::size_t>(to)])) {
                    m_skipped.fetch_add(1, std::memory_order_relaxed);
                    m_read.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                trace::TraceFrame g = f;
                g.channel = static_cast<std::uint8_t>(to);
                // Only the round's first sent frame is marked, and prepareNext() restarts its
                // timing base on it.
                if (roundStart) {
                    g.flags |= kRoundStarts;
                    roundStart = false;
                }
                // The worker empties the ring as the frames fall due; wait for room.
                while (ring->size() >= ring->capacity()) {
                    if (stop.stop_requested()) {
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ring->push(g);
                anySent = true;
                m_read.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (stop.stop_requested()) {
            return;
        }
        // A round with nothing to send would loop for ever.
        if (!loop || !anySent || !source.restart) {
            break;
        }
        source.restart();
    }
    // The release pairs with the acquire in prepareNext(), so a worker that sees true also sees
    // every frame pushed.
    m_feederDone.store(true, std::memory_order_release);
    g_workerWake.notify();
}

bool Replay::prepareNext(std::int64_t nowUs) {
    const std::uint64_t generation = m_generation.load();
    // A new generation resets the worker's per-replay state, and any frame it was holding is
    // dropped.
    if (generation != m_seenGeneration) {
        m_seenGeneration = generation;
        std::lock_guard lock(m_handoff);
        m_ring = m_newRing;
        m_options = m_newOptions;
        m_haveNext = false;
        m_hasBase = false;
        m_pauseSeen = false;
    }
    const State state = m_state.load();
    if (state == State::Idle || !m_ring || m_finishedGeneration.load() == generation) {
        return false;
    }
    if (state == State::Paused) {
        if (!m_pauseSeen) {
            m_pauseSeen = true;
            m_pausedAtUs = nowUs;
        }
        return false;
    }
    // Example: paused at 1'000'000 µs and resumed at 3'500'000 µs, the base and next due time both
    // move 2'500'000 µs later.
    if (m_pauseSeen) {
        // The rest of the replay moves later by the pause.
        m_pauseSeen = false;
        const std::int64_t paused = nowUs - m_pausedAtUs;
        m_baseUs += paused;
        m_nextDueUs += paused;
    }
    if (!m_haveNext) {
        if (m_ring->pop(&m_next, 1) == 0) {
            // An empty ring alone is not the end; only when the feeder is done and nothing remains
            // does running() turn false.
            if (m_feederDone.load(std::memory_order_acquire) && m_ring->size() == 0) {
                m_finishedGeneration.store(generation);
                m_ring.reset();
            }
            return false;
        }
        m_haveNext = true;
        m_nextChannel = m_next.channel;
        m_nextFrame = CanFrame{};
        m_nextFrame.id = m_next.id;
        // The controller sets ESI itself; BRS is the sender's choice.
        const bool fd = m_next.has(trace::kFd);
        m_nextFrame.flags =
            m_next.flags & (trace::kExtended | trace::kRemote | trace::kFd | trace::kBrs);
        // Classic frames are cut to 8 bytes and FD frames to 64, and an FD frame takes its DLC
        // from its length.
        m_nextFrame.length = std::min<std::uint8_t>(m_next.length, fd ? 64 : 8);
        m_nextFrame.dlc = fd ? trace::dlcOfLength(m_nextFrame.length) : m_nextFrame.length;
        std::copy_n(m_next.data.begin(), fd ? std::size_t{64} : std::size_t{8},
                    m_nextFrame.data.begin());
        // A speed of 0 or below restarts the base on every frame, so each frame is due at once.
        if (!m_hasBase || (m_next.flags & kRoundStarts) != 0 || m_options.speed <= 0) {
            m_hasBase = true;
            m_baseUs = nowUs;
            m_firstNs = m_next.timeNs;
            m_nextDueUs = nowUs;
        } else {
            // At most about 30 years on: a file's absurd times cannot overflow.
            const double us = std::max(
                0.0, static_cast<double>(m_next.timeNs - m_firstNs) / 1e3 / m_options.speed);
            m_nextDueUs = m_baseUs + std::llround(std::min(us, 1e15));
        }
    }
    // After a stall, the rest moves later instead of going out in a burst.
    const std::int64_t late = nowUs - m_nextDueUs;
    // Example: a frame due 3'000'000 µs ago is over the 1'000'000 µs limit, so the base moves 3 s
    // later and the frame is due now.
    if (late > std::int64_t{kCatchUpMs} * 1000) {
        m_baseUs += late;
        m_nextDueUs = nowUs;
    }
    return true;
}

void Replay::takeDue(std::int64_t nowUs, Sender& sender) {
    int behind = 0;
    while (prepareNext(nowUs) && dueOfNext() <= nowUs) {
        // Frames more than a millisecond late count against the catch-up allowance.
        if (nowUs - dueOfNext() >= 1000 && ++behind > kCatchUpPerPass) {
            break;
        }
        sender.send(m_nextChannel, m_nextFrame);
        m_sent.fetch_add(1, std::memory_order_relaxed);
        m_reached.store(m_next.timeNs, std::memory_order_relaxed);
        m_haveNext = false;
        if (m_options.speed <= 0) {
            break;  // as fast as the worker goes: one a pass
        }
    }
}

std::optional<std::int64_t> Replay::nextDue(std::int64_t nowUs) {
    if (!prepareNext(nowUs)) {
        return std::nullopt;
    }
    return m_nextDueUs;
}

}  // namespace tarvelo

#include "core/bus/bus_worker.h"

#include <algorithm>
#include <chrono>

#include "core/bus/log_trace.h"
#include "core/bus/shared_state.h"

#ifdef __linux__
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>
#endif

namespace tarvelo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds from now until `due`, as a receive wait: 0 to kReceiveWaitMs.
std::int32_t receiveWaitUntil(SteadyClock::time_point due) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - SteadyClock::now()).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(left, 0, BusWorker::kReceiveWaitMs));
}

void nameThisThread() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), BusWorker::kThreadName);
    // The default 50 us of timer slack would show in every 1 ms period.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace

namespace {

std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

BusWorker::BusWorker(FrameLog& log, const std::atomic<std::int32_t>& deviceIndex, Beeper& beeper,
                     const TickClock& clock, FrameFanout* fanout, TransmitListJobs* listJobs)
    : m_log(log),
      m_deviceIndex(deviceIndex),
      m_beeper(beeper),
      m_clock(clock),
      m_fanout(fanout),
      m_listJobs(listJobs),
      m_traceBatch(std::make_unique<std::array<trace::TraceFrame, kReceiveBufferSize>>()) {
    // Room for a whole batch of error frames: the worker's passes never allocate.
    m_errorFrames.reserve(kReceiveBufferSize);
}

BusWorker::~BusWorker() {
    stop();
}

void BusWorker::start() {
    if (!m_thread.joinable()) {
        m_realtimeGrant.store(RealtimeGrant{}, std::memory_order_relaxed);
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
}

RealtimeGrant BusWorker::realtimeGrant() const {
    RealtimeGrant grant = m_realtimeGrant.load(std::memory_order_acquire);
    if (grant.realtime() && realtimeDemotions() != m_demotionsAtGrant.load()) {
        grant.kind = RealtimeGrant::Kind::Demoted;
    }
    return grant;
}

std::string BusWorker::realtimeNote() const {
    if (m_realtimeGrant.load(std::memory_order_acquire).kind == RealtimeGrant::Kind::Unknown) {
        return {};
    }
    return m_realtimeNote;
}

double BusWorker::cpuSeconds() const {
#ifdef __linux__
    if (!m_thread.joinable()) {
        return 0;
    }
    clockid_t clock{};
    timespec ts{};
    if (pthread_getcpuclockid(const_cast<std::jthread&>(m_thread).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0) {
        return 0;
    }
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#else
    return 0;
#endif
}

void BusWorker::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        g_workerWake.notify();  // after the request: a wait that began before it ends
        m_thread.join();
    }
}

void BusWorker::run(std::stop_token stop) {
    nameThisThread();
    RealtimeGrant grant{RealtimeGrant::Kind::Off, 0};
    m_realtimeNote.clear();
    if (m_realtimeWanted) {
        m_demotionsAtGrant.store(realtimeDemotions());
        grant = makeThisThreadRealtime(m_realtimeMeans ? *m_realtimeMeans : systemRealtimeMeans(),
                                       &m_realtimeNote);
    }
    m_realtimeGrant.store(grant, std::memory_order_release);
    while (!stop.stop_requested()) {
        runOnce(stop);
    }
}

void BusWorker::takePanelJobs(std::int64_t nowUs) {
    const std::uint32_t nowMs = TickClock::tickOf(nowUs);
    for (int c = 0; c < kChannelCount; ++c) {
        TransmitJobSlot& slot = g_transmitJob[c];
        if (slot.generation() == m_panelGeneration[c]) {
            continue;
        }
        const TransmitJobSlot::Versioned v = slot.versioned();
        m_panelGeneration[c] = v.generation;
        const auto id = static_cast<TransmitSchedule::JobId>(c);
        if (v.job.remaining <= 0) {
            m_schedule.remove(id);
            continue;
        }
        // The period is the least time since the channel's last send, also the previous
        // job's (unsigned: the tick's wrap is harmless).
        const std::uint32_t elapsed = nowMs - m_lastSendMs[c];
        const std::uint32_t due =
            elapsed >= v.job.periodMs ? nowMs : nowMs + (v.job.periodMs - elapsed);
        TransmitSchedule::Job job;
        job.channel = c;
        job.frame = v.job.frame;
        job.periodUs = std::int64_t{v.job.periodMs} * 1000;
        job.remaining = v.job.remaining;
        job.keepPhase = false;
        // Due at the start of its tick, as the panel's periods count in whole ticks.
        m_schedule.set(id, job, TickClock::tickStartUs(nowUs) + std::int64_t{due - nowMs} * 1000);
    }
}

void BusWorker::sendScheduled(TransmitSchedule::JobId id, const TransmitSchedule::Job& job,
                              std::int64_t nowUs) {
    if (id < kFirstListJob) {
        const int c = job.channel;
        const std::optional<std::int32_t> left = g_transmitJob[c].takeSend(m_panelGeneration[c]);
        if (!left) {
            return;  // replaced or stopped just now: the next pass takes the new job
        }
        // CAN1's period also separates one job's last send from the next job's first;
        // on CAN2 a job's last send leaves the tick where it was.
        if (c == 0 || *left != 0) {
            m_lastSendMs[c] = TickClock::tickOf(nowUs);
        }
    }
    transmitFrame(job.channel, job.frame);
}

void BusWorker::transmitFrame(int channel, const CanFrame& frame, std::uint32_t origin) {
    // A refused frame is shown as such and not counted as sent; it still uses up one
    // of the job's sends, so a job on a channel that cannot send ends as asked.
    noteSend(channel, frame, transmitOnce(channel, frame), origin);
}

DeviceId BusWorker::device() const {
    return {g_deviceType.load(std::memory_order_relaxed),
            static_cast<std::uint32_t>(m_deviceIndex.load())};
}

bool BusWorker::transmitOnce(int channel, const CanFrame& frame) {
    return canBackend().transmit(device(), static_cast<std::uint32_t>(channel), &frame, 1) == 1;
}

bool BusWorker::sendRemote(const RemoteSends::Entry& e) {
    if (e.channel < 0 || e.channel >= kChannelCount) {
        return true;
    }
    if (transmitOnce(e.channel, e.frame)) {
        m_remoteStalled.reset();
        noteSend(e.channel, e.frame, true, e.origin);
        return true;
    }
    const auto now = SteadyClock::now();
    const bool started = g_channelStarted[e.channel].load(std::memory_order_relaxed) != 0;
    if (started && (!m_remoteStalled || now - *m_remoteStalled < kRemoteStall)) {
        if (!m_remoteStalled) {
            m_remoteStalled = now;
        }
        return false;
    }
    noteSend(e.channel, e.frame, false, e.origin);
    return true;
}

void BusWorker::noteSend(int channel, const CanFrame& frame, bool accepted, std::uint32_t origin) {
    const std::int64_t sentNs = wallClockNs();
    m_log.append(LogEntry{frame, static_cast<std::uint8_t>(channel),
                          accepted ? Direction::Sent : Direction::SendFailed, sentNs});
    (accepted ? g_framesSent : g_framesSendFailed)[channel].fetch_add(1, std::memory_order_relaxed);
    if (accepted) {
        publishSent(channel, frame, sentNs, origin);
    } else {
        publishRefused(channel, frame, sentNs);
    }
}

void BusWorker::publishReceived(int channel, std::uint32_t count) {
    if (!m_fanout || !m_fanout->hasSubscribers()) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        (*m_traceBatch)[i] =
            traceFrameOf(g_receiveBuffer[i], channel, g_receiveBuffer[i].timeNs, false);
    }
    m_fanout->publish(m_traceBatch->data(), count);
}

void BusWorker::publishSent(int channel, const CanFrame& frame, std::int64_t timeNs,
                            std::uint32_t origin) {
    if (!m_fanout || !m_fanout->hasSubscribers()) {
        return;
    }
    const trace::TraceFrame f = traceFrameOf(frame, channel, timeNs, true);
    m_fanout->publish(&f, 1, origin);
}

void BusWorker::publishRefused(int channel, const CanFrame& frame, std::int64_t timeNs) {
    if (!m_fanout || !m_fanout->wants(kRefusedSends)) {
        return;
    }
    trace::TraceFrame f = traceFrameOf(frame, channel, timeNs, true);
    f.flags |= trace::kSendFailed;
    m_fanout->publish(&f, 1, 0, kRefusedSends);
}

std::uint32_t BusWorker::takeErrorFrames(int channel, std::uint32_t count) {
    // Error frames are no rows of the list and no received frames: they go to the rings
    // that take the adapter's errors (the live capture), the data frames stay in order.
    m_errorFrames.clear();
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CanFrame& f = g_receiveBuffer[i];
        if (f.has(trace::kError)) {
            m_errorFrames.push_back(traceFrameOf(f, channel, f.timeNs, false));
        } else {
            if (kept != i) {
                g_receiveBuffer[kept] = f;
            }
            ++kept;
        }
    }
    if (!m_errorFrames.empty() && m_fanout && m_fanout->wants(kAdapterErrors)) {
        m_fanout->publish(m_errorFrames.data(), m_errorFrames.size(), 0, kAdapterErrors);
    }
    return kept;
}

void BusWorker::publishAdapterErrors(int channel, std::int64_t nowNs) {
    if (!m_fanout || !m_fanout->wants(kAdapterErrors)) {
        m_adapterErrors.forget();
        return;
    }
    if (nowNs - m_lastErrorLook[channel] < kErrorLookNs) {
        return;
    }
    m_lastErrorLook[channel] = nowNs;
    m_errorFrames.clear();
    m_adapterErrors.take(channel, driverBusHealth(static_cast<std::uint32_t>(channel)), nowNs,
                         m_errorFrames);
    if (!m_errorFrames.empty()) {
        m_fanout->publish(m_errorFrames.data(), m_errorFrames.size(), 0, kAdapterErrors);
    }
}

std::optional<SteadyClock::time_point> BusWorker::nextSendTime() {
    const std::int64_t now = m_clock.nowUs();
    std::optional<std::int64_t> due = m_schedule.nextDue();
    if (m_remoteSends && !m_remoteSends->empty()) {
        // Clients' frames wait for nothing but the polls; for a millisecond when the
        // adapter had no room for the last one.
        due = m_remoteStalled ? now + 1000 : now;
    }
    if (m_replay) {
        if (const auto replayDue = m_replay->nextDue(now)) {
            due = due ? std::min(*due, *replayDue) : *replayDue;
        }
    }
    if (!due) {
        return std::nullopt;
    }
    return m_clock.timeOfUs(std::max(*due, now));
}

std::uint32_t BusWorker::pollChannel(int channel, std::int32_t waitMs) {
    if (g_channelStarted[channel].load(std::memory_order_relaxed) == 0 ||
        g_relayMode.load(std::memory_order_relaxed) != 0) {
        return 0;
    }
    const DeviceId dev = device();
    const auto ch = static_cast<std::uint32_t>(channel);
    CanBackend& backend = canBackend();
    auto n = static_cast<std::uint32_t>(
        backend.receive(dev, ch, g_receiveBuffer.data(), kReceiveBufferSize, waitMs));
    const bool errorFramesGiven = backend.deliversErrorFrames();
    if (n > 0 && errorFramesGiven) {
        n = takeErrorFrames(channel, n);
    }
    // Subscribers get every frame read, also while the display is paused. The log and
    // the counters take the frames first, so that they never lag behind what a
    // subscriber (a recording, a served client) has seen.
    const bool paused = g_displayPaused.load(std::memory_order_relaxed) != 0;
    if (n > 0 && !paused) {
        const bool sound = g_soundOn.load(std::memory_order_relaxed) == 1;
        for (std::uint32_t i = 0; i < n; ++i) {
            m_log.append(g_receiveBuffer[i], static_cast<std::uint8_t>(channel),
                         Direction::Received, g_receiveBuffer[i].timeNs);
            if (sound) {
                m_beeper.beep(kBeepHz, kBeepMs);
            }
        }
        // Counted once the batch's rows are in the log, never ahead of them.
        g_framesReceived[channel].fetch_add(static_cast<std::int32_t>(n),
                                            std::memory_order_relaxed);
    }
    if (n > 0) {
        publishReceived(channel, n);
    }
    if (n == 0 || paused) {
        // Frames read while paused are thrown away: not logged, counted or sounded.
        backend.readErrors(dev, ch);
        if (!errorFramesGiven) {
            publishAdapterErrors(channel, wallClockNs());
        }
        return 0;
    }
    if (!errorFramesGiven) {
        publishAdapterErrors(channel, wallClockNs());
    }
    return n;
}

void BusWorker::runOnce(std::stop_token stop) {
    const std::uint64_t wakeSeen = g_workerWake.generation();
    const std::int64_t now = m_clock.nowUs();
    takePanelJobs(now);
    if (m_listJobs) {
        m_listJobs->apply(now, m_schedule, kFirstListJob);
    }
    std::size_t sent =
        m_schedule.runDue(now, [&](TransmitSchedule::JobId id, const TransmitSchedule::Job& job) {
            sendScheduled(id, job, now);
        });
    if (m_replay) {
        struct ToTransmit final : TimedFrames::Sender {
            BusWorker& worker;
            std::size_t& sent;
            ToTransmit(BusWorker& w, std::size_t& s) : worker(w), sent(s) {}
            void send(int channel, const CanFrame& record) override {
                worker.transmitFrame(channel, record);
                ++sent;
            }
        } toTransmit(*this, sent);
        m_replay->takeDue(now, toTransmit);
    }
    if (m_remoteSends) {
        sent += m_remoteSends->take([&](const RemoteSends::Entry& e) { return sendRemote(e); });
    }
    const std::optional<SteadyClock::time_point> due = nextSendTime();
    if (!due) {
        // No job: a 1 ms rest (a new job or a stop request cuts it short), then the
        // polls with their full wait.
        if (sent == 0) {
            g_workerWake.waitFor(stop, std::chrono::milliseconds(1), wakeSeen);
        }
        if (stop.stop_requested()) {
            return;
        }
        pollChannel(0);
        pollChannel(1);
        return;
    }
    // A job runs: receive between its sends, each poll waiting no longer than the
    // next send; then sleep until that send is due. A driver that ignores the wait
    // cannot make this spin: without frames the worker rests at least until the
    // next millisecond.
    const bool polled = g_relayMode.load(std::memory_order_relaxed) == 0 &&
                        (g_channelStarted[0].load(std::memory_order_relaxed) != 0 ||
                         g_channelStarted[1].load(std::memory_order_relaxed) != 0);
    std::uint32_t received = pollChannel(0, receiveWaitUntil(*due));
    received += pollChannel(1, receiveWaitUntil(*due));
    if (received == 0 && !stop.stop_requested()) {
        const auto restUntil =
            polled ? std::min(*due, SteadyClock::now() + std::chrono::milliseconds(1)) : *due;
        g_workerWake.waitUntil(stop, restUntil, wakeSeen);
    }
}

}  // namespace tarvelo

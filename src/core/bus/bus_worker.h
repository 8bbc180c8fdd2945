// core/bus/: the bus worker and what it runs: fan-out, frame log, shared state, send
// schedule, transmit jobs, real-time scheduling, the list view's rules. May use: core/text.
//
// The bus worker: the one thread that moves frames between the driver and the frame
// log. Each pass it makes the timed sends that are due, from one schedule of due times
// (the panel's two jobs first among equals, then the transmit list's), then polls the
// started channels and logs what they received. While a job runs, the polls never wait
// past the next send, and the worker sleeps until that send is due (an absolute
// deadline), so that periods hold and receiving goes on. It touches no window: the
// user-interface thread learns of new rows from the log's row count only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/bus/adapter_errors.h"
#include "core/bus/beeper.h"
#include "core/bus/frame_fanout.h"
#include "core/bus/frame_log.h"
#include "core/bus/realtime.h"
#include "core/bus/remote_sends.h"
#include "core/bus/tick_clock.h"
#include "core/bus/timed_frames.h"
#include "core/bus/transmit_list_jobs.h"

namespace tarvelo {

class BusWorker {
  public:
    // The worker writes `log`, passes `deviceIndex` second in every driver call and
    // beeps through `beeper`; every frame read or sent also goes to `fanout`, if given.
    // All must outlive it.
    BusWorker(FrameLog& log, const std::atomic<std::int32_t>& deviceIndex, Beeper& beeper,
              const TickClock& clock, FrameFanout* fanout = nullptr,
              TransmitListJobs* listJobs = nullptr);
    // Asks the thread to stop and joins it: the log it writes outlives the thread.
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    // Sends frames that fall due at times of their own (a replay) through this
    // worker's transmit path from now on (before start()).
    void attachReplay(TimedFrames* replay) { m_replay = replay; }
    // Sends network clients' frames through this worker's transmit path (before start()).
    void attachRemoteSends(RemoteSends* sends) { m_remoteSends = sends; }

    // Whether the thread asks for real-time scheduling when it starts (off unless
    // set), and by which means (the system's unless given); before start().
    void setRealtime(bool wanted, std::optional<RealtimeMeans> means = std::nullopt) {
        m_realtimeWanted = wanted;
        m_realtimeMeans = std::move(means);
    }
    // What the thread got: Unknown until it has asked, then for as long as it runs
    // (Demoted once the system took real-time away from it).
    RealtimeGrant realtimeGrant() const;
    // Why it stays at normal priority, one line ("" when real-time or not asked);
    // valid once realtimeGrant() is no longer Unknown.
    std::string realtimeNote() const;
    // The thread's CPU time so far, in seconds (0 when it does not run).
    double cpuSeconds() const;

    // Starts the thread; a second call does nothing.
    void start();
    // Stops and joins the thread; the worker can be started again.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // One pass of the loop on the calling thread, for tests and benchmarks; waits as
    // the thread would (at most about 1 ms, and up to the driver's 10 ms receive wait).
    void runOnce(std::stop_token stop = {});
    // One receive poll of `channel` if the rules allow it, without the other steps;
    // returns the frames logged.
    std::uint32_t pollChannel(int channel, std::int32_t waitMs = kReceiveWaitMs);

    // The name the thread carries in top and debuggers.
    static constexpr const char* kThreadName = "tarvelo-bus";

    static constexpr unsigned kBeepHz = 5000;
    static constexpr unsigned kBeepMs = 10;
    static constexpr std::int32_t kReceiveWaitMs = 10;
    // How long clients' frames wait for an adapter that refuses them (its transmit
    // buffer full) before they count as failed sends.
    static constexpr std::chrono::milliseconds kRemoteStall{1000};

  private:
    // Puts a newly armed or stopped panel job on the schedule.
    void takePanelJobs(std::int64_t nowUs);
    // One due job's send: the panel's keep their slots' counts and the last-send ticks.
    void sendScheduled(TransmitSchedule::JobId id, const TransmitSchedule::Job& job,
                       std::int64_t nowUs);
    // The device the driver calls name.
    DeviceId device() const;
    // One frame to the driver, then logged, counted and published as accepted or refused.
    void transmitFrame(int channel, const CanFrame& frame, std::uint32_t origin = 0);
    bool transmitOnce(int channel, const CanFrame& frame);
    void noteSend(int channel, const CanFrame& frame, bool accepted, std::uint32_t origin);
    // A client's frame: false when the adapter has no room for it yet (it is offered
    // again shortly, and the client waits); refused for longer than kRemoteStall on a
    // started channel, or on a stopped one, it is a failed send.
    bool sendRemote(const RemoteSends::Entry& entry);
    // When the next timed send of either channel is due; nothing without a job.
    std::optional<std::chrono::steady_clock::time_point> nextSendTime();
    void run(std::stop_token stop);
    void publishReceived(int channel, std::uint32_t count);
    void publishSent(int channel, const CanFrame& frame, std::int64_t timeNs, std::uint32_t origin);
    // For the rings that take them: a refused send, and the error frames the channel's
    // adapter reported since the last look (every kErrorLookNs at most).
    void publishRefused(int channel, const CanFrame& frame, std::int64_t timeNs);
    void publishAdapterErrors(int channel, std::int64_t nowNs);
    static constexpr std::int64_t kErrorLookNs = 10'000'000;

    FrameLog& m_log;
    const std::atomic<std::int32_t>& m_deviceIndex;
    Beeper& m_beeper;
    const TickClock& m_clock;
    // Worker-local: the schedule (ids 0 and 1: the panel's jobs of CAN1 and CAN2, then
    // the transmit list's), the panel job generations on it and each channel's tick of
    // the panel's last send.
    static constexpr TransmitSchedule::JobId kFirstListJob = 2;
    TransmitSchedule m_schedule{kFirstListJob + TransmitListJobs::kCapacity};
    std::array<std::uint64_t, 2> m_panelGeneration{0, 0};
    std::array<std::uint32_t, 2> m_lastSendMs{0, 0};
    AdapterErrorFrames m_adapterErrors;
    std::array<std::int64_t, 2> m_lastErrorLook{0, 0};
    std::vector<trace::TraceFrame> m_errorFrames;
    // Takes the error frames out of the first `count` of the receive buffer (to the
    // rings that want the adapter's errors); how many data frames are left, in order.
    std::uint32_t takeErrorFrames(int channel, std::uint32_t count);
    FrameFanout* m_fanout;
    TransmitListJobs* m_listJobs;
    TimedFrames* m_replay = nullptr;
    RemoteSends* m_remoteSends = nullptr;
    // Since when the adapter has refused the clients' frames; unset after one it took.
    std::optional<std::chrono::steady_clock::time_point> m_remoteStalled;
    // Worker-local: one receive batch as trace frames, filled without allocating.
    std::unique_ptr<std::array<trace::TraceFrame, 500>> m_traceBatch;
    bool m_realtimeWanted = false;
    std::optional<RealtimeMeans> m_realtimeMeans;
    // Written by the thread as it starts: the note first, then the grant (release), so
    // that a reader who sees the grant sees its note.
    std::string m_realtimeNote;
    std::atomic<RealtimeGrant> m_realtimeGrant{};
    std::atomic<std::uint64_t> m_demotionsAtGrant{0};
    std::jthread m_thread;
};

}  // namespace tarvelo

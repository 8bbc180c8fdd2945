// The live capture: while the channels run, every frame the bus worker reads or sends,
// the sends the adapter refused and the adapter's error reports go into a session file
// (the capture format, .tvcap) in the cache folder, whatever the list shows, so that a
// whole session can be looked at, filtered and saved later. A session lasts from the
// first start of a channel to the program's end: stopping channels or closing the
// device leaves it open. The session files together stay within a size: the oldest
// are removed first, never one being written (by this program or another copy of
// it); a session that alone reaches the size ends there, as does one whose disk is
// full, with a message and never touching the bus.
//
// Thread contract: every call from the user-interface thread; the recorder inside
// writes on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/frame_fanout.h"
#include "core/record/recorder.h"

namespace tarvelo {

class SettingsFile;

class LiveCapture {
  public:
    static constexpr std::uint64_t kDefaultLimitMb = 2000;
    // Frames wait this long for an older one of the other channel (the worker reads
    // each channel at least every 20 ms); shorter than a recording's, so that a window
    // following the session shows a frame within 100 ms.
    static constexpr std::int64_t kReorderWindowNs = 30'000'000;
    static constexpr std::chrono::milliseconds kFlushEvery{20};

    struct Options {
        bool on = true;
        std::string folder;  // where the sessions are
        std::uint64_t limitBytes = kDefaultLimitMb * 1'000'000;
    };
    // [CAPTURE] ON (1 unless 0) and LIMIT_MB (the size of all sessions together, at
    // least 10), in the cache folder.
    static Options optionsFrom(SettingsFile& settings);
    // $XDG_CACHE_HOME/tarvelo, else ~/.cache/tarvelo (Windows: %LOCALAPPDATA%\tarvelo).
    static std::string defaultFolder();

    LiveCapture(FrameFanout& fanout, Options options);
    ~LiveCapture();
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;

    const Options& options() const { return m_options; }
    // Opens a new session file, after removing old ones to make room; false with a
    // one-line `error` (also when the capture is off). Nothing when one is open.
    bool start(std::string& error);
    // Completes the session file; one that holds no frame is removed.
    void stop();
    // The 1 s tick: older sessions removed as this one grows.
    void tidy();
    bool running() const { return m_recorder.status().recording; }
    // The session being written (or the last one), empty before the first.
    const std::string& sessionPath() const { return m_path; }
    Recorder::Status status() const { return m_recorder.status(); }

    // The session files of `folder`, oldest first.
    static std::vector<std::string> sessions(const std::string& folder);
    // Removes the oldest sessions of `folder` but `keep` and those being written until
    // the rest and `reserved` bytes fit in `limit`; returns how many it removed.
    static std::size_t removeOldSessions(const std::string& folder, std::uint64_t limit,
                                         const std::string& keep, std::uint64_t reserved);

  private:
    Options m_options;
    Recorder m_recorder;
    std::string m_path;
    struct Lock;
    std::unique_ptr<Lock> m_lock;  // held on the session file while it is written
};

}  // namespace tarvelo

// A trace window's replay controls: what to send (the whole file, the rows shown or the
// selected rows), onto which channels, how fast, looped or not; start, pause and stop,
// and what the replay has done so far. The bus worker's one Replay is shared by every
// trace window: a bar speaks for the replay it started and leaves another's alone.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "core/record/replay.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tarvelo {

class TraceReplayBar : public QWidget {
    Q_OBJECT

  public:
    // The frames of the whole file (0), the rows shown (1) or the selected rows (2);
    // nothing when there is no such row.
    using SourceOf = std::function<std::optional<Replay::Source>(int what)>;
    // Without a `replay` the buttons stay off. `channelCanSend` says whether a bus
    // channel is started.
    TraceReplayBar(Replay* replay, std::function<bool(int channel)> channelCanSend,
                   SourceOf sourceOf, QWidget* parent = nullptr);

    QComboBox* what() const { return m_what; }
    QComboBox* channel(int traceChannel) const { return m_map[traceChannel]; }
    QComboBox* speed() const { return m_speed; }
    QCheckBox* loop() const { return m_loop; }
    QLabel* status() const { return m_status; }

    void start();
    void pause();
    void stop();
    // Whether the replay running is this bar's.
    bool replaying() const;
    // Ends this bar's replay, if it runs, without a word: its frames come from a window
    // that is closing.
    void endOwn();
    // The buttons and the status line as the replay stands now.
    void refresh();

  private:
    Replay* m_replay;
    std::function<bool(int)> m_channelCanSend;
    SourceOf m_sourceOf;
    std::uint64_t m_generation = 0;  // of the replay this bar started
    bool m_stoppedByUser = false;    // its status says "stopped", not "ended"
    QComboBox* m_what = nullptr;
    std::array<QComboBox*, 2> m_map{};
    QComboBox* m_speed = nullptr;
    QCheckBox* m_loop = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_status = nullptr;
};

}  // namespace tarvelo

/*
 * Builds a trace window's replay strip and drives the shared Replay through it. start turns the
 * combo boxes into ReplayOptions, asks sourceOf for the frames and keeps the generation number the
 * Replay returns. pause, stop, endOwn and the status refresh compare that number with the Replay's
 * current one, so a bar acts on and reports only the run it started. refresh, called by the owner
 * on its tick and after each button, sets the buttons' state and the status line from the Replay's
 * counters.
 */
#include "ui/trace_replay_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "core/bus/shared_state.h"
#include "core/record/trace_rows.h"
#include "ui/retranslate.h"
#include "ui/ui_text.h"

namespace tarvelo {

TraceReplayBar::TraceReplayBar(Replay* replay, std::function<bool(int)> channelCanSend,
                               SourceOf sourceOf, QWidget* parent)
    : QWidget(parent),
      m_replay(replay),
      m_channelCanSend(std::move(channelCanSend)),
      m_sourceOf(std::move(sourceOf)) {
    m_what = new QComboBox(this);
    // The item order is the `what` of SourceOf: 0 the whole file, 1 the rows shown, 2 the selected
    // rows; start passes the current index through unchanged.
    bindItems(m_what, this,
              {QT_TR_NOOP("整个文件"), QT_TR_NOOP("显示的行"), QT_TR_NOOP("选中的行")});
    for (int c = 0; c < 2; ++c) {
        m_map[c] = new QComboBox(this);
        // Entries 0 and 1 are bus channels, entry 2 sends nothing (mapped to -1 in start); by
        // default trace channel c goes to bus channel c.
        bindItems(m_map[c], this, {"CAN1", "CAN2", QT_TR_NOOP("无")});
        m_map[c]->setCurrentIndex(c);
    }
    m_speed = new QComboBox(this);
    bindItems(m_speed, this, {"0.1x", "0.2x", "0.5x", "1x", "2x", "5x", "10x", QT_TR_NOOP("最快")});
    // Index 3 is the 1x entry.
    m_speed->setCurrentIndex(3);
    m_loop = new QCheckBox(this);
    bindText(m_loop, "text", this, QT_TR_NOOP("循环"));
    m_start = trButton(this, QT_TR_NOOP("开始回放"));
    m_pause = trButton(this, QT_TR_NOOP("暂停"));
    m_stop = trButton(this, QT_TR_NOOP("停止"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("replayStatus"));
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(trLabel(this, QT_TR_NOOP("回放：")));
    bar->addWidget(m_what);
    bar->addWidget(trLabel(this, QT_TR_NOOP("通道1→")));
    bar->addWidget(m_map[0]);
    bar->addWidget(trLabel(this, QT_TR_NOOP("通道2→")));
    bar->addWidget(m_map[1]);
    bar->addWidget(trLabel(this, QT_TR_NOOP("速度")));
    bar->addWidget(m_speed);
    bar->addWidget(m_loop);
    bar->addWidget(m_start);
    bar->addWidget(m_pause);
    bar->addWidget(m_stop);
    bar->addWidget(m_status, 1);
    connect(m_start, &QPushButton::clicked, this, &TraceReplayBar::start);
    connect(m_pause, &QPushButton::clicked, this, &TraceReplayBar::pause);
    connect(m_stop, &QPushButton::clicked, this, &TraceReplayBar::stop);
    // start returns early without a replay anyway; disabling makes that visible.
    if (!m_replay) {
        for (QPushButton* b : {m_start, m_pause, m_stop}) {
            b->setEnabled(false);
        }
    }
}

bool TraceReplayBar::replaying() const {
    // A generation of 0 means this bar has started nothing; a differing generation means another
    // window's replay has since taken the shared Replay.
    return m_replay && m_generation != 0 && m_replay->generation() == m_generation &&
           m_replay->running();
}

void TraceReplayBar::start() {
    if (!m_replay) {
        return;
    }
    ReplayOptions options;
    // Every channel entry starts unmapped, so only the two set below send anything.
    options.channelMap.fill(-1);
    for (int c = 0; c < 2; ++c) {
        const int to = m_map[c]->currentIndex();
        options.channelMap[c] = to < 2 ? to : -1;
        options.fdChannels[static_cast<std::size_t>(c)] = g_channelFd[c].load() != 0;
        // Only mapped channels are checked, and before anything starts: the first channel not
        // started aborts with a message naming it.
        if (to < 2 && m_channelCanSend && !m_channelCanSend(to)) {
            m_status->setText(tr("CAN%1未启动：打开设备并启动通道后再回放").arg(to + 1));
            return;
        }
    }
    // In the speed combo's order; the last entry's 0 is the fastest setting, and the clamp keeps
    // an index of -1 inside the table.
    static constexpr double kSpeeds[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 0};
    options.speed = kSpeeds[std::clamp(m_speed->currentIndex(), 0, 7)];
    options.loop = m_loop->isChecked();
    std::optional<Replay::Source> source = m_sourceOf(m_what->currentIndex());
    // sourceOf gives nothing when the chosen kind of row has no rows, so no replay is started.
    if (!source) {
        m_status->setText(tr("没有可回放的行"));
        return;
    }
    // The generation is stored before refresh, so refresh already treats this run as the bar's
    // own.
    m_generation = m_replay->start(std::move(*source), options);
    m_stoppedByUser = false;
    refresh();
}

void TraceReplayBar::pause() {
    if (!replaying()) {
        return;
    }
    // The one button toggles between pause and resume.
    if (m_replay->paused()) {
        m_replay->resume();
    } else {
        m_replay->pause();
    }
    refresh();
}

void TraceReplayBar::stop() {
    const bool wasRunning = replaying();
    if (wasRunning) {
        m_replay->stop();
    }
    // Set only when this bar's replay was running, so a stop after the replay had ended leaves the
    // status saying it ended.
    m_stoppedByUser = wasRunning;
    refresh();
}

void TraceReplayBar::endOwn() {
    // No refresh follows: the window is closing, and its status line is not updated again.
    if (replaying()) {
        m_replay->stop();
    }
}

void TraceReplayBar::refresh() {
    // Until this bar starts a replay, there is nothing to pause or stop.
    if (!m_replay || m_generation == 0) {
        m_pause->setEnabled(false);
        m_stop->setEnabled(false);
        return;
    }
    const bool mine = m_replay->generation() == m_generation;
    const bool running = replaying();
    m_pause->setEnabled(running);
    m_stop->setEnabled(running);
    // While paused, the pause button offers to resume.
    m_pause->setText(running && m_replay->paused() ? tr("继续") : tr("暂停"));
    if (!mine && !running && !m_stoppedByUser) {
        return;  // another window's replay: the last words stay
    }
    // A time reached of 0 means nothing was sent yet, and the time is left out.
    const std::int64_t reached = m_replay->traceTimeReached();
    QString text = tr("已发送%1帧").arg(groupedNumber(m_replay->framesSent()));
    if (m_replay->framesSkipped() > 0) {
        text += tr("，跳过%1帧").arg(groupedNumber(m_replay->framesSkipped()));
    }
    if (reached != 0) {
        // Only the text from the twelfth character of traceDateTime's result is shown.
        text += tr("，到 ") + QString::fromStdString(traceDateTime(reached)).mid(11);
    }
    // The prefix tells paused, running, stopped by the user, or ended of itself, in that order of
    // checks.
    m_status->setText((running ? (m_replay->paused() ? tr("已暂停：") : tr("回放中："))
                       : m_stoppedByUser ? tr("已停止：")
                                         : tr("回放结束：")) +
                      text);
}

}  // namespace tarvelo

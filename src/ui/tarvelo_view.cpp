/*
 * Wires the main window's client area together. The constructor builds the list model and view
 * over the frame log, hands the log, fan-out, list jobs, replay and remote sends to the bus
 * worker, and connects the transmit panel's buttons and the list's signals to the view's handlers.
 * Nothing runs until the first show, when OnInitialUpdate starts both timers and the worker once.
 * From then on the 100 ms tick copies the global frame counters into the status panes and lets the
 * list grow to the rows the worker logged. The 1000 ms tick writes the bus load.
 */
#include "ui/tarvelo_view.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"
#include "core/device/channel_control.h"
#include "core/settings/settings_location.h"
#include "core/text/status_texts.h"
#include "core/transmit/frame_entry.h"
#include "ui/command_ids.h"
#include "ui/frame_info_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/frame_list_view.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/status_panes.h"
#include "ui/transmit_panel.h"

namespace tarvelo {

namespace {

// The core text helpers return std::string, which fromStdString reads as UTF-8.
QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The worker gets the log, the device index it reads on its own thread, and the fan-out and list
// jobs by pointer. The timers are only set up here; they start in OnInitialUpdate.
CTarveloView::CTarveloView(CMainFrame* frame, Beeper& beeper, const TickClock& clock)
    : QWidget(frame),
      m_frame(frame),
      m_model(new FrameListModel(m_rows, this)),
      m_list(new FrameListView(m_model, this)),
      m_worker(m_rows, m_deviceIndex, beeper, clock, &m_fanout, &m_listJobs) {
    m_worker.attachReplay(&m_replay);
    m_worker.attachRemoteSends(&m_remoteSends);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    setFocusProxy(m_list);

    m_loadTimer.setInterval(1000);
    m_displayTimer.setInterval(100);
    connect(&m_loadTimer, &QTimer::timeout, this, [this] { OnViewTimer(0); });
    connect(&m_displayTimer, &QTimer::timeout, this, [this] { OnViewTimer(1); });
    connect(m_list, &FrameListView::enterPressed, this, &CTarveloView::onEnter);
    CTransmitPanel* panel = frame->transmitPanel();
    connect(panel->startButton(0), &QPushButton::clicked, this, &CTarveloView::OnStartCan1);
    connect(panel->startButton(1), &QPushButton::clicked, this, &CTarveloView::OnStartCan2);
    connect(panel->resetButton(0), &QPushButton::clicked, this, &CTarveloView::OnResetCan1);
    connect(panel->resetButton(1), &QPushButton::clicked, this, &CTarveloView::OnResetCan2);
    connect(panel->row(0).send, &QPushButton::clicked, this, &CTarveloView::OnSendCan1);
    connect(panel->row(1).send, &QPushButton::clicked, this, &CTarveloView::OnSendCan2);
    connect(panel->row(0).stop, &QPushButton::clicked, this, &CTarveloView::OnStopCan1);
    connect(panel->row(1).stop, &QPushButton::clicked, this, &CTarveloView::OnStopCan2);
    connect(m_list, &FrameListView::contextMenuAt, this, &CTarveloView::showPopupMenu);
    connect(m_list, &FrameListView::doubleClickedAnywhere, this, &CTarveloView::showFrameDetails);
}

CTarveloView::~CTarveloView() {
    // Runs whether or not stopWorker ran first, so no worker thread outlives the members it
    // writes.
    m_worker.stop();
}

void CTarveloView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every show calls it; the m_initialised guard makes the set-up happen on the first show only.
    OnInitialUpdate();
}

void CTarveloView::OnInitialUpdate() {
    if (m_initialised) {
        return;
    }
    m_initialised = true;
    m_frame->transmitPanel()->fillDefaults();
    m_loadTimer.start();
    m_displayTimer.start();
    // The log and the count of listed rows both start at zero before the worker can add rows.
    clearLog(m_rows);
    g_listedRowCount = 0;
    m_frame->settings().SetFileName(settingsFileName());
    // The real-time wish is handed over while the worker is still stopped, before start.
    m_worker.setRealtime(m_frame->realtimeWanted());
    m_worker.start();
}

void CTarveloView::OnClear() {
    clearLog(m_rows);
    emit cleared();
}

void CTarveloView::startCan(int channel) {
    // The channel starts with the settings, the device type and the index chosen when the device
    // was opened. The command states follow, so menus and buttons show the channel's new state.
    startChannel(channel, m_frame->settings(), m_frame->deviceType(), m_deviceIndex.load());
    m_frame->updateCommandStates();
}

void CTarveloView::sendCan(int channel) {
    CTransmitPanel::ChannelRow& row = m_frame->transmitPanel()->row(channel);
    FrameEntryTexts texts;
    texts.frameTypeIndex = row.frameType->currentIndex();
    texts.frameFormatIndex = m_frame->transmitPanel()->frameFormatIndex(channel);
    texts.id = row.id->text().toStdString();
    texts.data = row.data->text().toStdString();
    texts.count = row.count->text().toStdString();
    texts.period = row.period->text().toStdString();
    // What SendFromPanel has to report goes through this sink, built on the main window.
    MessageBoxSink messages(m_frame);
    SendFromPanel(channel, texts, messages);
}

void CTarveloView::OnStopCan1() {
    StopTransmit(0);
}

void CTarveloView::OnStopCan2() {
    StopTransmit(1);
}

void CTarveloView::resetCan(int channel) {
    resetChannel(channel, m_frame->deviceType(), m_deviceIndex.load());
    m_frame->updateCommandStates();
}

void CTarveloView::OnPause() {
    togglePause();
    m_frame->updateCommandStates();
}

void CTarveloView::OnViewTimer(int timerId) {
    StatusPanes& panes = m_frame->statusPanes();
    // StatusPanes::setText skips a text that did not change, so ten writes a second cost little
    // while the counts stand still.
    if (timerId == 1) {
        panes.setText(kPaneR1, qstr(countPaneText("R1:", g_framesReceived[0].load())));
        panes.setText(kPaneT1, qstr(countPaneText("T1:", g_framesSent[0].load())));
        panes.setText(kPaneR2, qstr(countPaneText("R2:", g_framesReceived[1].load())));
        panes.setText(kPaneT2, qstr(countPaneText("T2:", g_framesSent[1].load())));
        panes.setToolTip(kPaneT1, qstr(failedSendsText(g_framesSendFailed[0].load())));
        panes.setToolTip(kPaneT2, qstr(failedSendsText(g_framesSendFailed[1].load())));
        // The model only learns of new rows here; when the log did not change, neither its row
        // count nor the scroll position is touched.
        const DisplayUpdate update = displayTick(m_rows);
        if (update.changed) {
            m_model->setRowCount(update.rows);
            // The checkable command's state is read at each tick, so unchecking it stops the
            // scrolling from the next tick on.
            if (m_frame->action(kCmdFollowNewest)->isChecked()) {
                m_list->scrollToBottom();
            }
        }
        m_frame->updateCommandStates();
        m_frame->updateRecordingStatus();
        m_frame->updateServeStatus();
        m_frame->updateLossStatus();
        m_frame->updateBusOffStatus();
    } else if (timerId == 0) {
        // One load per channel: index 0 for C1 and index 1 for C2.
        const auto loads = busLoadTick();
        panes.setText(kPaneC1, qstr(loadPaneText("C1:", loads[0])));
        panes.setText(kPaneC2, qstr(loadPaneText("C2:", loads[1])));
    }
}

void CTarveloView::showFrameDetails() {
    CFrameInfoDlg dialog(this);
    // With no row selected, the dialog still opens, with its fields left as they are.
    const int row = m_list->firstSelectedRow();
    if (row >= 0) {
        for (int f = 0; f < CFrameInfoDlg::kFieldCount; ++f) {
            dialog.setField(f, m_model->cellText(row, CFrameInfoDlg::kColumns[f]));
        }
        const LogEntry e = m_rows.read(row);
        // A remote frame carries no data, so no signals are decoded for it.
        if (!e.frame.has(trace::kRemote)) {
            if (const dbc::Message* m = m_frame->signalDatabases().message(
                    e.channel, e.frame.id, e.frame.has(trace::kExtended))) {
                // The length is capped at 64, the largest CAN FD payload, before the span over the
                // data is formed.
                const std::size_t length = std::min<std::size_t>(e.frame.length, 64);
                dialog.setSignals(QString::fromStdString(m->name),
                                  QString::fromStdString(
                                      signalLines(*m, std::span(e.frame.data.data(), length))));
            }
        }
    }
    dialog.exec();
}

void CTarveloView::showPopupMenu(const QPoint& globalPos) {
    QMenu menu(this);
    QAction* clear = menu.addAction(tr("刷新(&F)"));
    clear->setData(kCmdPopupClear);
    clear->setStatusTip(tr("清除窗口内容"));
    QAction* pause = menu.addAction(tr("暂停显示(&P)"));
    pause->setData(kCmdPopupPause);
    pause->setCheckable(true);
    // The check mark mirrors the global pause flag, which the pause command toggles.
    pause->setChecked(g_displayPaused.load() != 0);
    connect(clear, &QAction::triggered, this, &CTarveloView::OnClear);
    connect(pause, &QAction::triggered, this, &CTarveloView::OnPause);
    // A pop-up is a window of its own, so its items' prompts stop there; they are
    // handed to the main window's message pane instead, and "就绪" follows it closing.
    connect(&menu, &QMenu::hovered, this, [this](QAction* action) {
        QStatusTipEvent tip(action->statusTip());
        QCoreApplication::sendEvent(m_frame, &tip);
    });
    connect(&menu, &QMenu::aboutToHide, this, [this] {
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(m_frame, &tip);
    });
    // exec blocks until the menu closes; the menu and its actions live on the stack until then.
    menu.exec(globalPos);
}

// Enter in the list is the CAN1 send, but only while that button could be pressed.
void CTarveloView::onEnter() {
    QPushButton* send = m_frame->transmitPanel()->row(0).send;
    if (send->isEnabled()) {
        send->click();
    }
}

}  // namespace tarvelo

/*
 * Shows bus statistics for two channels in a table that refreshes every 500 ms. Each tick drains
 * this view's fan-out ring into BusStats, the frame clock and a per-channel counter of the error
 * frames seen in the stream. It then merges these with what the Sources callbacks report: bit
 * rates, the adapter's health, the timing grant and per-stage losses. Any callback may be empty,
 * giving zero, a default value or nothing. The table has kRows fixed rows, then a loss heading and
 * one row per loss.
 */
#include "ui/statistics_view.h"

#include "core/text/status_texts.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <chrono>

namespace tarvelo {

namespace {

// The size asked of the fan-out for this view's ring.
constexpr std::size_t kRingFrames = 1 << 16;

// The rows before the losses.
enum Row : int {
    kRowRate,
    kRowPeak,
    kRowLoad,
    kRowWorstLoad,
    kRowFrames,
    kRowState,
    kRowTec,
    kRowRec,
    kRowBusOffs,
    kRowErrors,
    kRowFirstKind,  // the bus error kinds, then lost arbitration and the controller's
    kRows = kRowFirstKind + 8
};

// Titles in row order, translated on every tick under the StatisticsView context.
const char* const kTitles[kRows] = {
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "帧/秒（当前）"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "帧/秒（峰值）"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "总线负载（不计填充位）"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "总线负载（最坏填充）"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "帧总数"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "控制器状态"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "发送错误计数（TEC）"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "接收错误计数（REC）"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "总线关闭次数"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "错误帧"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "  位错误"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "  填充错误"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "  格式错误"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "  CRC错误"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "  应答错误"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "  其他总线错误"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "仲裁丢失"),
    QT_TRANSLATE_NOOP("tarvelo::StatisticsView", "控制器问题（溢出、收发器等）"),
};
// Row kRowFirstKind + k counts kKindOfRow[k]; this order must match the titles.
constexpr BusErrorKind kKindOfRow[8] = {
    BusErrorKind::Bit,
    BusErrorKind::Stuff,
    BusErrorKind::Form,
    BusErrorKind::Crc,
    BusErrorKind::Ack,
    BusErrorKind::Other,
    BusErrorKind::ArbitrationLost,
    BusErrorKind::Controller,
};

// Arrival time for frames when tick is given no time of its own.
std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Makes cells on first use, titles left and numbers right, and sets text only when it changes.
void setCell(QTableWidget* t, int row, int column, const QString& text) {
    QTableWidgetItem* item = t->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                           : Qt::AlignRight | Qt::AlignVCenter);
        t->setItem(row, column, item);
    }
    if (item->text() != text) {
        item->setText(text);
    }
}

// A negative count shows as a dash rather than a number.
QString counterText(int value) {
    return value < 0 ? QStringLiteral("—") : QString::number(value);
}

}  // namespace

// The columns are the titles, CAN1 and CAN2, and tick fills channels 0 and 1 only.
StatisticsView::StatisticsView(FrameFanout& fanout, Sources sources, QWidget* parent)
    : QWidget(parent),
      m_fanout(fanout),
      m_sources(std::move(sources)),
      m_ring(fanout.subscribe(kRingFrames)) {
    m_batch.resize(4096);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("statisticsTable"));
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels({QString(), QStringLiteral("CAN1"), QStringLiteral("CAN2")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every column as wide as its longest cell: a controller's state in words, a
    // stage's name, and no room left empty.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_timing = new QLabel(this);
    m_timing->setObjectName(QStringLiteral("timingLabel"));
    m_timing->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_timing);
    layout->addWidget(m_table);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
    tick();
}

StatisticsView::~StatisticsView() {
    m_fanout.unsubscribe(m_ring);
}

void StatisticsView::clear() {
    // Waiting frames are thrown away before the reset, so none from before the clear are counted;
    // tick then shows the zeroed table at once.
    while (m_ring->pop(m_batch.data(), m_batch.size()) > 0) {
    }
    m_stats.clear();
    m_frameClock.reset();
    for (BusHealthCounter& h : m_streamErrors) {
        h.reset();
    }
    tick();
}

void StatisticsView::tick(std::optional<std::int64_t> nowNs) {
    // Bit rates are set before the frames are drained; a missing source gives 0.
    for (int c = 0; c < analysis::BusStats::kChannels; ++c) {
        m_stats.setBitRates(c, m_sources.bitRate ? m_sources.bitRate(c) : 0,
                            m_sources.dataBitRate ? m_sources.dataBitRate(c) : 0);
    }
    // One time for the whole batch: every frame drained in this tick counts as arriving now.
    const std::int64_t now = nowNs.value_or(wallClockNs());
    drainRing(*m_ring, m_batch, [this, now](const trace::TraceFrame& f) {
        m_stats.add(f);
        m_frameClock.arrived(f.timeNs, now);
        // Only error frames on a channel with a counter reach the stream's tally.
        if ((f.flags & trace::kError) && f.channel < m_streamErrors.size()) {
            m_streamErrors[f.channel].errorFrame(f.id, f.data.data(), f.length);
        }
    });
    const QString timing =
        QString::fromStdString(timingText(m_sources.timing ? m_sources.timing() : RealtimeGrant{}));
    if (m_timing->text() != timing) {
        m_timing->setText(timing);
    }
    const std::vector<LossCount> losses =
        m_sources.losses ? m_sources.losses() : std::vector<LossCount>{};
    // The fixed rows, one loss heading, then a row for each loss: three losses make 22 rows.
    const int rows = kRows + 1 + static_cast<int>(losses.size());
    if (m_table->rowCount() != rows) {
        m_table->setRowCount(rows);
    }
    for (int r = 0; r < kRows; ++r) {
        // Titles are rewritten each tick, so a language change shows within half a second.
        setCell(m_table, r, 0, tr(kTitles[r]));
    }
    for (int c = 0; c < 2; ++c) {
        const analysis::ChannelStats s = m_stats.channel(c, m_frameClock.now(now));
        const std::uint32_t rate = m_sources.bitRate ? m_sources.bitRate(c) : 0;
        const auto percent = [&](bool worst) {
            // No bit rate means no load to show, only a dash; a load of 0.1234 shows as 12.3%.
            return rate == 0
                       ? QStringLiteral("—")
                       : QString::number(100.0 * analysis::BusStats::load(s, rate, worst), 'f', 1) +
                             QStringLiteral("%");
        };
        // The adapter's view, with the stream's error frames added to its counts; the
        // stream's state only where the adapter tells none.
        BusHealth h = m_sources.health ? m_sources.health(c) : BusHealth{};
        // The stream's tallies add to the adapter's error kinds and bus-off count.
        const BusHealth stream = m_streamErrors[static_cast<std::size_t>(c)].snapshot();
        for (std::size_t k = 0; k < kBusErrorKinds; ++k) {
            h.errors[k] += stream.errors[k];
        }
        h.busOffs += stream.busOffs;
        if (h.state == ControllerState::Unknown) {
            h.state = stream.state;
        }
        setCell(m_table, kRowRate, c + 1, QString::number(s.framesPerSecond, 'f', 0));
        setCell(m_table, kRowPeak, c + 1, QString::number(s.peakFramesPerSecond, 'f', 0));
        setCell(m_table, kRowLoad, c + 1, percent(false));
        setCell(m_table, kRowWorstLoad, c + 1, percent(true));
        setCell(m_table, kRowFrames, c + 1, QString::number(s.frames));
        setCell(m_table, kRowState, c + 1, QString::fromStdString(controllerStateText(h.state)));
        setCell(m_table, kRowTec, c + 1, counterText(h.txErrors));
        setCell(m_table, kRowRec, c + 1, counterText(h.rxErrors));
        setCell(m_table, kRowBusOffs, c + 1, QString::number(h.busOffs));
        setCell(m_table, kRowErrors, c + 1, QString::number(h.errorFrames()));
        for (int k = 0; k < 8; ++k) {
            setCell(m_table, kRowFirstKind + k, c + 1, QString::number(h.count(kKindOfRow[k])));
        }
        // setCell has just made this item, so it is there to colour: red for bus-off, orange for
        // passive, else black.
        QTableWidgetItem* state = m_table->item(kRowState, c + 1);
        state->setForeground(h.state == ControllerState::BusOff    ? QColor(Qt::red)
                             : h.state == ControllerState::Passive ? QColor(0xC0, 0x60, 0x00)
                                                                   : QColor(Qt::black));
    }
    // Frames really lost first, under their heading; then what was only not shown,
    // which is no loss.
    const int lossRow = kRows;
    setCell(m_table, lossRow, 0, tr("丢帧（各环节）"));
    int r = lossRow + 1;
    // Two passes over the same list: the lost ones first, indented like the error kinds, then the
    // rest unindented; counts go in the CAN1 column only.
    for (const bool lost : {true, false}) {
        for (const LossCount& loss : losses) {
            if (loss.lost != lost) {
                continue;
            }
            setCell(m_table, r, 0,
                    (lost ? QStringLiteral("  ") : QString()) + QString::fromStdString(loss.where));
            setCell(m_table, r, 1, QString::number(loss.frames));
            ++r;
        }
    }
}

}  // namespace tarvelo

#include "ui/statistics_view.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <chrono>

namespace tarvelo {

namespace {

constexpr std::size_t kRingFrames = 1 << 16;

// The rows before the error classes and the losses.
enum FixedRow : int {
    kRowRate,
    kRowPeak,
    kRowLoad,
    kRowWorstLoad,
    kRowFrames,
    kRowErrors,
    kFixedRows
};

const char* const kFixedTitles[kFixedRows] = {
    "帧/秒（当前）",        "帧/秒（峰值）", "总线负载（不计填充位）",
    "总线负载（最坏填充）", "帧总数",        "错误帧"};
const char* const kClassTitles[analysis::kErrorClasses] = {
    "  发送超时", "  仲裁丢失", "  控制器问题", "  协议错误",  "  收发器",
    "  无应答",   "  总线关闭", "  总线错误",   "  控制器重启"};

std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

}  // namespace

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
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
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
    while (m_ring->pop(m_batch.data(), m_batch.size()) > 0) {
    }
    m_stats.clear();
    tick();
}

void StatisticsView::tick(std::optional<std::int64_t> nowNs) {
    drainRing(*m_ring, m_batch, [this](const trace::TraceFrame& f) { m_stats.add(f); });
    const std::int64_t now = nowNs.value_or(wallClockNs());
    const std::vector<LossCount> losses =
        m_sources.losses ? m_sources.losses() : std::vector<LossCount>{};
    const int rows = kFixedRows + analysis::kErrorClasses + 1 + static_cast<int>(losses.size());
    if (m_table->rowCount() != rows) {
        m_table->setRowCount(rows);
    }
    for (int r = 0; r < kFixedRows; ++r) {
        setCell(m_table, r, 0, QString::fromUtf8(kFixedTitles[r]));
    }
    for (int k = 0; k < analysis::kErrorClasses; ++k) {
        setCell(m_table, kFixedRows + k, 0, QString::fromUtf8(kClassTitles[k]));
    }
    for (int c = 0; c < 2; ++c) {
        const analysis::ChannelStats s = m_stats.channel(c, now);
        const std::uint32_t rate = m_sources.bitRate ? m_sources.bitRate(c) : 0;
        const auto percent = [&](bool worst) {
            return rate == 0
                       ? QStringLiteral("—")
                       : QString::number(100.0 * analysis::BusStats::load(s, rate, worst), 'f', 1) +
                             QStringLiteral("%");
        };
        setCell(m_table, kRowRate, c + 1, QString::number(s.framesPerSecond, 'f', 0));
        setCell(m_table, kRowPeak, c + 1, QString::number(s.peakFramesPerSecond, 'f', 0));
        setCell(m_table, kRowLoad, c + 1, percent(false));
        setCell(m_table, kRowWorstLoad, c + 1, percent(true));
        setCell(m_table, kRowFrames, c + 1, QString::number(s.frames));
        setCell(m_table, kRowErrors, c + 1, QString::number(s.errorFrames));
        for (int k = 0; k < analysis::kErrorClasses; ++k) {
            setCell(m_table, kFixedRows + k, c + 1,
                    QString::number(s.errorsByClass[static_cast<std::size_t>(k)]));
        }
    }
    const int lossRow = kFixedRows + analysis::kErrorClasses;
    setCell(m_table, lossRow, 0, QStringLiteral("丢帧（各环节）"));
    for (std::size_t i = 0; i < losses.size(); ++i) {
        const int r = lossRow + 1 + static_cast<int>(i);
        setCell(m_table, r, 0, QStringLiteral("  ") + QString::fromStdString(losses[i].where));
        setCell(m_table, r, 1, QString::number(losses[i].frames));
    }
}

}  // namespace tarvelo

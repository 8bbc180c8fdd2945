// The per-identifier view's rows: one per (channel, identifier, format), with the
// signals of the messages the databases know under them.
#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/id_table.h"
#include "core/signals/signal_databases.h"
#include "trace/frame_filter.h"

namespace tarvelo {

// A tree two levels deep: a row per identifier and, under the row of a message the
// databases know, a row per signal of that message (its name in the message column,
// its value, unit and value-table text in the signals column).
class IdViewModel : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum Column {
        kColChannel,
        kColId,
        kColType,
        kColFormat,
        kColDlc,
        kColData,
        kColCount,
        kColRate,
        kColCycleLast,
        kColCycleMin,
        kColCycleMean,
        kColCycleMax,
        kColSinceLast,
        kColMessage,  // the database's name of the message (shown after the ID)
        kColSignals,  // its decoded signals
        kColumnCount
    };
    // A row dims once its identifier has been quiet this long.
    static constexpr std::int64_t kQuietMs = 2000;
    // Changed bytes stay highlighted this long, fading.
    static constexpr std::int64_t kFadeNs = 1'000'000'000;

    explicit IdViewModel(QObject* parent = nullptr);

    // The rows as of `nowNs`: known ones change in place, new ones are appended (the
    // order holds still until the user sorts). `rows` is taken over: it comes back
    // holding the model's previous rows, as storage for the next snapshot.
    void update(std::vector<analysis::IdRow>& rows, std::int64_t nowNs);
    void reset();
    const analysis::IdRow& rowAt(int row) const { return m_rows[m_order[row]]; }
    std::int64_t nowNs() const { return m_nowNs; }
    // The text of an identifier row's cell as shown and copied.
    QString text(int row, int column) const;
    // Whether `index` is a signal's row (under its message's row).
    static bool isSignalRow(const QModelIndex& index) { return index.internalId() != 0; }
    // A signal row's two texts: the signal's name, and its value with unit and
    // value-table text ("87.5 km/h", "3 (D)"; empty when the last frame did not carry it).
    QString signalName(const QModelIndex& index) const;
    QString signalValue(const QModelIndex& index) const;
    // Where message names and signals come from; nullptr: none.
    void setDatabases(const SignalDatabases* databases);
    const dbc::Message* messageOf(const analysis::IdRow& row) const;
    // Message names for the filter, from the databases.
    trace::FrameFilter::NameLookup nameLookup() const;
    // What to say when the row's mean cycle time strays from its message's
    // (cycleTimeWarning); nothing when it does not.
    std::optional<std::string> cycleWarning(const analysis::IdRow& row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

  private:
    std::vector<analysis::IdRow> m_rows;  // in the order identifiers appeared
    std::vector<int> m_order;             // row shown -> index into m_rows
    std::vector<int> m_rowOf;             // index into m_rows -> row shown
    std::int64_t m_nowNs = 0;
    const SignalDatabases* m_databases = nullptr;
    std::uint64_t m_databasesSeen = 0;  // their generation the rows were built for

    const dbc::Signal* signalAt(const QModelIndex& index, const analysis::IdRow** row) const;
    void renumber();
};

}  // namespace tarvelo

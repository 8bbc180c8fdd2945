/*
 * Runs the transmit list window: a table view over TransmitListModel, which wraps the window's own
 * TransmitListControl, with a delegate that gives combo editors, digit-only edits and painted send
 * buttons. Toolbar actions work on the current row through the model's list methods. Every list
 * change reaches onListChanged, which writes the list to the settings, enables only the fire-key
 * shortcuts that some row uses and refreshes the status line. The shortcuts are made once per key
 * choice on the shortcut owner and deleted by the destructor. List files are read under a size
 * cap, and any lines they refuse are reported in one message.
 */
#include "ui/transmit_list_window.h"

#include <cstdio>

#include "core/signals/signal_databases.h"
#include "core/transmit/frame_entry.h"
#include "ui/signal_edit_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/desktop_launcher.h"
#include "ui/message_box_sink.h"
#include "ui/retranslate.h"
#include "ui/transmit_list_model.h"
#include "ui/ui_text.h"

namespace tarvelo {

namespace {

using Model = TransmitListModel;

// A list file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxListFileBytes = 4 * 1024 * 1024;
// How many of a file's refused lines one message lists.
constexpr std::size_t kErrorsShown = 12;

// Combo boxes for the columns with fixed choices, digit-only edits for the period and
// count, and the one-shot rows' send buttons.
class TransmitListDelegate : public QStyledItemDelegate {
  public:
    // The window reference serves both to read the control when painting and to fire rows. The
    // delegate is parented to the table, which is the window's child, so it never outlives the
    // window.
    TransmitListDelegate(TransmitListWindow& window, QObject* parent)
        : QStyledItemDelegate(parent), m_window(window) {}

    // A column with a non-empty choices() list gets a combo filled in index order, so a combo
    // index equals the model's edit value. Other columns take the default editor. For period and
    // count, the nine-digit validator caps the value at 999999999, which fits a 32-bit int.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const QStringList choices = Model::choices(index.column());
        if (!choices.isEmpty()) {
            auto* combo = new QComboBox(parent);
            combo->addItems(choices);
            return combo;
        }
        auto* edit =
            qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
        // qobject_cast yields null when the default editor is not a line edit, so the validator is
        // only set on a real QLineEdit.
        if (edit && (index.column() == Model::kColPeriod || index.column() == Model::kColCount)) {
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), edit));
        }
        return edit;
    }

    // The key column's combo is matched by text, because the model holds the key name; findText
    // gives -1 when there is no match, which leaves the combo with no selection. Other combo
    // columns take the model's EditRole value as the index.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QVariant v = index.data(Qt::EditRole);
            combo->setCurrentIndex(index.column() == Model::kColKey ? combo->findText(v.toString())
                                                                    : v.toInt());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // This mirrors setEditorData: the key column writes back its text and the other combos their
    // index. The model may still refuse the value.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            model->setData(index,
                           index.column() == Model::kColKey ? QVariant(combo->currentText())
                                                            : QVariant(combo->currentIndex()),
                           Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    // Send cells whose display data is null are drawn as ordinary cells. The others are drawn as a
    // push button inset 2 px, with the enabled look only when canFire holds; otherwise the palette
    // is switched to the disabled group.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.column() != Model::kColSend || index.data().isNull()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionButton button;
        button.rect = option.rect.adjusted(2, 2, -2, -2);
        button.text = index.data().toString();
        button.palette = option.palette;
        button.state = QStyle::State_Raised;
        if (canFire(index.row())) {
            button.state |= QStyle::State_Enabled;
        } else {
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
    }

    // A left-button release inside the send cell fires the row and consumes the event. All other
    // events go to the base class.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (index.column() == Model::kColSend && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                option.rect.contains(mouse->position().toPoint())) {
                m_window.fireRow(index.row());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

  private:
    // True only when the row is enabled and its channel is live. It decides how the button looks,
    // not whether a click fires.
    bool canFire(int row) const {
        const TransmitListControl& c = m_window.control();
        const TransmitListRow& r = c.row(static_cast<std::size_t>(row));
        return r.enabled && c.channelLive(r.channel);
    }

    TransmitListWindow& m_window;
};

// PortableText parses key names in their untranslated form ("Ctrl+W"), so the same strings that
// fill the key combo become key sequences.
QKeySequence sequenceOf(const QString& key) {
    return QKeySequence(key, QKeySequence::PortableText);
}

}  // namespace

// recall runs before the model is built, so the table opens on the restored rows; its refused
// lines are kept for the status line.
TransmitListWindow::TransmitListWindow(TransmitListJobs& jobs, SettingsFile& settings,
                                       ChooserSource chooser, QWidget* shortcutOwner,
                                       QWidget* parent)
    : QWidget(parent), m_control(jobs), m_settings(settings), m_chooser(std::move(chooser)) {
    // The list of the last run comes back as it was left; nothing is written now.
    m_recallErrors = m_control.recall(m_settings);

    m_model = new TransmitListModel(m_control, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("transmitListTable"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new TransmitListDelegate(*this, m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    // Row height is the font height plus 10 px.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 10);
    QHeaderView* header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    // Each column as wide as its header and its widest value, in the window's language.
    onLanguageChange(m_table, [this] {
        const QFontMetrics fm = m_table->fontMetrics();
        const auto width = [&](int column, const QString& sample, int extra = 0) {
            const QString header =
                m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            m_table->setColumnWidth(
                column,
                std::max(fm.horizontalAdvance(sample) + extra, fm.horizontalAdvance(header)) + 24);
        };
        width(Model::kColEnabled, QString());
        width(Model::kColChannel, QStringLiteral("CAN1"), 16);
        width(Model::kColFrameType, TransmitListModel::tr("扩展帧"), 16);
        width(Model::kColFrameFormat, TransmitListModel::tr("FD数据帧(BRS)"), 16);
        width(Model::kColId, QStringLiteral("1FFFFFFF"));
        width(Model::kColDlc, QStringLiteral("DLC"));
        width(Model::kColData, QStringLiteral("00 01 02 03 04 05 06 07"));
        width(Model::kColPeriod, QString());
        width(Model::kColCount, QString());
        width(Model::kColKey, QStringLiteral("Ctrl+W"), 16);
        width(Model::kColSend, TransmitListModel::tr("发送"));
        // Header titles are translated too, so the header is told to fetch every section again.
        emit m_model->headerDataChanged(Qt::Horizontal, 0, Model::kColumnCount - 1);
    });
    // The last section is Send, so stretching the last section is off and the Comment column takes
    // the spare width instead.
    header->setSectionResizeMode(Model::kColComment, QHeaderView::Stretch);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("transmitListBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // bindText ties the action's text and status tip to untranslated sources, so both follow
    // language changes.
    const auto add = [&](const char* text, const char* tip, auto slot) {
        QAction* a = bar->addAction(QString());
        bindText(a, "text", this, text);
        bindText(a, "statusTip", this, tip);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QT_TR_NOOP("添加"), QT_TR_NOOP("在当前行下面添加一行"), [this] { addRow(); });
    add(QT_TR_NOOP("复制"), QT_TR_NOOP("复制当前行"), [this] { duplicateRow(); });
    add(QT_TR_NOOP("删除"), QT_TR_NOOP("删除当前行"), [this] { removeRow(); });
    add(QT_TR_NOOP("上移"), QT_TR_NOOP("把当前行上移一行"), [this] { moveRow(-1); });
    add(QT_TR_NOOP("下移"), QT_TR_NOOP("把当前行下移一行"), [this] { moveRow(1); });
    add(QT_TR_NOOP("按信号..."), QT_TR_NOOP("用信号数据库中的报文和信号值设置当前行的帧"),
        [this] { editBySignals(); });
    bar->addSeparator();
    add(QT_TR_NOOP("打开..."), QT_TR_NOOP("从文件读入发送列表"), [this] { openList(); });
    add(QT_TR_NOOP("保存..."), QT_TR_NOOP("把发送列表保存到文件"), [this] { saveList(); });
    bar->addSeparator();
    add(QT_TR_NOOP("全部停止"), QT_TR_NOOP("关闭每一行的启用：列表不再发送"),
        [this] { stopAll(); });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("transmitListStatus"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(bar);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);

    // Every fire key exists once; only those some row has are enabled, so that the
    // others keep their usual meaning in the window.
    for (const QString& key : Model::choices(Model::kColKey)) {
        // The empty choice means no key and gets no shortcut.
        if (key.isEmpty()) {
            continue;
        }
        // The shortcuts are parented to the shortcut owner with application context, so a key
        // fires whichever window has focus; this is why the destructor deletes them itself.
        auto* shortcut = new QShortcut(sequenceOf(key), shortcutOwner);
        shortcut->setContext(Qt::ApplicationShortcut);
        // Shortcuts start disabled, and updateShortcuts enables those some row uses.
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this, key] { pressKey(key); });
        m_shortcuts.insert(key, shortcut);
    }

    // Model-level list changes are persisted and the keys and status refreshed. Edits the model
    // refuses come back as editRefused and are shown in a message box.
    connect(m_model, &TransmitListModel::listChanged, this, &TransmitListWindow::onListChanged);
    connect(m_model, &TransmitListModel::editRefused, this,
            [this](const QString& message) { MessageBoxSink(this).show(message.toStdString()); });
    // Recalled rows may already use keys, so the shortcuts and status are set once here.
    updateShortcuts();
    updateStatus();
}

TransmitListWindow::~TransmitListWindow() {
    // The shortcuts belong to another window; their handlers point here.
    qDeleteAll(m_shortcuts);
}

// When neither flag changes, the repaint is skipped. Otherwise the send buttons are repainted,
// because canFire depends on the live channels, and the status line may gain or lose its
// not-sending hint.
void TransmitListWindow::setChannelsLive(bool can1, bool can2) {
    if (m_control.channelLive(0) == can1 && m_control.channelLive(1) == can2) {
        return;
    }
    m_control.setChannelLive(0, can1);
    m_control.setChannelLive(1, can2);
    m_table->viewport()->update();
    updateStatus();
}

// -1 when the table has no current index.
int TransmitListWindow::currentRow() const {
    const QModelIndex i = m_table->currentIndex();
    return i.isValid() ? i.row() : -1;
}

// Out-of-range rows, -1 included, are ignored. A valid row gets its Id cell made current.
void TransmitListWindow::selectRow(int row) {
    if (row >= 0 && row < m_model->rowCount()) {
        m_table->setCurrentIndex(m_model->index(row, Model::kColId));
    }
}

// With no current row, at is 0 and the new row goes to the top. A refused insert is reported as
// the row limit.
void TransmitListWindow::addRow() {
    const int at = currentRow() + 1;
    if (!m_model->insertListRow(at, TransmitListControl::newRow())) {
        MessageBoxSink(this).showText(tr("发送列表最多%1行").arg(TransmitListControl::kMaxRows));
        return;
    }
    selectRow(at);
}

// This does nothing without a current row or databases set through setDatabases. If the row's
// texts do not parse, the dialog opens with id 0, a standard frame and no data.
void TransmitListWindow::editBySignals() {
    const int row = currentRow();
    if (row < 0 || !m_databases) {
        return;
    }
    TransmitListRow edited = m_control.row(static_cast<std::size_t>(row));
    std::uint32_t id = 0;
    bool extended = false;
    std::vector<std::uint8_t> data;
    const auto parsed = parseFrameEntry(edited.texts);
    if (const auto* entry = std::get_if<FrameEntry>(&parsed)) {
        id = entry->id;
        extended = entry->extended;
        data.assign(entry->data, entry->data + entry->dataLen);
    }
    SignalEditDlg dialog(*m_databases, edited.channel, id, extended, data, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.message()) {
        return;
    }
    const dbc::Message& m = *dialog.message();
    // Eight hex digits plus the terminator fit in 16 bytes. For example, id 0x123 becomes
    // "00000123".
    char idText[16];
    std::snprintf(idText, sizeof idText, "%08X", m.id);
    edited.texts.id = idText;
    // Frame type index 1 is extended and 0 is standard. The format comes from formatOfMessageRow,
    // which gets the message's FD flag and length plus the row's current format.
    edited.texts.frameTypeIndex = m.extended ? 1 : 0;
    edited.texts.frameFormatIndex =
        formatOfMessageRow(m.fd, m.length, edited.texts.frameFormatIndex);
    std::string hex;
    for (std::uint8_t b : dialog.bytes()) {
        // "XX " plus the terminator needs 4 bytes. Two bytes 0x0A and 0x1B build "0A 1B ", and
        // pop_back then drops the trailing space.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", b);
        hex += byte;
    }
    if (!hex.empty()) {
        hex.pop_back();
    }
    edited.texts.data = hex;
    // An existing comment is kept; only an empty one takes the message name.
    if (edited.comment.empty()) {
        edited.comment = m.name;
    }
    // A refused replace leaves the row unchanged and shows the reason.
    if (const auto refused = m_model->replaceListRow(row, edited)) {
        MessageBoxSink(this).show(*refused);
    }
}

void TransmitListWindow::duplicateRow() {
    const int row = currentRow();
    if (row < 0) {
        return;
    }
    // A refused duplicate is reported as the row limit. Otherwise the copy sits directly below, at
    // row + 1, and becomes current.
    if (!m_model->duplicateRow(row)) {
        MessageBoxSink(this).showText(tr("发送列表最多%1行").arg(TransmitListControl::kMaxRows));
        return;
    }
    selectRow(row + 1);
}

void TransmitListWindow::removeRow() {
    const int row = currentRow();
    m_model->removeListRow(row);
    // The same index is kept, which now holds the next row, clamped to the new last row. Removing
    // row 4 of 5 leaves 4 rows and selects row 3; removing the only row gives -1, which selectRow
    // ignores.
    selectRow(std::min(row, m_model->rowCount() - 1));
}

void TransmitListWindow::moveRow(int by) {
    const int row = currentRow();
    // The selection follows only when the model reports that the row moved.
    if (m_model->moveListRow(row, row + by)) {
        selectRow(row + by);
    }
}

void TransmitListWindow::openList() {
    // The chooser is fetched through m_chooser each time; open passes false and save passes true.
    if (const auto path = m_chooser().chooseTransmitListFile(this, false)) {
        loadFile(*path);
    }
}

void TransmitListWindow::saveList() {
    if (const auto path = m_chooser().chooseTransmitListFile(this, true)) {
        saveFile(*path);
    }
}

bool TransmitListWindow::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBoxSink(this).showText(tr("无法读取文件 %1").arg(path));
        return false;
    }
    // The size is checked before reading, so a file far larger than any list is refused without
    // loading it.
    if (file.size() > kMaxListFileBytes) {
        MessageBoxSink(this).showText(tr("文件太大，不是发送列表：%1").arg(path));
        return false;
    }
    // Reading at most one byte past the cap keeps memory bounded even if the file grew after the
    // size check.
    const QByteArray bytes = file.read(kMaxListFileBytes + 1);
    const std::vector<std::string> errors = m_model->loadList(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // The return stays true when lines are refused. The message gives the rows now in the list,
    // lists the first 12 errors and then counts the rest: 20 errors show 12 lines plus "8 more".
    if (!errors.empty()) {
        QString text = tr("读入%1行；以下%2行未读入：").arg(m_control.size()).arg(errors.size());
        for (std::size_t i = 0; i < errors.size() && i < kErrorsShown; ++i) {
            text += QLatin1Char('\n') + utf8(errors[i]);
        }
        if (errors.size() > kErrorsShown) {
            text += QLatin1Char('\n') + tr("……另有%1行").arg(errors.size() - kErrorsShown);
        }
        MessageBoxSink(this).showText(text);
    }
    return true;
}

bool TransmitListWindow::saveFile(const QString& path) {
    const std::string text = m_control.text();
    QFile file(path);
    // The && chain stops at the first failure: a failed open skips the write, and a short write
    // counts as failure, as does a failed flush.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(text.data(), static_cast<qint64>(text.size())) ==
                        static_cast<qint64>(text.size()) &&
                    file.flush();
    if (!ok) {
        MessageBoxSink(this).showText(tr("无法写入文件 %1").arg(path));
    }
    return ok;
}

void TransmitListWindow::stopAll() {
    // disableAll changes rows outside setData, so refreshAll repaints every row afterwards.
    m_control.disableAll();
    m_model->refreshAll();
}

void TransmitListWindow::fireRow(int row) {
    // The range check guards row numbers from the delegate and from any caller.
    if (row >= 0 && row < m_model->rowCount()) {
        m_control.fire(static_cast<std::size_t>(row));
    }
}

void TransmitListWindow::pressKey(const QString& key) {
    // pressKey returns how many rows it switched; the table is repainted only when that is above
    // 0.
    if (m_control.pressKey(key.toStdString()) > 0) {
        m_model->refreshAll();
    }
}

void TransmitListWindow::onListChanged() {
    // The settings are rewritten on every change, so the list survives a crash as last edited.
    m_control.remember(m_settings);
    updateShortcuts();
    updateStatus();
}

void TransmitListWindow::updateShortcuts() {
    const std::vector<std::string> used = m_control.keysInUse();
    // Each shortcut is enabled exactly when its key name appears among the keys some row uses.
    for (auto it = m_shortcuts.begin(); it != m_shortcuts.end(); ++it) {
        const std::string key = it.key().toStdString();
        it.value()->setEnabled(std::find(used.begin(), used.end(), key) != used.end());
    }
}

void TransmitListWindow::updateStatus() {
    // The enabled rows are counted on every refresh. The not-sending hint appears only when
    // neither channel is live, and only the first recall error is quoted, beside the count of all
    // of them.
    std::size_t on = 0;
    for (std::size_t i = 0; i < m_control.size(); ++i) {
        on += m_control.row(i).enabled ? 1 : 0;
    }
    QString text = tr("共%1行，启用%2行").arg(m_control.size()).arg(on);
    if (!m_control.channelLive(0) && !m_control.channelLive(1)) {
        text += tr("。打开设备并启动通道后才发送");
    }
    if (!m_recallErrors.empty()) {
        text += tr("。上次的列表有%1行未能读入：%2")
                    .arg(m_recallErrors.size())
                    .arg(QString::fromStdString(m_recallErrors.front()));
    }
    m_status->setText(text);
}

}  // namespace tarvelo

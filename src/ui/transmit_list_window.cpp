#include "ui/transmit_list_window.h"

#include <cstdio>

#include "core/frame_entry.h"
#include "core/signal_databases.h"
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
#include "ui/transmit_list_model.h"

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
    TransmitListDelegate(TransmitListWindow& window, QObject* parent)
        : QStyledItemDelegate(parent), m_window(window) {}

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
        if (edit && (index.column() == Model::kColPeriod || index.column() == Model::kColCount)) {
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), edit));
        }
        return edit;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QVariant v = index.data(Qt::EditRole);
            combo->setCurrentIndex(index.column() == Model::kColKey ? combo->findText(v.toString())
                                                                    : v.toInt());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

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
    bool canFire(int row) const {
        const TransmitListControl& c = m_window.control();
        const TransmitListRow& r = c.row(static_cast<std::size_t>(row));
        return r.enabled && c.channelLive(r.channel);
    }

    TransmitListWindow& m_window;
};

QKeySequence sequenceOf(const QString& key) {
    return QKeySequence(key, QKeySequence::PortableText);
}

}  // namespace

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
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 10);
    QHeaderView* header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    const QFontMetrics fm = m_table->fontMetrics();
    const auto width = [&](const char* sample) {
        return fm.horizontalAdvance(QString::fromUtf8(sample)) + 24;
    };
    m_table->setColumnWidth(Model::kColEnabled, width("启用"));
    m_table->setColumnWidth(Model::kColChannel, width("CAN1") + 16);
    m_table->setColumnWidth(Model::kColFrameType, width("扩展帧") + 16);
    m_table->setColumnWidth(Model::kColFrameFormat, width("远程帧") + 16);
    m_table->setColumnWidth(Model::kColId, width("1FFFFFFF"));
    m_table->setColumnWidth(Model::kColDlc, width("DLC"));
    m_table->setColumnWidth(Model::kColData, width("00 01 02 03 04 05 06 07"));
    m_table->setColumnWidth(Model::kColPeriod, width("周期(ms)"));
    m_table->setColumnWidth(Model::kColCount, width("次数"));
    m_table->setColumnWidth(Model::kColKey, width("Ctrl+W") + 16);
    m_table->setColumnWidth(Model::kColSend, width("发送"));
    header->setSectionResizeMode(Model::kColComment, QHeaderView::Stretch);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("transmitListBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto add = [&](const char* text, const char* tip, auto slot) {
        QAction* a = bar->addAction(QString::fromUtf8(text));
        a->setStatusTip(QString::fromUtf8(tip));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("添加", "在当前行下面添加一行", [this] { addRow(); });
    add("复制", "复制当前行", [this] { duplicateRow(); });
    add("删除", "删除当前行", [this] { removeRow(); });
    add("上移", "把当前行上移一行", [this] { moveRow(-1); });
    add("下移", "把当前行下移一行", [this] { moveRow(1); });
    add("按信号...", "用信号数据库中的报文和信号值设置当前行的帧", [this] { editBySignals(); });
    bar->addSeparator();
    add("打开...", "从文件读入发送列表", [this] { openList(); });
    add("保存...", "把发送列表保存到文件", [this] { saveList(); });
    bar->addSeparator();
    add("全部停止", "关闭每一行的启用：列表不再发送", [this] { stopAll(); });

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
        if (key.isEmpty()) {
            continue;
        }
        auto* shortcut = new QShortcut(sequenceOf(key), shortcutOwner);
        shortcut->setContext(Qt::ApplicationShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this, key] { pressKey(key); });
        m_shortcuts.insert(key, shortcut);
    }

    connect(m_model, &TransmitListModel::listChanged, this, &TransmitListWindow::onListChanged);
    connect(m_model, &TransmitListModel::editRefused, this,
            [this](const QString& message) { MessageBoxSink(this).show(message.toStdString()); });
    updateShortcuts();
    updateStatus();
}

TransmitListWindow::~TransmitListWindow() {
    // The shortcuts belong to another window; their handlers point here.
    qDeleteAll(m_shortcuts);
}

void TransmitListWindow::setChannelsLive(bool can1, bool can2) {
    if (m_control.channelLive(0) == can1 && m_control.channelLive(1) == can2) {
        return;
    }
    m_control.setChannelLive(0, can1);
    m_control.setChannelLive(1, can2);
    m_table->viewport()->update();
    updateStatus();
}

int TransmitListWindow::currentRow() const {
    const QModelIndex i = m_table->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TransmitListWindow::selectRow(int row) {
    if (row >= 0 && row < m_model->rowCount()) {
        m_table->setCurrentIndex(m_model->index(row, Model::kColId));
    }
}

void TransmitListWindow::addRow() {
    const int at = currentRow() + 1;
    if (!m_model->insertListRow(at, TransmitListControl::newRow())) {
        MessageBoxSink(this).show("发送列表最多" + std::to_string(TransmitListControl::kMaxRows) +
                                  "行");
        return;
    }
    selectRow(at);
}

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
    char idText[16];
    std::snprintf(idText, sizeof idText, "%08X", m.id);
    edited.texts.id = idText;
    edited.texts.frameTypeIndex = m.extended ? 1 : 0;
    edited.texts.frameFormatIndex = 0;
    std::string hex;
    for (std::uint8_t b : dialog.bytes()) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", b);
        hex += byte;
    }
    if (!hex.empty()) {
        hex.pop_back();
    }
    edited.texts.data = hex;
    if (edited.comment.empty()) {
        edited.comment = m.name;
    }
    if (const auto refused = m_model->replaceListRow(row, edited)) {
        MessageBoxSink(this).show(*refused);
    }
}

void TransmitListWindow::duplicateRow() {
    const int row = currentRow();
    if (row < 0) {
        return;
    }
    if (!m_model->duplicateRow(row)) {
        MessageBoxSink(this).show("发送列表最多" + std::to_string(TransmitListControl::kMaxRows) +
                                  "行");
        return;
    }
    selectRow(row + 1);
}

void TransmitListWindow::removeRow() {
    const int row = currentRow();
    m_model->removeListRow(row);
    selectRow(std::min(row, m_model->rowCount() - 1));
}

void TransmitListWindow::moveRow(int by) {
    const int row = currentRow();
    if (m_model->moveListRow(row, row + by)) {
        selectRow(row + by);
    }
}

void TransmitListWindow::openList() {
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
        MessageBoxSink(this).show("无法读取文件 " + path.toStdString());
        return false;
    }
    if (file.size() > kMaxListFileBytes) {
        MessageBoxSink(this).show("文件太大，不是发送列表：" + path.toStdString());
        return false;
    }
    const QByteArray bytes = file.read(kMaxListFileBytes + 1);
    const std::vector<std::string> errors = m_model->loadList(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!errors.empty()) {
        std::string text = "读入" + std::to_string(m_control.size()) + "行；以下" +
                           std::to_string(errors.size()) + "行未读入：";
        for (std::size_t i = 0; i < errors.size() && i < kErrorsShown; ++i) {
            text += "\n" + errors[i];
        }
        if (errors.size() > kErrorsShown) {
            text += "\n……另有" + std::to_string(errors.size() - kErrorsShown) + "行";
        }
        MessageBoxSink(this).show(text);
    }
    return true;
}

bool TransmitListWindow::saveFile(const QString& path) {
    const std::string text = m_control.text();
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(text.data(), static_cast<qint64>(text.size())) ==
                        static_cast<qint64>(text.size()) &&
                    file.flush();
    if (!ok) {
        MessageBoxSink(this).show("无法写入文件 " + path.toStdString());
    }
    return ok;
}

void TransmitListWindow::stopAll() {
    m_control.disableAll();
    m_model->refreshAll();
}

void TransmitListWindow::fireRow(int row) {
    if (row >= 0 && row < m_model->rowCount()) {
        m_control.fire(static_cast<std::size_t>(row));
    }
}

void TransmitListWindow::pressKey(const QString& key) {
    if (m_control.pressKey(key.toStdString()) > 0) {
        m_model->refreshAll();
    }
}

void TransmitListWindow::onListChanged() {
    m_control.remember(m_settings);
    updateShortcuts();
    updateStatus();
}

void TransmitListWindow::updateShortcuts() {
    const std::vector<std::string> used = m_control.keysInUse();
    for (auto it = m_shortcuts.begin(); it != m_shortcuts.end(); ++it) {
        const std::string key = it.key().toStdString();
        it.value()->setEnabled(std::find(used.begin(), used.end(), key) != used.end());
    }
}

void TransmitListWindow::updateStatus() {
    std::size_t on = 0;
    for (std::size_t i = 0; i < m_control.size(); ++i) {
        on += m_control.row(i).enabled ? 1 : 0;
    }
    QString text = QStringLiteral("共%1行，启用%2行").arg(m_control.size()).arg(on);
    if (!m_control.channelLive(0) && !m_control.channelLive(1)) {
        text += QStringLiteral("。打开设备并启动通道后才发送");
    }
    if (!m_recallErrors.empty()) {
        text += QStringLiteral("。上次的列表有%1行未能读入：%2")
                    .arg(m_recallErrors.size())
                    .arg(QString::fromStdString(m_recallErrors.front()));
    }
    m_status->setText(text);
}

}  // namespace tarvelo

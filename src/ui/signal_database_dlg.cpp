/*
 * Dialog editing the signal databases of CAN1 and CAN2, each with a list, an add button and a
 * remove button. Adding asks the choose function for a path, passes it to SignalDatabases::add and
 * shows the returned text in the summary label; removing drops the selected entry and clears the
 * summary. After either change refresh rebuilds both lists from the databases and the changed
 * callback runs. Rows are built in entry order, so a list row serves directly as the entry index
 * for remove.
 */
#include "ui/signal_database_dlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvelo {

SignalDatabaseDlg::SignalDatabaseDlg(SignalDatabases& databases,
                                     std::function<std::optional<QString>()> choose,
                                     std::function<void()> changed, QWidget* parent)
    : QDialog(parent),
      m_databases(databases),
      m_choose(std::move(choose)),
      m_changed(std::move(changed)) {
    setWindowTitle(tr("信号数据库"));
    auto* layout = new QVBoxLayout(this);
    auto* channels = new QHBoxLayout;
    for (int c = 0; c < 2; ++c) {
        auto* group = new QGroupBox(QStringLiteral("CAN%1").arg(c + 1), this);
        auto* g = new QVBoxLayout(group);
        m_lists[c] = new QListWidget(group);
        m_lists[c]->setObjectName(QStringLiteral("dbcList%1").arg(c + 1));
        m_lists[c]->setMinimumSize(260, 140);
        g->addWidget(m_lists[c]);
        auto* buttons = new QHBoxLayout;
        m_add[c] = new QPushButton(tr("添加..."), group);
        m_remove[c] = new QPushButton(tr("移除"), group);
        buttons->addWidget(m_add[c]);
        buttons->addWidget(m_remove[c]);
        buttons->addStretch(1);
        g->addLayout(buttons);
        channels->addWidget(group);
        connect(m_add[c], &QPushButton::clicked, this, [this, c] {
            const std::optional<QString> path = m_choose();
            if (!path) {
                return;
            }
            // m_summary is created after this loop, but the lambda runs only on a click, when it
            // exists.
            m_summary->setText(QString::fromStdString(m_databases.add(c, path->toStdString())));
            refresh();
            m_changed();
        });
        connect(m_remove[c], &QPushButton::clicked, this, [this, c] {
            // currentRow is -1 with nothing selected.
            const int row = m_lists[c]->currentRow();
            if (row < 0) {
                return;
            }
            m_databases.remove(c, static_cast<std::size_t>(row));
            m_summary->clear();
            refresh();
            m_changed();
        });
        connect(m_lists[c], &QListWidget::currentRowChanged, this,
                [this, c](int row) { m_remove[c]->setEnabled(row >= 0); });
    }
    layout->addLayout(channels);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("dbcSummary"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    close->button(QDialogButtonBox::Close)->setText(tr("关闭"));
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(close);
    refresh();
}

void SignalDatabaseDlg::refresh() {
    for (int c = 0; c < 2; ++c) {
        m_lists[c]->clear();
        for (const SignalDatabases::Entry& e : m_databases.entries(c)) {
            QString name = QString::fromStdString(e.path);
            // Keeps what follows the last slash, e.g. "/a/b.dbc" becomes "b.dbc"; with no slash
            // lastIndexOf gives -1 and mid(0) keeps the whole path.
            name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            QString tip =
                QString::fromStdString(e.path) + tr("\n%1条报文").arg(e.database->messages.size());
            // At most ten errors and ten notes go into the tooltip; with more than ten errors the
            // total is added, e.g. 14 errors show ten lines and then 14.
            for (std::size_t i = 0; i < e.errors.size() && i < 10; ++i) {
                tip += QStringLiteral("\n") + QString::fromStdString(e.errors[i].text());
            }
            if (e.errors.size() > 10) {
                tip += tr("\n……共%1处未读入").arg(e.errors.size());
            }
            for (std::size_t i = 0; i < e.notes.size() && i < 10; ++i) {
                tip += tr("\n注意：%1").arg(QString::fromStdString(e.notes[i].text()));
            }
            auto* item = new QListWidgetItem(
                e.errors.empty() ? name : name + tr("（%1处未读入）").arg(e.errors.size()),
                m_lists[c]);
            item->setToolTip(tip);
        }
        // After clear() nothing is current, so remove stays disabled until a row is picked.
        m_remove[c]->setEnabled(m_lists[c]->currentRow() >= 0);
    }
}

}  // namespace tarvelo

/*
 * Builds the about dialog: an icon spanning two rows at the left, the product line with its
 * version, the notice, the contact line and two underlined link labels, with the OK button at the
 * top right. ClickableLabel turns a left-button release inside the label into clicked(). The
 * dialog forwards each link's click to the HelpCommands object it was given. The lambdas capture
 * that object by reference, so it must outlive the dialog.
 */
#include "ui/about_dlg.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>

#include "core/help/help_commands.h"
#include "ui/ui_text.h"

namespace tarvelo {

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Emits only when the left button is released over the label, so a press dragged off the label
    // and released elsewhere is not a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

CAboutDlg::CAboutDlg(HelpCommands& help, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("关于 Tarvelo"));
    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/tarvelo.svg")).pixmap(48, 48));
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    // section('.', 0, 1) keeps the first two version parts: "2.3.1" becomes "2.3".
    grid->addWidget(
        new QLabel(
            coreText(kProductLine).arg(QString::fromLatin1(TARVELO_VERSION).section('.', 0, 1)),
            this),
        0, 1);
    grid->addWidget(new QLabel(coreText(kNoticeLine), this), 1, 1);
    auto* ok = new QPushButton(tr("确定"), this);
    ok->setDefault(true);
    grid->addWidget(ok, 0, 2);
    grid->addWidget(new QLabel(coreText(kContactLine), this), 2, 1, 1, 2);
    m_home = new ClickableLabel(coreText(kHomeLinkText), this);
    m_shop = new ClickableLabel(coreText(kShopLinkText), this);
    for (ClickableLabel* link : {m_home, m_shop}) {
        link->setStyleSheet(QStringLiteral("color: palette(link); text-decoration: underline;"));
        link->setCursor(Qt::PointingHandCursor);
    }
    m_home->setToolTip(QString::fromUtf8(kHomePageTarget));
    m_shop->setToolTip(QString::fromUtf8(kShopPageTarget));
    grid->addWidget(m_home, 3, 1, 1, 2);
    grid->addWidget(m_shop, 4, 1, 1, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_home, &ClickableLabel::clicked, this, [&help] { help.OnHomePage(); });
    connect(m_shop, &ClickableLabel::clicked, this, [&help] { help.OnShopPage(); });
}

}  // namespace tarvelo

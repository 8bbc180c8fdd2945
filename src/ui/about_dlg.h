// "关于 Tarvelo": product, version, notice and contact, with two clickable links.
#pragma once

#include <QDialog>
#include <QLabel>

namespace tarvelo {

class HelpCommands;

// A plain text that reports clicks; drawn like the texts around it.
class ClickableLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    CAboutDlg(HelpCommands& help, QWidget* parent = nullptr);
    ClickableLabel* homeLink() const { return m_home; }
    ClickableLabel* shopLink() const { return m_shop; }

  private:
    ClickableLabel* m_home;
    ClickableLabel* m_shop;
};

}  // namespace tarvelo

// SPDX-License-Identifier: MIT
#include "toolkit/errorreport.h"

#include <QMessageBox>
#include <QPushButton>

namespace ErrorReport {

namespace {
Presenter &presenter()
{
    static Presenter p;
    return p;
}
} // namespace

QString reportText(const QString &message)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(u'.'))
        text += u'.';
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
}

Answer show(QWidget *parent, const QString &title, const QString &text)
{
    if (presenter())
        return presenter()(parent, title, text);

    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // Qt lays the buttons out by role, in an order that depends on the
    // desktop, and buttons of one role swap places between desktops. Every
    // one of its layouts (Windows, macOS, KDE, GNOME, Android) puts an action
    // left of a rejection, so OK stays left of Abort everywhere.
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::ActionRole);
    QPushButton *abort = box.addButton(QStringLiteral("Abort"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok); // Escape and the close box both mean OK
    box.exec();
    return box.clickedButton() == abort ? Answer::Abort : Answer::Ok;
}

void setPresenter(Presenter p)
{
    presenter() = std::move(p);
}

} // namespace ErrorReport

/*
 * Answers the dialog's questions with Qt's static box functions. Each call blocks in its own event
 * loop until the user is done, so the answer is simply the return value, but timers of the caller
 * can still fire meanwhile.
 */
#include "dialog_prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

bool QtDialogPrompts::askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    // The last argument makes No the default button, so pressing Enter at once does not confirm.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogPrompts::inform(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

void QtDialogPrompts::warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

QString QtDialogPrompts::askPassword(QWidget* parent, const QString& title, const QString& label,
                                     bool* accepted)
{
    // A dismissed box and an empty entry both give an empty string; only `accepted` tells them
    // apart.
    return QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), accepted);
}

QString QtDialogPrompts::askText(QWidget* parent, const QString& title, const QString& label,
                                 bool* accepted)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), accepted);
}

QString QtDialogPrompts::askSaveFileName(QWidget* parent, const QString& caption,
                                         const QString& proposed, const QString& filters,
                                         const QString& selectedFilter)
{
    // Qt writes the filter the user picked back through this pointer, so it needs a local copy.
    // The choice is not passed on.
    QString selected = selectedFilter;
    return QFileDialog::getSaveFileName(parent, caption, proposed, filters, &selected,
                                        QFileDialog::DontUseNativeDialog);
}

// Not pure, so an implementation that opens no files can leave it out; the empty result reads as
// cancelled.
QString DialogPrompts::askOpenFileName(QWidget*, const QString&, const QString&, const QString&)
{
    return {};
}

QString QtDialogPrompts::askOpenFileName(QWidget* parent, const QString& caption,
                                         const QString& proposed, const QString& filters)
{
    return QFileDialog::getOpenFileName(parent, caption, proposed, filters);
}

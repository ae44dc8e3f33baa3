/*
 * Shows each error in a modal critical box whose caption comes from the title callback at every
 * call; all three show methods end in showMessage.
 */
#include "platform/widgets/ErrorDisplay.h"

#include <QMessageBox>

#include <utility>

namespace nelvo::platform {

void QtMessageBox::critical(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

QString errorText(const QString& message)
{
    // Compares UTF-16 code units: 'e' is 0x65, above 0x2E, so "Exception inconnue" gains a full
    // stop, while '!' (0x21) and ')' (0x29) do not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

ErrorDisplay::ErrorDisplay(IMessageBox& box, std::function<QString()> title)
    : box_(box), title_(std::move(title))
{
}

void ErrorDisplay::showMessage(const QString& message)
{
    box_.critical(title_(), errorText(message));
}

void ErrorDisplay::showException(const std::exception& error)
{
    showMessage(QString::fromUtf8(error.what()));
}

void ErrorDisplay::showUnknownException()
{
    showMessage(QStringLiteral("Exception inconnue"));
}

} // namespace nelvo::platform

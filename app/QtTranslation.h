#pragma once

#include <QString>
#include <QTranslator>

namespace nelvo::app {

// Qt's own texts (the standard context menus of the entry fields and the
// list, the message box buttons) in French, whatever the user's locale: the
// program speaks French throughout. Number and time formats still follow the
// user's regional settings, which this leaves alone.
//
// Installed for the lifetime of the object; needs the application object.
// Without the catalogue the program runs on with Qt's English texts and says
// so on standard error.
class QtTranslation {
public:
    // Where Debian's qt6-translations-l10n puts qtbase_fr.qm.
    static QString systemDirectory();

    explicit QtTranslation(const QString& directory = systemDirectory());
    ~QtTranslation();
    QtTranslation(const QtTranslation&) = delete;
    QtTranslation& operator=(const QtTranslation&) = delete;

    bool loaded() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

} // namespace nelvo::app

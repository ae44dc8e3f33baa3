/*
 * Loads Qt's French catalogue from a directory and installs it for the object's lifetime. The
 * destructor removes the translator only if it was installed.
 */
#include "app/QtTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

#include <iostream>

namespace nelvo::app {

namespace {
const QString Catalogue = QStringLiteral("qtbase_fr");
}

QString QtTranslation::systemDirectory() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QtTranslation::QtTranslation(const QString& directory)
{
    // installed_ stays false when the file fails to load or installation is refused, and both
    // cases print the message.
    if (translator_.load(Catalogue, directory))
        installed_ = QCoreApplication::installTranslator(&translator_);
    if (!installed_)
        std::cerr << "nelvo: cannot load Qt's French texts (" << qPrintable(Catalogue) << ".qm) from "
                  << qPrintable(QDir::toNativeSeparators(directory))
                  << ": standard menus and buttons stay in English; install qt6-translations-l10n\n";
}

QtTranslation::~QtTranslation()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

} // namespace nelvo::app

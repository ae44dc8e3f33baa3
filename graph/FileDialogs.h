#pragma once

#include <QString>

class QWidget;

namespace nelvo::graph {

// The save dialog, injectable so that tests name the file themselves.
class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen path, or an empty text when the user cancels.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                                 const QString& filter) = 0;
};

class QtFileDialogs final : public IFileDialogs {
public:
    QString saveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                         const QString& filter) override;
};

} // namespace nelvo::graph

/*
 * Qt's own save dialog behind the injectable interface; its answer passes through unchanged, empty
 * on cancel.
 */
#include "graph/FileDialogs.h"

#include <QFileDialog>

namespace nelvo::graph {

QString QtFileDialogs::saveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                                    const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

} // namespace nelvo::graph

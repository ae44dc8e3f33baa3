#pragma once

#include <QList>
#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QPlainTextEdit;
class QPoint;

namespace nelvo::app {

// Memo1's context menu: the list's standard entries, then the program's own
// entries beyond the designed window (graph, alerts, ...). The designed
// controls keep their menus; only this list gains entries here.
class MemoMenu final : public QObject {
    Q_OBJECT
public:
    explicit MemoMenu(QPlainTextEdit* memo);

    // Appended below the standard entries, in the order added. The action
    // stays owned by the caller.
    void addAction(QAction* action);

    // The menu as the next right-click shows it, for the caller to show or
    // inspect.
    std::unique_ptr<QMenu> create() const;

private:
    void popup(const QPoint& position);

    QPlainTextEdit* memo_;
    QList<QAction*> extra_;
};

} // namespace nelvo::app

#include "app/MemoMenu.h"

#include <QMenu>
#include <QPlainTextEdit>

namespace nelvo::app {

MemoMenu::MemoMenu(QPlainTextEdit* memo) : QObject(memo), memo_(memo)
{
    memo_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memo_, &QWidget::customContextMenuRequested, this, &MemoMenu::popup);
}

void MemoMenu::addAction(QAction* action) { extra_.append(action); }

std::unique_ptr<QMenu> MemoMenu::create() const
{
    std::unique_ptr<QMenu> menu(memo_->createStandardContextMenu());
    if (!extra_.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extra_);
    }
    return menu;
}

void MemoMenu::popup(const QPoint& position)
{
    // The list's own menu is modal too: exec() keeps the menu alive until an
    // entry runs or the menu closes.
    const std::unique_ptr<QMenu> menu = create();
    menu->exec(memo_->viewport()->mapToGlobal(position));
}

} // namespace nelvo::app

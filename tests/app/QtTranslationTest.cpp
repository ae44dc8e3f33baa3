/*
 * Checks that a Qt translation catalogue turns the standard entries of both context menus French,
 * and that a folder with no catalogue leaves them in Qt's English. Each row builds a QtTranslation
 * for its folder, then builds fresh menus from the form while that object lives, and compares
 * their entry texts in menu order.
 */
#include "WindowFixture.h"

#include "app/MemoMenu.h"
#include "app/QtTranslation.h"

#include <QMenu>

#include <memory>
#include <set>

namespace nelvo::test {
namespace {

// A menu's entries as shown, without their shortcuts.
QStringList entries(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        // Entries keep their access-key ampersands; only the shortcut after a tab is cut, so
        // "&Copy\tCtrl+C" reads "&Copy".
        if (!action->isSeparator())
            texts << action->text().section(u'\t', 0, 0);
    }
    return texts;
}

// The list's menu less the program's own entries, which follow Qt's.
QStringList listMenuStandardEntries(app::TForm1& form)
{
    static const std::set<QString> standard = {"edit-copy", "select-all"};
    const std::unique_ptr<QMenu> menu = form.memoMenu().create();
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // Picks Qt's entries by object name, so the program's own entries are left out whatever
        // their position.
        if (standard.count(action->objectName()))
            texts << action->text().section(u'\t', 0, 0);
    }
    return texts;
}

QStringList hostMenuEntries(app::TForm1& form)
{
    const std::unique_ptr<QMenu> menu(form.Edit1->createStandardContextMenu());
    return entries(*menu);
}

TEST_F(WindowTest, QtStandardMenusReadInFrench)
{
    QTemporaryDir noCatalogue;
    struct Row {
        const char* name;
        QString directory;
        bool loaded;
        QStringList listMenu;
        QStringList hostMenu;
    };
    const Row rows[] = {
        {"Debian's catalogue", app::QtTranslation::systemDirectory(), true,
         {"Cop&ier", "Tout sélectionner"},
         {"&Annuler", "&Rétablir", "Co&uper", "Cop&ier", "Co&ller", "Supprimer", "Tout sélectionner"}},
        {"no catalogue leaves Qt's English", noCatalogue.path(), false,
         {"&Copy", "Select All"},
         {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Scoped to the iteration: the second row's English is expected once the first row's
        // object is destroyed.
        const app::QtTranslation translation(row.directory);
        EXPECT_EQ(translation.loaded(), row.loaded);
        EXPECT_EQ(listMenuStandardEntries(*form), row.listMenu);
        EXPECT_EQ(hostMenuEntries(*form), row.hostMenu);
    }
}

} // namespace
} // namespace nelvo::test

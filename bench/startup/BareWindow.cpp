// The yardstick of bench_startup: a bare Qt 6 window, the least any Qt
// program does before its first window shows. Built a second time with
// WITH_ONE_LABEL, it holds a single line of text, which tells what the
// first text a window draws costs (fonts, style).
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt"));
    window.resize(538, 444);
#ifdef WITH_ONE_LABEL
    QLabel label(QStringLiteral("Adresse"), &window);
    label.move(8, 8);
#endif
    window.show();
    return QApplication::exec();
}

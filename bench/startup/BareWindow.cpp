// The yardstick of bench_startup: a bare Qt 6 window, the least any Qt
// program does before its first window shows.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt"));
    window.resize(538, 444);
    window.show();
    return QApplication::exec();
}

// The second yardstick of bench_startup: a Qt 6 window with the program's
// controls (the same kinds, texts, font and places) and nothing behind
// them: what any program with this window pays before it shows.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

namespace {

// Returns the same pointer it was given, so one expression can create a widget, give it its
// rectangle and keep it, as the memo and the panel do; the parent passed to the widget's
// constructor owns it.
template <typename Widget>
Widget* place(Widget* widget, int x, int y, int width, int height)
{
    widget->setGeometry(x, y, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* text, int x, int y, int width)
{
    // Every label is 13 pixels high and reads its text as UTF-8, so accented texts such as
    // "émettre" keep their letters.
    return place(new QLabel(QString::fromUtf8(text), parent), x, y, width, 13);
}

QSpinBox* spinEdit(QWidget* parent, int x, int y, int width, int maximum)
{
    // Every spin edit is 22 pixels high and accepts 0 up to `maximum`.
    auto* spin = place(new QSpinBox(parent), x, y, width, 22);
    spin->setRange(0, maximum);
    return spin;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    // Stretch 80 narrows each glyph to 80 % of its normal width.
    font.setStretch(80);
    // Widgets take their parent's font unless given their own, so every control below draws in
    // this one.
    window.setFont(font);

    place(new QLineEdit(QStringLiteral("<adresse>"), &window), 8, 5, 273, 21);
    spinEdit(&window, 353, 5, 41, 999);
    spinEdit(&window, 353, 31, 41, 1024);
    place(new QPushButton(QStringLiteral("&Lancer"), &window), 460, 5, 70, 20);
    place(new QPushButton(QString::fromUtf8("&Arrêter"), &window), 460, 32, 70, 20);
    auto* memo = place(new QPlainTextEdit(&window), 4, 58, 526, 290);
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    label(&window, "&Intervalle :", 302, 8, 49);
    label(&window, "secondes", 395, 8, 46);
    label(&window, "Nb. ping :", 8, 36, 46);
    // These two labels have no text but still each create a widget.
    label(&window, "", 89, 36, 97);
    label(&window, "", 192, 36, 119);
    label(&window, "&Taille :", 320, 34, 31);
    label(&window, "octets", 395, 34, 29);
    spinEdit(&window, 150, 384, 47, 9999);
    place(new QCheckBox(QString::fromUtf8("&Ecrire les résultats dans le fichier"), &window), 8, 416, 177, 17);
    place(new QLineEdit(QStringLiteral("Ping.log"), &window), 184, 414, 121, 21);
    place(new QCheckBox(QString::fromUtf8("&Uniquement en cas de dépassement"), &window), 311, 417, 209, 17);
    label(&window, "&Quand le RTT est supérieur à", 6, 387, 140);
    label(&window, "ms, émettre un beep", 199, 387, 96);
    auto* panel = place(new QFrame(&window), 4, 352, 526, 24);
    panel->setFrameShape(QFrame::Panel);
    // Coordinates here are relative to the panel, so (5, 5) lands at (9, 357) in the window.
    label(panel, "RTT min :", 5, 5, 47);
    label(panel, "RTT max :", 125, 5, 50);
    label(panel, "RTT moyen :", 255, 5, 62);
    label(panel, "Ecart-type :", 380, 5, 109);

    // The same size as the bare window, so both yardsticks show the same area.
    window.resize(538, 444);
    window.show();
    return QApplication::exec();
}

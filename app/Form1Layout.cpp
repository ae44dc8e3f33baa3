// Building the window's controls at their designed places.
#include "app/Form1.h"
#include "app/ProgramImage.h"

#include "monitor/Monitor.h"
#include "platform/widgets/AutoSelectEdit.h"
#include "platform/widgets/SpinEdit.h"

#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <limits>

namespace nelvo::app {

namespace {

// How long a hint stays up, for each control given one through setHint.
constexpr int HintDurationMs = 2500;
// QLineEdit cuts at 32767 characters unless told otherwise.
constexpr int UnlimitedLength = std::numeric_limits<int>::max();

// Example: CSpinEditSize runs from 16 to 1024 in steps of 16 and starts at 16.
platform::TCSpinEdit* makeSpinEdit(platform::ISound& sound, QWidget* parent, const char* name,
                                   const QRect& geometry, int min, int max, int increment, int value)
{
    auto* spin = new platform::TCSpinEdit(sound, parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setGeometry(geometry);
    spin->setMinValue(min);
    spin->setMaxValue(max);
    spin->setIncrement(increment);
    spin->setValue(value);
    return spin;
}

void setHint(QWidget* widget, const QString& hint)
{
    widget->setToolTip(hint);
    widget->setToolTipDuration(HintDurationMs);
}

// Returns the same pointer with its own type, so a member can be created, named and placed in one
// assignment.
template <typename Widget>
Widget* named(Widget* widget, const char* name, const QRect& geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

QLabel* TForm1::addLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry)
{
    return named(new QLabel(caption, parent), name, geometry);
}

// Stores the widget's position at the time of the call, so the call must come after its geometry
// is set, as each call here does.
void TForm1::anchorBottom(QWidget* widget)
{
    bottomAnchored_.push_back({widget, widget->pos()});
}

// The font is set before any control is built, because the children take the window's font and
// Memo1's tab width is measured on it. The tab order is set only once every control in it exists.
// The minimum size is MinimumOuter less DesignedFrame because resize and setMinimumSize work on
// the size without the frame.
void TForm1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Nelvo - V " NELVO_VERSION));
    setWindowIcon(QIcon(programPixmap()));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    applyFont();
    buildTopControls();
    buildBottomControls();
    buildPanel();
    setTabOrder();
    resize(DesignedClient);
    setMinimumSize(MinimumOuter - DesignedFrame);
    move(InitialPosition);
}

// A pixel size does not grow with screen resolution the way a point size does. Stretch 80 narrows
// each character to 80 percent. The style hint picks another sans-serif font when DejaVu Sans is
// absent.
void TForm1::applyFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setStretch(80);
    setFont(font);
}

// The interval takes 0 to 999 seconds and starts at 5. depassHint_ is kept so setDepassShowHint
// can restore the hint after clearing it.
void TForm1::buildTopControls()
{
    platform::ISound& sound = services_.sound;
    Edit1 = named(new platform::AutoSelectEdit(QStringLiteral("<adresse>"), this), "Edit1", {8, 5, 273, 21});
    Edit1->setMaxLength(UnlimitedLength);
    CSpinEdit1 = makeSpinEdit(sound, this, "CSpinEdit1", {353, 5, 41, 22}, 0, 999, 1, 5);
    CSpinEditSize = makeSpinEdit(sound, this, "CSpinEditSize", {353, 31, 41, 22}, 16, 1024, 16, 16);
    Button1 = named(new QPushButton(QStringLiteral("&Lancer"), this), "Button1", {460, 5, 70, 20});
    Button2 = named(new QPushButton(QStringLiteral("&Arrêter"), this), "Button2", {460, 32, 70, 20});
    setHint(Button2, QStringLiteral("Raccourci clavier : <Alt>A ou <Ctrl>C"));
    // A focused button takes Enter itself, as buttons do in dialogs;
    // elsewhere Enter clicks Button1, drawn as the default button.
    Button1->setAutoDefault(true);
    Button2->setAutoDefault(true);
    Button1->setDefault(true);

    Memo1 = named(new QPlainTextEdit(this), "Memo1", {4, 58, 526, 290});
    Memo1->setReadOnly(true);
    // Every add, blink and delete would be an undo step that nobody can reach
    // in a read-only list, and a week of them takes hundreds of megabytes.
    Memo1->setUndoRedoEnabled(false);
    // Tab moves on to CSpinEdit2, the next control in the tab order, instead of staying in the
    // list.
    Memo1->setTabChangesFocus(true);
    // Lines never wrap and there is no horizontal bar, so a line longer than the list is cut off
    // at its right edge.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab stops every eight average characters, the platform default that
    // the result columns were laid out for.
    Memo1->setTabStopDistance(8 * QFontMetricsF(Memo1->font()).averageCharWidth());

    Label1 = addLabel(this, "Label1", QStringLiteral("&Intervalle :"), {302, 8, 49, 13});
    Label1->setBuddy(CSpinEdit1);
    Label2 = addLabel(this, "Label2", QStringLiteral("secondes"), {395, 8, 46, 13});
    LblNbPing = addLabel(this, "LblNbPing", QStringLiteral("Nb. ping :"), {8, 36, 46, 13});
    fitWidthToText(LblNbPing);
    LblEchecs = addLabel(this, "LblEchecs", QString(), {89, 36, 97, 13});
    LblDepass = addLabel(this, "LblDepass", QString(), {192, 36, 119, 13});
    depassHint_ = QStringLiteral("Pourcentage des ping dépassant la limite ci-dessous");
    setHint(LblDepass, depassHint_);
    Label5 = addLabel(this, "Label5", QStringLiteral("&Taille :"), {320, 34, 31, 13});
    Label5->setBuddy(CSpinEditSize);
    Label6 = addLabel(this, "Label6", QStringLiteral("octets"), {395, 34, 29, 13});
}

void TForm1::buildBottomControls()
{
    // The threshold runs from 0 to 9999 ms and starts at 50.
    CSpinEdit2 = makeSpinEdit(services_.sound, this, "CSpinEdit2", {150, 384, 47, 22}, 0, 9999, 1, 50);
    CheckBox1 = named(new QCheckBox(QStringLiteral("&Ecrire les résultats dans le fichier"), this), "CheckBox1",
                      {8, 416, 177, 17});
    Edit2 = named(new platform::AutoSelectEdit(QStringLiteral("Ping.log"), this), "Edit2", {184, 414, 121, 21});
    Edit2->setMaxLength(UnlimitedLength);
    setHint(Edit2, QStringLiteral("Double-cliquer pour ouvrir"));
    CheckBox2 = named(new QCheckBox(QStringLiteral("&Uniquement en cas de dépassement"), this), "CheckBox2",
                      {311, 417, 209, 17});
    CheckBox2->setChecked(true);

    Label3 = addLabel(this, "Label3", QStringLiteral("&Quand le RTT est supérieur à"), {6, 387, 140, 13});
    Label3->setBuddy(CSpinEdit2);
    Label4 = addLabel(this, "Label4", QStringLiteral("ms, émettre un beep"), {199, 387, 96, 13});

    Image1 = addLabel(this, "Image1", QString(), {498, 384, 32, 32});
    Image1->setPixmap(programPixmap());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setCursor(Qt::PointingHandCursor);
    setHint(Image1, QStringLiteral(NELVO_WEB_ADDRESS));

    // The casts give the list the single element type that std::initializer_list needs. Panel1 is
    // anchored in buildPanel, once its geometry is set.
    for (QWidget* widget : {static_cast<QWidget*>(CSpinEdit2), static_cast<QWidget*>(CheckBox1),
                            static_cast<QWidget*>(Edit2), static_cast<QWidget*>(CheckBox2),
                            static_cast<QWidget*>(Label3), static_cast<QWidget*>(Label4),
                            static_cast<QWidget*>(Image1)})
        anchorBottom(widget);
}

// The three RTT labels are fitted to their text, as setLabelCaption does again for each new
// caption. LblEcartType keeps its designed width of 109, which setLabelCaption also leaves alone.
void TForm1::buildPanel()
{
    Panel1 = named(new QFrame(this), "Panel1", {4, 352, 526, 24});
    Panel1->setFrameStyle(QFrame::Box | QFrame::Raised);
    Panel1->setFocusPolicy(Qt::NoFocus);
    anchorBottom(Panel1);
    LblRTTmin = addLabel(Panel1, "LblRTTmin", QStringLiteral("RTT min :"), {5, 5, 47, 13});
    LblRTTmax = addLabel(Panel1, "LblRTTmax", QStringLiteral("RTT max :"), {125, 5, 50, 13});
    LblRTTmoy = addLabel(Panel1, "LblRTTmoy", QStringLiteral("RTT moyen :"), {255, 5, 62, 13});
    LblEcartType = addLabel(Panel1, "LblEcartType", QStringLiteral("Ecart-type :"), {380, 5, 109, 13});
    for (QLabel* label : {LblRTTmin, LblRTTmax, LblRTTmoy})
        fitWidthToText(label);
}

void TForm1::setTabOrder()
{
    QWidget* const order[] = {Edit1, CSpinEdit1, CSpinEditSize, Button1, Button2,
                              Memo1, CSpinEdit2, CheckBox1, Edit2, CheckBox2};
    // The QWidget:: qualifier is needed because, inside this member, a bare setTabOrder would name
    // the member itself. The pairs run from (Edit1, CSpinEdit1) to (Edit2, CheckBox2); labels,
    // Panel1 and Image1 are not chained.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace nelvo::app

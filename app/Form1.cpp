#include "app/Form1.h"

#include "app/Alerts.h"
#include "app/HandlerGuard.h"
#include "app/KeyPreview.h"
#include "app/MemoMenu.h"
#include "monitor/Monitor.h"
#include "monitor/ProgramName.h"
#include "ping/Ping.h"
#include "platform/widgets/SpinEdit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace nelvo::app {

void TForm1::fitWidthToText(QLabel* label)
{
    label->resize(label->sizeHint().width(), label->height());
}

TForm1::TForm1(FormServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), settings_(QString::fromLatin1(ProgramName))
{
    buildControls();
    memoMenu_ = new MemoMenu(Memo1);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer1->setTimerType(Qt::PreciseTimer);
    createPing();
    monitor_ = std::make_unique<monitor::Monitor>(*this, *Ping1, services_.sound, services_.clock,
                                                  services_.formats);
    alerts_ = std::make_unique<Alerts>(services_.notifier, services_.dates, services_.formats, *monitor_, *memoMenu_);
    bindHandlers();
    watchKeys();
}

TForm1::~TForm1()
{
    // Nothing that arrives while the controls go away may reach them.
    if (monitor_)
        monitor_->shutdown();
    Timer1->stop();
}

void TForm1::createPing()
{
    Ping1 = services_.makePing(this);
    Ping1->setObjectName(QStringLiteral("Ping1"));
    Ping1->setSize(16);
    Ping1->setTimeout(1000);
    Ping1->setTtl(64);
    Ping1->setFlags(0);
}

bool TForm1::handle(const std::function<void()>& handler)
{
    return services_.guard.run(handler);
}

void TForm1::bindHandlers()
{
    monitor::Monitor& m = *monitor_;
    connect(Button1, &QPushButton::clicked, this, [this, &m] { handle([&m] { m.Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this, &m] { handle([&m] { m.Button2Click(); }); });
    connect(Timer1, &QTimer::timeout, this, [this, &m] { handle([&m] { m.Timer1Timer(); }); });
    Ping1->OnDnsLookupDone = [this, &m](ping::TPing*, std::uint16_t error) {
        handle([&m, error] { m.Ping1DnsLookupDone(error); });
    };
    Ping1->OnEchoReply = [this, &m](ping::TPing*, ping::TICMP*, std::int32_t status) {
        handle([&m, status] { m.Ping1EchoReply(status); });
    };
    Ping1->OnDisplay = [this, &m](ping::TPing*, ping::TICMP*, const std::string& msg) {
        handle([&m, &msg] { m.Ping1Display(msg); });
    };
}

void TForm1::watchKeys()
{
    installEventFilter(this);
    for (QWidget* widget : findChildren<QWidget*>())
        widget->installEventFilter(this);
}

void TForm1::FormCreate()
{
    handle([this] { settings_.FormCreate(*this, services_.settingsPath); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (handle([this] { settings_.FormClose(*this); }))
        event->accept();
    else
        event->ignore();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    handle([this] { FormResize(); });
}

void TForm1::FormResize()
{
    const QSize outer = size() + DesignedFrame;
    Memo1->resize(outer.width() - 20, outer.height() - 188);
    const int drop = height() - DesignedClient.height();
    for (const Anchored& anchored : bottomAnchored_)
        anchored.widget->move(anchored.designed.x(), anchored.designed.y() + drop);
}

void TForm1::Edit2DblClick()
{
    if (const auto launch = platform::editorLaunch(Edit2->text(), services_.findExecutable))
        services_.launcher.startDetached(launch->program, launch->arguments);
}

void TForm1::Image1Click()
{
    services_.launcher.openUrl(QUrl(QStringLiteral(NELVO_WEB_ADDRESS)));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return previewKey(watched, static_cast<QKeyEvent*>(event));
    case QEvent::FocusIn:
        showDefaultButton(watched);
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == Edit2)
            handle([this] { Edit2DblClick(); });
        break;
    case QEvent::MouseButtonRelease:
        if (watched == Image1 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && Image1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            handle([this] { Image1Click(); });
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The window sees each key before the focused control, which still gets it
// unless FormKeyDown clears the key. An unhandled key travels up to the
// parents and passes their filters again, so only its first stop counts.
bool TForm1::previewKey(QObject* watched, QKeyEvent* event)
{
    QWidget* target = focusWidget() ? focusWidget() : this;
    if (watched != target)
        return false;
    const std::uint16_t pressed = virtualKey(event->key());
    std::uint16_t key = pressed;
    const monitor::TShiftState shift = shiftState(event->modifiers());
    const bool ran = handle([this, &key, shift] { monitor_->FormKeyDown(key, shift); });
    if (ran && pressed != 0 && key == 0)
        return true; // FormKeyDown took the key for itself
    if (keyActions_.trigger(*event))
        return true;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && defaultButtonTakesEnter()) {
        Button1->click();
        return true;
    }
    return false;
}

// As in a dialog: a focused button is drawn as the one Enter clicks; once
// the focus is elsewhere, Button1 is again. Outside a dialog Qt drops the
// default mark of an auto-default button for good when it loses the focus.
void TForm1::showDefaultButton(const QObject* focused)
{
    Button1->setDefault(focused == Button1 || qobject_cast<const QPushButton*>(focused) == nullptr);
}

bool TForm1::defaultButtonTakesEnter() const
{
    const QWidget* focused = focusWidget();
    const bool onButton = qobject_cast<const QPushButton*>(focused) != nullptr;
    return Button1->isEnabled() && !onButton && focused != Memo1;
}

} // namespace nelvo::app

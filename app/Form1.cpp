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
#include <QKeyEvent>
#include <QMouseEvent>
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

TForm1::TForm1(WindowServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), settings_(QString::fromLatin1(ProgramName))
{
    buildControls();
    memoMenu_ = new MemoMenu(Memo1);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer1->setTimerType(Qt::PreciseTimer);
    watchKeys();
}

void TForm1::attach(std::unique_ptr<ping::TPing> ping, std::unique_ptr<monitor::Monitor> monitor,
                    std::unique_ptr<Alerts> alerts)
{
    Ping1 = std::move(ping);
    alerts_ = std::move(alerts);
    monitor_ = std::move(monitor);
    bindHandlers();
}

TForm1::~TForm1()
{
    // Nothing that arrives while the controls go away may reach them.
    if (monitor_)
        monitor_->shutdown();
    Timer1->stop();
}

bool TForm1::handle(const std::function<void()>& handler)
{
    return services_.guard.run(handler);
}

void TForm1::bindHandlers()
{
    monitor::Monitor& m = *monitor_;
    // What the monitor runs after a request (the rest of a handler, held
    // input) is an event of its own, shown like any other when it fails.
    m.setActionRunner([this](const monitor::Monitor::Action& action) { handle(action); });
    connect(Button1, &QPushButton::clicked, this, [this, &m] { handle([&m] { m.Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this, &m] { handle([&m] { m.Button2Click(); }); });
    connect(Timer1, &QTimer::timeout, this, [this, &m] { handle([&m] { m.Timer1Timer(); }); });
    Ping1->OnDnsLookupDone = [this, &m](ping::TPing*, std::uint16_t error) {
        handle([&m, error] { m.Ping1DnsLookupDone(error); });
    };
    Ping1->OnEchoReply = [this, &m](ping::TPing*, ping::TICMP* icmp, std::int32_t) {
        handle([&m, icmp] { m.Ping1EchoReply(icmp->LastOutcome()); });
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
    // A close during a request comes after its outcome, so that the request
    // ends as its line, log line and figures and the settings are saved after it.
    if (monitor_ && monitor_->requestWaiting()) {
        event->ignore();
        monitor_->whenIdle([this] { close(); });
        return;
    }
    if (!handle([this] { settings_.FormClose(*this); })) {
        event->ignore();
        return;
    }
    event->accept();
    // Nothing of the run goes on behind a closed window: no tick, no request.
    Timer1->stop();
    if (monitor_)
        monitor_->shutdown();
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
        if (holdClickOnLockedStart(watched, *static_cast<QMouseEvent*>(event)))
            return true;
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
    if (holdStartKey(*event))
        return true;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && defaultButtonTakesEnter()) {
        Button1->click();
        return true;
    }
    return false;
}

// During a request "Lancer" is locked, as it is for the whole run; but a
// press of Enter or Alt+L, or a click on it, that comes while a single
// request waits would have reached it once the request ended. It does, then,
// if the button is enabled by that time.
bool TForm1::holdStartKey(const QKeyEvent& event)
{
    if (!monitor_ || !monitor_->requestWaiting())
        return false;
    const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    const bool altL = event.key() == Qt::Key_L && (event.modifiers() & Qt::AltModifier) != 0;
    if (!altL && !(enter && focusWidget() != Memo1 && qobject_cast<const QPushButton*>(focusWidget()) == nullptr))
        return false;
    monitor_->whenIdle([this, enter] {
        if (enter ? defaultButtonTakesEnter() : Button1->isEnabled())
            Button1->click();
    });
    return true;
}

bool TForm1::holdClickOnLockedStart(QObject* watched, const QMouseEvent& event)
{
    if (watched != Button1 || Button1->isEnabled() || event.button() != Qt::LeftButton || !monitor_
        || !monitor_->requestWaiting() || !Button1->rect().contains(event.position().toPoint()))
        return false;
    monitor_->whenIdle([this] {
        if (Button1->isEnabled())
            Button1->click();
    });
    return true;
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

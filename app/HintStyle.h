#pragma once

#include <QApplication>
#include <QProxyStyle>

namespace nelvo::app {

// Hints show half a second after the pointer comes to rest; how long they
// stay is set on each control (setToolTipDuration).
class HintStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    static constexpr int WakeUpDelayMs = 500;

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return WakeUpDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The program's style, over the platform's own: every control takes it.
inline void installHintStyle()
{
    QApplication::setStyle(new HintStyle);
}

} // namespace nelvo::app

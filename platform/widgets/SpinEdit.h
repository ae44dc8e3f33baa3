#pragma once

#include <QAbstractSpinBox>

#include <cstdint>

namespace nelvo::platform {

class ISound;

// An integer entry with arrow buttons. Unlike QSpinBox it lets the user type
// a number outside its limits: a read returns what is typed (the number rule
// of parseInteger), a text that is not a number reads as MinValue and is
// replaced by it, and only a write, an arrow step or leaving the field for
// another control of its window clamps. The mouse wheel neither steps nor
// takes the focus. MinValue == MaxValue means no limits at all.
class TCSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TCSpinEdit(ISound& sound, QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    void setMinValue(int value) { minValue_ = value; }
    int MaxValue() const { return maxValue_; }
    void setMaxValue(int value) { maxValue_ = value; }
    int Increment() const { return increment_; }
    void setIncrement(int value) { increment_ = value; }

    // Not const: a text that breaks the number rule is replaced on read.
    int Value();
    void setValue(int value);

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool hasLimits() const { return minValue_ != maxValue_; }
    int clamp(std::int64_t value) const;
    bool focusMovedToAnotherControl() const;
    static bool isAcceptedCharacter(QChar c);

    ISound& sound_;
    int minValue_ = 0;
    int maxValue_ = 0;
    int increment_ = 1;
};

} // namespace nelvo::platform

#pragma once

#include <QLineEdit>

namespace nelvo::platform {

// A one-line entry that selects its whole text whenever it takes the focus
// other than by a mouse click (QLineEdit does so only for Tab and access
// keys), so that the host text is selected when the window opens.
class AutoSelectEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace nelvo::platform

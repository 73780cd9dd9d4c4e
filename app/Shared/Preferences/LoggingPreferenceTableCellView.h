#pragma once

#include <QWidget>

class PopUpButton;
class QLabel;

// A row of the logging preferences: a logger-label prefix and the pop-up of its level.
class LoggingPreferenceTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit LoggingPreferenceTableCellView(QWidget* parent = nullptr);

    QLabel* textField() const { return m_textField; }
    PopUpButton* popUpButton() const { return m_popUpButton; }

private:
    QLabel* m_textField;
    PopUpButton* m_popUpButton;
};

#pragma once

#include <QWidget>

class QToolButton;

// A pair of small up and down arrows that step a value within a range: the stand-in
// for the desktop's stepper control, which Qt has only as part of a spin box. Only a
// click reports (stepped()); setValue() is silent.
class Stepper : public QWidget {
    Q_OBJECT
public:
    explicit Stepper(QWidget* parent = nullptr);

    double value() const { return m_value; }
    // Clamped to the range.
    void setValue(double value);
    void setRange(double minimum, double maximum);
    void setIncrement(double increment) { m_increment = increment; }
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    double increment() const { return m_increment; }

    QToolButton* upButton() const { return m_upButton; }
    QToolButton* downButton() const { return m_downButton; }

Q_SIGNALS:
    // The user stepped the value; value() holds the new one.
    void stepped();

private:
    void step(double delta);

    QToolButton* m_upButton;
    QToolButton* m_downButton;
    double m_value = 0;
    double m_minimum = 0;
    double m_maximum = 1;
    double m_increment = 0.01;
};

/*
 * Two stacked arrow buttons, with no margins or spacing, step a value that is always kept within
 * the range. Each click goes through step(), which sets the clamped value and then emits
 * stepped().
 */
#include "Sources/Stepper.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

Stepper::Stepper(QWidget* parent)
    : QWidget(parent), m_upButton(new QToolButton(this)), m_downButton(new QToolButton(this))
{
    m_upButton->setObjectName(QStringLiteral("stepUp"));
    m_downButton->setObjectName(QStringLiteral("stepDown"));
    m_upButton->setArrowType(Qt::UpArrow);
    m_downButton->setArrowType(Qt::DownArrow);
    // A held auto-repeating button emits clicked again and again, so holding an arrow keeps
    // stepping. NoFocus keeps keyboard focus off the arrows.
    for (QToolButton* button : { m_upButton, m_downButton }) {
        button->setAutoRepeat(true);
        button->setFixedSize(16, 11);
        button->setFocusPolicy(Qt::NoFocus);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_upButton);
    layout->addWidget(m_downButton);
    // The lambdas read m_increment when clicked, so setIncrement affects later clicks.
    connect(m_upButton, &QToolButton::clicked, this, [this] { step(m_increment); });
    connect(m_downButton, &QToolButton::clicked, this, [this] { step(-m_increment); });
}

void Stepper::setValue(double value)
{
    if (std::isnan(value))
        return;
    m_value = std::clamp(value, m_minimum, m_maximum);
}

void Stepper::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    // A reversed range collapses to its minimum: setRange(5, 2) gives 5..5. This keeps
    // std::clamp's bounds in order.
    m_maximum = std::max(minimum, maximum);
    setValue(m_value);
}

void Stepper::step(double delta)
{
    setValue(m_value + delta);
    // Emitted even when the clamp leaves the value unchanged: at 1 in 0..1, stepping up gives
    // 1.01, which clamps back to 1.
    Q_EMIT stepped();
}

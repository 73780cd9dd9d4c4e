/*
 * Lays out one logging row: a selectable plain-text prefix label that takes the spare width, and a
 * level pop-up that sizes itself to its items. The pane fills in both.
 */
#include "Shared/Preferences/LoggingPreferenceTableCellView.h"

#include "Shared/Preferences/PopUpButton.h"

#include <QHBoxLayout>
#include <QLabel>

LoggingPreferenceTableCellView::LoggingPreferenceTableCellView(QWidget* parent)
    : QWidget(parent), m_textField(new QLabel(this)), m_popUpButton(new PopUpButton(this))
{
    m_textField->setObjectName(QStringLiteral("prefixLabel"));
    m_textField->setTextFormat(Qt::PlainText);
    m_textField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_popUpButton->setObjectName(QStringLiteral("levelPopUpButton"));
    m_popUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_textField, 1);
    layout->addWidget(m_popUpButton);
}

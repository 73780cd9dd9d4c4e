/*
 * Shows a small online/offline label and a status image for the selected content item.
 * setSelectedItem follows the item's connection state when the item publishes one. Otherwise it
 * hides or clears the parts. The indicator starts as available until a first value arrives.
 */
#include "ConnectionTitleView.h"

#include "SourceTitlePublishing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

ConnectionTitleView::ConnectionTitleView(QWidget* parent)
    : QWidget(parent), m_connectionLabel(new QLabel(this)), m_indicatorView(new QLabel(this))
{
    m_connectionLabel->setObjectName(QStringLiteral("connectionLabel"));
    m_connectionLabel->setTextFormat(Qt::PlainText);
    QFont font = m_connectionLabel->font();
    // The label is drawn at 85% of its default size in the placeholder colour; for example, 13
    // points become 11.05.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    m_connectionLabel->setFont(font);
    m_connectionLabel->setForegroundRole(QPalette::PlaceholderText);
    m_indicatorView->setObjectName(QStringLiteral("indicatorImage"));
    showStatus(SymbolImages::Status::available);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_connectionLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_indicatorView, 0, Qt::AlignVCenter);
    layout->addStretch();
}

void ConnectionTitleView::showStatus(SymbolImages::Status status)
{
    m_indicatorStatus = status;
    m_indicatorView->setPixmap(SymbolImages::status(status));
}

void ConnectionTitleView::setSelectedItem(std::shared_ptr<ContentViewController> item)
{
    // exchange stores the new item and keeps the old one to compare against.
    const std::shared_ptr<ContentViewController> previous = std::exchange(m_selectedItem, std::move(item));
    if (!m_selectedItem) {
        // Going from no item to no item changes nothing. Clearing an item hides both parts,
        // empties the label and stops following its connection.
        if (!previous)
            return;
        m_connectionLabel->hide();
        m_indicatorView->hide();
        m_connectionLabel->clear();
        m_isConnectedSubscription.cancel();
        return;
    }
    // Selecting the same item again keeps the running subscription instead of starting a new one.
    if (m_selectedItem == previous)
        return;
    if (const auto* publishing = dynamic_cast<const SourceTitlePublishing*>(m_selectedItem.get())) {
        const QPointer<ConnectionTitleView> view(this);
        // The guarded pointer makes any value that arrives after the view is deleted do nothing.
        m_isConnectedSubscription = publishing->isConnectedPublisher().sink([view](const bool& isConnected) {
            if (!view)
                return;
            view->m_connectionLabel->setText(isConnected ? QStringLiteral("Online") : QStringLiteral("Offline"));
            view->showStatus(isConnected ? SymbolImages::Status::available : SymbolImages::Status::unavailable);
        });
        m_indicatorView->show();
    } else {
        // An item without connection state gets an empty label and a hidden indicator, and the
        // previous item's connection is no longer followed.
        m_connectionLabel->clear();
        m_indicatorView->hide();
        m_isConnectedSubscription.cancel();
    }
    m_connectionLabel->show();
}

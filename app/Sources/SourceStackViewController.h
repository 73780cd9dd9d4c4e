#pragma once

#include "Sources/SourceStackView.h"
#include "Storage/SourceInstance.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;
class SourceSettingsViewController;
class UserSession;

// The rows of the sources pane: one SourceSettingsViewController per listed source
// instance, stacked top to bottom in the listed order, and a hint in place of the rows
// while there is nothing to list. A row stays with its source instance while it is
// listed (its subscriptions and controls survive reordering); one that leaves the list
// ends. Main thread only.
class SourceStackViewController : public QWidget {
    Q_OBJECT
public:
    using Identifier = Storage::SourceInstance::Identifier;

    explicit SourceStackViewController(std::shared_ptr<UserSession> userSession, QWidget* parent = nullptr);
    ~SourceStackViewController() override;

    // Lists exactly these source instances in this order; an unchanged list changes
    // nothing (the hint's visibility is not looked at again either).
    const QList<Identifier>& sourceIdentifiers() const { return m_sourceIdentifiers; }
    void setSourceIdentifiers(QList<Identifier> sourceIdentifiers);

    // Set while a channel change is in flight: an empty list then keeps the hint
    // hidden, as the sources are expected back.
    bool isAdjustingChannels() const { return m_isAdjustingChannels; }
    void setAdjustingChannels(bool isAdjustingChannels) { m_isAdjustingChannels = isAdjustingChannels; }

    QWidget* emptyListView() const { return m_emptyListView; }
    QLabel* emptyListLabel() const { return m_emptyListLabel; }
    SourceStackView* stackView() const { return m_stackView; }
    // The rows by source instance.
    const QHash<Identifier, SourceSettingsViewController*>& sourceSettingsViewControllers() const
    {
        return m_sourceSettingsViewControllers;
    }

private:
    void updateSourceRows();

    std::shared_ptr<UserSession> m_userSession;
    QHash<Identifier, SourceSettingsViewController*> m_sourceSettingsViewControllers;
    QWidget* m_emptyListView;
    QLabel* m_emptyListLabel;
    SourceStackView* m_stackView;
    QVBoxLayout* m_stackLayout;
    bool m_isAdjustingChannels = false;
    QList<Identifier> m_sourceIdentifiers;
};

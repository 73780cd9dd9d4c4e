/*
 * Keeps one SourceSettingsViewController row per listed source instance inside a SourceStackView,
 * under an empty-list hint. setSourceIdentifiers stores the new order and decides whether the hint
 * shows. updateSourceRows then reuses or creates rows through the identifier-keyed hash, relays
 * them out in list order, and disposes of rows whose identifier has left the list. The row hash
 * and the list are the shared state: every hash key is in the list once a call ends.
 */
#include "Sources/SourceStackViewController.h"

#include "Sources/SourceSettingsViewController.h"
#include "Sources/SourceStackView.h"

#include <QLabel>
#include <QVBoxLayout>

// m_stackLayout is read from m_stackView in the initializer list, which is only valid because
// m_stackView is declared, and so initialized, before m_stackLayout.
SourceStackViewController::SourceStackViewController(std::shared_ptr<UserSession> userSession, QWidget* parent)
    : QWidget(parent), m_userSession(std::move(userSession)), m_emptyListView(new QWidget(this)),
      m_emptyListLabel(new QLabel(m_emptyListView)), m_stackView(new SourceStackView(this)),
      m_stackLayout(m_stackView->stackLayout())
{
    m_emptyListView->setObjectName(QStringLiteral("emptyListView"));
    m_emptyListLabel->setObjectName(QStringLiteral("emptyListLabel"));
    m_stackView->setObjectName(QStringLiteral("stackView"));

    m_emptyListLabel->setAlignment(Qt::AlignCenter);
    m_emptyListLabel->setTextFormat(Qt::PlainText);
    // The hint takes the palette's placeholder colour, so it reads as dimmer than row text.
    m_emptyListLabel->setForegroundRole(QPalette::PlaceholderText);
    auto* emptyLayout = new QVBoxLayout(m_emptyListView);
    emptyLayout->addWidget(m_emptyListLabel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_emptyListView);
    layout->addWidget(m_stackView);
    // The stretch below the stack takes any spare height, so the hint and rows stay at the top
    // instead of spreading out.
    layout->addStretch(1);
}

SourceStackViewController::~SourceStackViewController() = default;

void SourceStackViewController::setSourceIdentifiers(QList<Identifier> sourceIdentifiers)
{
    if (sourceIdentifiers == m_sourceIdentifiers)
        return;
    m_sourceIdentifiers = std::move(sourceIdentifiers);
    // The hint shows only when the list is empty and no channel change is in flight. For example,
    // an empty list while adjusting keeps it hidden, and a list with two rows hides it either way.
    m_emptyListView->setHidden(!m_sourceIdentifiers.isEmpty() || m_isAdjustingChannels);
    updateSourceRows();
}

void SourceStackViewController::updateSourceRows()
{
    QList<SourceSettingsViewController*> rows;
    for (const Identifier& identifier : std::as_const(m_sourceIdentifiers)) {
        // operator[] inserts a null entry for an identifier seen for the first time, and the
        // reference lets that slot be filled in place. An identifier already present keeps its
        // existing row and that row's state.
        SourceSettingsViewController*& row = m_sourceSettingsViewControllers[identifier];
        if (!row)
            row = new SourceSettingsViewController(m_userSession, identifier, m_stackView);
        rows.append(row);
    }

    // takeAt only detaches the layout items. The row widgets stay children of m_stackView and are
    // added back below in the new order.
    while (QLayoutItem* item = m_stackLayout->takeAt(0))
        delete item;
    const qsizetype count = rows.size();
    for (qsizetype index = 0; index < count; ++index) {
        SourceSettingsViewController* row = rows[index];
        m_stackLayout->addWidget(row);
        row->show();
        // Only the final row is flagged as last and shows its bottom rule. With three rows, index
        // 2 gets both, and rows 0 and 1 get neither.
        row->setLastSource(index == count - 1);
        row->bottomRule()->setHidden(index != count - 1);
        row->setSingleSource(count == 1);
    }

    // Each hash entry whose identifier is no longer listed is dropped. The erase call returns the
    // next entry, so the loop must not advance the iterator as well.
    for (auto entry = m_sourceSettingsViewControllers.begin(); entry != m_sourceSettingsViewControllers.end();) {
        if (m_sourceIdentifiers.contains(entry.key())) {
            ++entry;
            continue;
        }
        // Later, in case the list changed from within one of the row's own handlers.
        SourceSettingsViewController* row = entry.value();
        row->hide();
        // Detaching the row from its parent removes it from the stack at once. The object itself
        // survives until the event loop reaches deleteLater.
        row->setParent(nullptr);
        row->deleteLater();
        entry = m_sourceSettingsViewControllers.erase(entry);
    }
}

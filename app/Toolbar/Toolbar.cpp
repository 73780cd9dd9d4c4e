/*
 * Items are kept as guarded pointers in m_items, in the same order as the toolbar's actions.
 * insertItem() makes the item (standard spaces here, others through the delegate) and places its
 * action before the one at that position. removeItem() takes it out and deletes only items
 * parented to the toolbar. Selection is shown by checking the checkable button views.
 */
#include "Toolbar/Toolbar.h"

#include "Toolbar/ToolbarDelegate.h"
#include "Toolbar/ToolbarItem.h"

#include <QAbstractButton>

Toolbar::Toolbar(QString identifier, QWidget* parent) : QToolBar(parent), m_identifier(std::move(identifier))
{
    setObjectName(m_identifier);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Suppresses the context menu, so right-clicking the toolbar opens no menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

Toolbar::~Toolbar()
{
    // Null entries are items already deleted elsewhere.
    for (const auto& item : std::as_const(m_items)) {
        if (item)
            removeAction(item);
    }
}

QStringList Toolbar::itemIdentifiers() const
{
    QStringList identifiers;
    for (const auto& item : m_items)
        identifiers.append(item ? item->itemIdentifier() : QString());
    return identifiers;
}

QList<ToolbarItem*> Toolbar::items() const
{
    QList<ToolbarItem*> list;
    for (const auto& item : m_items)
        list.append(item.data());
    return list;
}

void Toolbar::setSelectedItemIdentifier(const QString& identifier)
{
    // Without a delegate nothing is selectable, so any selection clears.
    const bool selectable = m_delegate && m_delegate->toolbarSelectableItemIdentifiers(*this).contains(identifier);
    m_selectedItemIdentifier = selectable ? identifier : QString();
    for (const auto& item : std::as_const(m_items)) {
        auto* button = item ? qobject_cast<QAbstractButton*>(item->view()) : nullptr;
        if (button && button->isCheckable())
            button->setChecked(!m_selectedItemIdentifier.isEmpty() && item->itemIdentifier() == m_selectedItemIdentifier);
    }
}

void Toolbar::insertItem(const QString& identifier, int index)
{
    ToolbarItem* item = nullptr;
    // Standard identifiers never reach the delegate.
    if (ToolbarItem::isStandard(identifier))
        item = ToolbarItem::makeStandard(identifier, this);
    else if (m_delegate)
        item = m_delegate->toolbarItem(*this, identifier, true);
    if (!item)
        return;
    // Example: with 3 items, index 10 becomes 3 and index -2 becomes 0. A null before appends the
    // action at the end.
    index = std::clamp(index, 0, int(m_items.size()));
    QAction* before = index < m_items.size() ? m_items[index].data() : nullptr;
    insertAction(before, item);
    m_items.insert(index, item);
}

void Toolbar::removeItem(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // The guarded pointer is null when the item was deleted elsewhere; its slot is still dropped.
    const QPointer<ToolbarItem> item = m_items.takeAt(index);
    if (!item)
        return;
    removeAction(item);
    // The toolbar's own spaces go with their last showing.
    if (item->parent() == this)
        item->deleteLater();
}

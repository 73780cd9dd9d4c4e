/*
 * A QWidgetAction whose default widget is the item's view, tagged with an identifier.
 * makeStandard() builds the built-in kinds as empty widgets that differ only in width.
 */
#include "Toolbar/ToolbarItem.h"

#include <QWidget>

const QString ToolbarItem::flexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString ToolbarItem::space = QStringLiteral("NSToolbarSpaceItem");
const QString ToolbarItem::sidebarTrackingSeparator = QStringLiteral("NSToolbarSidebarTrackingSeparatorItem");

ToolbarItem::ToolbarItem(QString identifier, QWidget* view, QObject* parent)
    : QWidgetAction(parent), m_identifier(std::move(identifier))
{
    // The action takes ownership of the view as its default widget.
    setDefaultWidget(view);
}

bool ToolbarItem::isStandard(const QString& identifier)
{
    // An exact string match; every other identifier goes to the delegate.
    return identifier == flexibleSpace || identifier == space || identifier == sidebarTrackingSeparator;
}

ToolbarItem* ToolbarItem::makeStandard(const QString& identifier, QObject* parent)
{
    auto* view = new QWidget;
    view->setObjectName(identifier);
    // The flexible space stretches to take spare width. Every other identifier, the separator
    // among them, gets a fixed narrow view.
    if (identifier == flexibleSpace)
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else if (identifier == space)
        view->setFixedWidth(8);
    else
        view->setFixedWidth(1);
    return new ToolbarItem(identifier, view, parent);
}

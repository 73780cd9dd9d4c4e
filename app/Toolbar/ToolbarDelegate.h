#pragma once

#include <QString>
#include <QStringList>

class Toolbar;
class ToolbarItem;

// Supplies a Toolbar's items.
class ToolbarDelegate {
public:
    virtual ~ToolbarDelegate() = default;

    virtual QStringList toolbarAllowedItemIdentifiers(Toolbar& toolbar) = 0;
    virtual QStringList toolbarDefaultItemIdentifiers(Toolbar& toolbar) = 0;
    // The item of an identifier that is not a standard one, or none.
    virtual ToolbarItem* toolbarItem(Toolbar& toolbar, const QString& identifier, bool willBeInserted) = 0;
    // The items that can show as selected (a preferences window's pane buttons).
    virtual QStringList toolbarSelectableItemIdentifiers(Toolbar&) { return {}; }
};

#pragma once

#include "Core/Publisher.h"

#include <QHash>
#include <QString>
#include <QStringList>

class ToolbarItem;

// A root view controller that supplies its window's toolbar items.
class ToolbarProviding {
public:
    virtual ~ToolbarProviding() = default;

    // The items the provider has made, by identifier; the provider owns them.
    virtual QHash<QString, ToolbarItem*> toolbarItems() const = 0;
    // The identifiers the window's toolbar holds, in order: the current list at once,
    // then every change.
    virtual Core::Publisher<QStringList> defaultToolbarItemIdentifiersPublisher() const = 0;
};

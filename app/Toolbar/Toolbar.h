#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>

class ToolbarDelegate;
class ToolbarItem;

// A window toolbar of identified items, in the manner of a desktop toolbar with a
// delegate: items are inserted and removed by position and identifier, and the
// delegate makes the item for an identifier (standard spaces are made here). The
// toolbar is fixed in place and shows icons only; users cannot rearrange it.
class Toolbar : public QToolBar {
    Q_OBJECT
public:
    explicit Toolbar(QString identifier, QWidget* parent = nullptr);
    // Gives every item's view back to its item first, whoever deletes first.
    ~Toolbar() override;

    const QString& identifier() const { return m_identifier; }

    // Held weakly by the caller's promise: the delegate outlives the toolbar or is
    // cleared before it goes.
    void setDelegate(ToolbarDelegate* delegate) { m_delegate = delegate; }
    ToolbarDelegate* delegate() const { return m_delegate; }

    // The identifiers of the items shown, in order.
    QStringList itemIdentifiers() const;
    // Inserts the delegate's item for the identifier at the position; an identifier the
    // delegate has no item for is skipped.
    void insertItem(const QString& identifier, int index);
    void removeItem(int index);
    // The items shown, in order.
    QList<ToolbarItem*> items() const;

    // The selected item (empty for none). Selecting one the delegate does not list as
    // selectable selects none; an item whose view is a checkable button shows whether
    // it is the selected one.
    const QString& selectedItemIdentifier() const { return m_selectedItemIdentifier; }
    void setSelectedItemIdentifier(const QString& identifier);

private:
    QString m_identifier;
    ToolbarDelegate* m_delegate = nullptr;
    QList<QPointer<ToolbarItem>> m_items;
    QString m_selectedItemIdentifier;
};

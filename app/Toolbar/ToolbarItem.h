#pragma once

#include <QString>
#include <QWidgetAction>

// One item of a Toolbar: an identifier and the view it shows. The item owns its view
// while no toolbar shows it (a toolbar borrows the view while the item is in it), so an
// item can leave a toolbar and come back. Whoever makes an item owns it.
class ToolbarItem : public QWidgetAction {
    Q_OBJECT
public:
    // The identifiers of the items every toolbar makes by itself.
    static const QString flexibleSpace;
    static const QString space;
    static const QString sidebarTrackingSeparator;

    ToolbarItem(QString identifier, QWidget* view, QObject* parent = nullptr);

    const QString& itemIdentifier() const { return m_identifier; }
    QWidget* view() const { return defaultWidget(); }

    static bool isStandard(const QString& identifier);
    // A new item of a standard identifier: a stretching space, a fixed space or a thin
    // separator.
    static ToolbarItem* makeStandard(const QString& identifier, QObject* parent);

private:
    QString m_identifier;
};

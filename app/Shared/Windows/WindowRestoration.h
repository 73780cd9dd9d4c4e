#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

// Brings back the windows of an earlier run. A window made with an identifier and a
// restoration class is followed: its identifier, class, geometry and visibility are
// written to the settings when it is made, whenever it is shown, moved or resized, and
// when its owner takes it off the screen (windowOrderedOut); its entry goes when it is
// closed for good. A window destroyed without closing (the application quits) keeps
// its entry as it was.
// At the next launch restoreWindows() asks each entry's class for a window with the
// entry's identifier, gives it its saved geometry and shows it if it was visible.
//
// Process-wide, main thread only; the entries live in the settings (key
// "WindowRestoration/windows"), so every settings store has its own.
class WindowRestoration : public QObject {
    Q_OBJECT
public:
    // What a restoration class answers: the restored window, or the failure.
    using Completion = std::function<void(QWidget* window, std::exception_ptr error)>;
    using RestoreWindow = std::function<void(const QString& identifier, const Completion& completion)>;

    struct Entry {
        QString identifier;
        QString restorationClass;
        QByteArray geometry;
        bool visible = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static WindowRestoration& shared();

    void registerRestorationClass(const QString& name, RestoreWindow restore);

    // Follows the window from now on and saves its entry.
    void track(QWidget* window, const QString& identifier, const QString& restorationClass);
    // Gives a followed window another identifier (the one it had in an earlier run);
    // an unfollowed entry of that identifier is replaced by the window's.
    void setIdentifier(QWidget* window, const QString& identifier);
    QString identifier(const QWidget* window) const;
    // The window was taken off the screen, to come back later.
    void windowOrderedOut(QWidget* window);
    // The window is closed for good: its entry goes.
    void windowClosed(QWidget* window);

    // Restores the saved windows in their saved order. An entry whose class is not
    // registered, or whose class fails, is dropped.
    void restoreWindows();

    // The saved entries, in order.
    static QList<Entry> savedEntries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tracked {
        QString identifier;
        QString restorationClass;
    };

    void save(QWidget* window);
    // Drops the saved entry of the identifier unless a followed window has it.
    void forgetUnfollowed(const QString& identifier);
    static void writeEntries(const QList<Entry>& entries);

    QHash<QString, RestoreWindow> m_classes;
    QHash<const QWidget*, Tracked> m_tracked;
};

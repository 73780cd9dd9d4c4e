/*
 * Keeps a settings array of window entries in step with the followed windows, and rebuilds windows
 * from it at launch. Every change reads the whole array, edits it in memory and writes it back
 * whole. A window saved under a new identifier is appended, and a known one is rewritten in place.
 * The tracked map ties each live window to its identifier and class. The event filter and the
 * owner's calls feed save(), while windowClosed() and forgetUnfollowed() drop entries. Restoration
 * classes must be registered before restoreWindows() runs, or their entries are dropped unless a
 * followed window holds the identifier.
 */
#include "Shared/Windows/WindowRestoration.h"

#include "Core/PrivateSettings.h"

#include <QEvent>
#include <QSettings>
#include <QWidget>

namespace {

const QString entriesKey = QStringLiteral("WindowRestoration/windows");

} // namespace

WindowRestoration& WindowRestoration::shared()
{
    // Created once and never deleted, so it stays valid for every window filter and destroyed
    // connection up to exit.
    static auto* instance = new WindowRestoration;
    return *instance;
}

void WindowRestoration::registerRestorationClass(const QString& name, RestoreWindow restore)
{
    m_classes.insert(name, std::move(restore));
}

QList<WindowRestoration::Entry> WindowRestoration::savedEntries()
{
    QSettings settings;
    QList<Entry> entries;
    const int count = settings.beginReadArray(entriesKey);
    for (int index = 0; index < count; ++index) {
        settings.setArrayIndex(index);
        Entry entry{settings.value(QStringLiteral("identifier")).toString(),
                    settings.value(QStringLiteral("class")).toString(),
                    settings.value(QStringLiteral("geometry")).toByteArray(),
                    settings.value(QStringLiteral("visible")).toBool()};
        // Rows with an empty identifier are skipped, so they never reach restoration or matching.
        if (!entry.identifier.isEmpty())
            entries.append(entry);
    }
    settings.endArray();
    return entries;
}

void WindowRestoration::writeEntries(const QList<Entry>& entries)
{
    Core::PrivateSettings settings;
    // Clearing the whole key first keeps rows of a longer earlier list from outliving a shorter
    // one.
    settings.remove(entriesKey);
    settings.beginWriteArray(entriesKey, int(entries.size()));
    for (int index = 0; index < entries.size(); ++index) {
        settings.setArrayIndex(index);
        settings.setValue(QStringLiteral("identifier"), entries[index].identifier);
        settings.setValue(QStringLiteral("class"), entries[index].restorationClass);
        settings.setValue(QStringLiteral("geometry"), entries[index].geometry);
        settings.setValue(QStringLiteral("visible"), entries[index].visible);
    }
    settings.endArray();
}

void WindowRestoration::track(QWidget* window, const QString& identifier, const QString& restorationClass)
{
    Q_ASSERT(window);
    // The filter and the destroyed connection are set up once per window; tracking it again only
    // replaces its identifier and class.
    if (!m_tracked.contains(window)) {
        window->installEventFilter(this);
        // Only the in-memory record goes here; the saved entry stays untouched.
        connect(window, &QObject::destroyed, this, [this, window] { m_tracked.remove(window); });
    }
    m_tracked.insert(window, {identifier, restorationClass});
    save(window);
}

QString WindowRestoration::identifier(const QWidget* window) const
{
    return m_tracked.value(window).identifier;
}

void WindowRestoration::setIdentifier(QWidget* window, const QString& identifier)
{
    const auto found = m_tracked.find(window);
    if (found == m_tracked.end())
        return;
    // Example: a window tracked as new that takes old erases the new row, then save() overwrites
    // the old row in its place, keeping its position.
    const QString previous = std::exchange(found->identifier, identifier);
    QList<Entry> entries = savedEntries();
    // The window takes the place of the entry it restores.
    const auto own = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.identifier == previous; });
    if (own != entries.end())
        entries.erase(own);
    writeEntries(entries);
    save(window);
}

void WindowRestoration::windowOrderedOut(QWidget* window)
{
    save(window);
}

void WindowRestoration::windowClosed(QWidget* window)
{
    const auto found = m_tracked.find(window);
    if (found == m_tracked.end())
        return;
    const QString identifier = found->identifier;
    window->removeEventFilter(this);
    m_tracked.erase(found);
    QList<Entry> entries = savedEntries();
    // Every row with this identifier goes, duplicates included.
    entries.removeIf([&](const Entry& entry) { return entry.identifier == identifier; });
    writeEntries(entries);
}

void WindowRestoration::forgetUnfollowed(const QString& identifier)
{
    // A followed window still owns the identifier, so its entry stays.
    for (const Tracked& tracked : std::as_const(m_tracked)) {
        if (tracked.identifier == identifier)
            return;
    }
    QList<Entry> entries = savedEntries();
    entries.removeIf([&](const Entry& entry) { return entry.identifier == identifier; });
    writeEntries(entries);
}

void WindowRestoration::save(QWidget* window)
{
    const auto found = m_tracked.constFind(window);
    if (found == m_tracked.cend())
        return;
    const Entry entry{found->identifier, found->restorationClass, window->saveGeometry(), window->isVisible()};
    QList<Entry> entries = savedEntries();
    const auto existing = std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return e.identifier == entry.identifier; });
    // The defaulted equality compares all four fields, so an unchanged entry returns before any
    // write; a first save appends after the entries already saved.
    if (existing == entries.end())
        entries.append(entry);
    else if (*existing == entry)
        return;
    else
        *existing = entry;
    writeEntries(entries);
}

bool WindowRestoration::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // Not Hide: a window being destroyed hides too, and must stay saved as it was.
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        if (watched->isWidgetType())
            save(static_cast<QWidget*>(watched));
        break;
    default:
        break;
    }
    // Events are never consumed; the window still receives every one.
    return QObject::eventFilter(watched, event);
}

void WindowRestoration::restoreWindows()
{
    // The list is read once up front, so saves made while restoring do not change which entries
    // are visited.
    const QList<Entry> entries = savedEntries();
    for (const Entry& entry : entries) {
        const auto restore = m_classes.constFind(entry.restorationClass);
        QWidget* restored = nullptr;
        // A window counts only if the class hands it to the completion before returning; a later
        // call, an error or a null window leaves restored null.
        if (restore != m_classes.cend()) {
            (*restore)(entry.identifier, [&](QWidget* window, std::exception_ptr) { restored = window; });
        }
        if (!restored) {
            forgetUnfollowed(entry.identifier);
            continue;
        }
        // Geometry is applied before showing so the window appears in its saved place; save() then
        // records the result if the class has tracked the window.
        restored->restoreGeometry(entry.geometry);
        if (entry.visible)
            restored->show();
        save(restored);
    }
}

#pragma once

#include <QString>

class UpdaterDelegate;

// The updater seam: checks whether a newer version of the application exists. It never
// downloads or runs code; installing is left to the system's package manager.
class Updater {
public:
    // What a check found.
    struct CheckResult {
        enum class Kind {
            noFeed,          // no update feed is set
            upToDate,        // the feed's version is not newer
            updateAvailable, // the feed names a newer version (version)
            failed,          // the feed could not be read
        };
        Kind kind = Kind::noFeed;
        QString version;

        friend bool operator==(const CheckResult&, const CheckResult&) = default;
    };

    virtual ~Updater() = default;

    // The delegate is held weakly: it outlives the updater (the controller's owner).
    void setDelegate(UpdaterDelegate* delegate) { m_delegate = delegate; }
    UpdaterDelegate* delegate() const { return m_delegate; }

    // Called once by the controller that owns the updater.
    virtual void start() = 0;
    // A check nobody asked for: its result is only logged.
    virtual void checkForUpdatesInBackground() = 0;
    // A check the user started: its result is shown to the user.
    virtual void checkForUpdates() = 0;

private:
    UpdaterDelegate* m_delegate = nullptr;
};

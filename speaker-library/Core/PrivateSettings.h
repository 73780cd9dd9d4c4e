#pragma once

#include <QSettings>
#include <QString>

#include <optional>

namespace Core {

// The application's settings, for writing: the store holds the stored account list,
// the saved windows and the update feed's address, so only its owner may read or
// change it. QSettings saves through a temporary file that takes the mode of the file
// it replaces, or the umask's for a new one; this makes sure, before anything is
// saved, that the file is there with mode 0600 and that each folder made for it has
// mode 0700, whatever the umask. A link, at the file or on the way to it, is the
// user's own arrangement: it is followed, and what it points to keeps its mode.
class PrivateSettings : public QSettings {
public:
    // Runs checkFile() before QSettings reads the file, and reports a problem on
    // standard error.
    PrivateSettings();

    // Makes sure that the user-scope settings files of the default format, the
    // application's and the organization's (which every QSettings() reads too), can be
    // read without blocking, and the application's saved without making a file others
    // may read, before any QSettings reads them: a missing application's file at the
    // end of a link is made 0600 here. Where a name leads to no regular file (a pipe,
    // a socket, a device, a folder, a loop of links or more than 40, a missing file
    // that cannot be made), nothing is read or written there: the user-scope settings
    // move to a folder of the owner's, removed at exit, for the rest of the run.
    // Answers what was wrong, then, naming the files but none of their contents;
    // nothing when all is well. The files in the system's folders are their
    // administrator's and are left as they are.
    static std::optional<QString> checkFile();
};

} // namespace Core

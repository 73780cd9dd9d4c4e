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

    // Makes sure that the user-scope settings file of the default format can be read
    // without blocking and saved without making a file others may read, before any
    // QSettings reads it: a missing file at the end of a link is made 0600 here. Where
    // the name leads to no regular file (a pipe, a socket, a device, a folder, a loop
    // of links or more than 40, a missing file that cannot be made), nothing is read
    // or written there: the user-scope settings move to a folder of the owner's,
    // removed at exit, for the rest of the run. Answers what was wrong, then, naming
    // the file but none of its contents; nothing when all is well.
    static std::optional<QString> checkFile();
};

} // namespace Core

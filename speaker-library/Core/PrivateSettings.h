#pragma once

#include <QSettings>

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
    PrivateSettings();
};

} // namespace Core

#pragma once

// A small exFAT file system, mounted through FUSE for the life of the object: a file
// system without hard links (link() fails with EPERM) or symbolic links. It needs root,
// /dev/fuse, a free loop device, mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse)
// and losetup; where any step fails, isMounted() is false and failure() says why, for a
// test to skip with.

#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

class ExfatMount {
public:
    ExfatMount();
    // Unmounts and lets go of the loop device; whatever is open there must be closed first.
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    bool isMounted() const { return m_mounted; }
    QString failure() const { return m_failure; }
    // The mount point.
    QString path() const;

private:
    bool mount();

    QTemporaryDir m_dir;
    QString m_loopDevice;
    bool m_mounted = false;
    QString m_failure;
};

} // namespace TestSupport

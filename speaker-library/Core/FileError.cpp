/*
 * Builds a FileError's log text from its case, its path and the system's reason.
 */
#include "Core/FileError.h"

namespace Core {

QString FileError::description() const
{
    QString text;
    switch (m_case) {
    case Case::noSuchFile:
        text = QStringLiteral("No such file");
        break;
    case Case::readFailed:
        text = QStringLiteral("Could not read");
        break;
    case Case::writeFailed:
        text = QStringLiteral("Could not write");
        break;
    case Case::createDirectoryFailed:
        text = QStringLiteral("Could not create the folder");
        break;
    case Case::removeFailed:
        text = QStringLiteral("Could not remove");
        break;
    case Case::moveFailed:
        text = QStringLiteral("Could not move");
        break;
    }
    // Case readFailed, path data.bin and reason "Permission denied" give: Could not read
    // "data.bin": Permission denied. An empty reason leaves the text ending at the quoted path.
    text += QStringLiteral(" \"%1\"").arg(m_path);
    if (!m_reason.isEmpty())
        text += QStringLiteral(": ") + m_reason;
    return text;
}

} // namespace Core

/*
 * Writes raw bytes to standard output through C stdio; printLine appends a line feed and encodes
 * the text as UTF-8.
 */
#include "logging/StandardOutput.h"

#include <cstdio>

namespace Logging {

void StandardOutput::write(QByteArrayView bytes)
{
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

void StandardOutput::printLine(const QString& text)
{
    write((text + u'\n').toUtf8());
}

} // namespace Logging

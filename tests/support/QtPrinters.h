/*
 * Gives GoogleTest PrintTo overloads for QString, QByteArray and QStringList, so failure messages
 * show their text as UTF-8: strings in double quotes, byte arrays with a b prefix, and lists in
 * brackets.
 */
#pragma once

// Readable Qt values in GoogleTest failure messages.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << "b\"" << bytes.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    // A list of a and b prints as ["a", "b"].
    for (qsizetype index = 0; index < list.size(); ++index)
        *out << (index ? ", \"" : "\"") << list[index].toStdString() << '"';
    *out << ']';
}

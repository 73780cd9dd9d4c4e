/*
 * Renders texts, booleans and numbers as one-line literals for descriptions. Texts are quoted with
 * backslash escapes, and doubles always show a decimal point, an exponent or a name.
 */
#include "ValueTypes/TextForm.h"

#include <QLocale>

#include <cmath>

namespace TextForm {

QString of(const QString& text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'"';
    // Only the quote, backslash, newline, carriage return and tab are escaped, and other
    // characters pass unchanged. The text a"b becomes "a\"b".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            quoted += QLatin1String("\\\"");
            break;
        case u'\\':
            quoted += QLatin1String("\\\\");
            break;
        case u'\n':
            quoted += QLatin1String("\\n");
            break;
        case u'\r':
            quoted += QLatin1String("\\r");
            break;
        case u'\t':
            quoted += QLatin1String("\\t");
            break;
        default:
            quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

QString of(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString of(qint64 number)
{
    return QString::number(number);
}

QString of(int number)
{
    return QString::number(number);
}

QString of(double number)
{
    // Checked before formatting, so non-finite values get these fixed spellings and never the ".0"
    // suffix.
    if (std::isnan(number))
        return QStringLiteral("nan");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // This gives the shortest digits that read back as the same double. 2.0 formats as "2", so
    // ".0" is appended to make "2.0", while "0.5" and "1e+20" stay as they are.
    QString text = QString::number(number, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QLatin1String(".0");
    return text;
}

} // namespace TextForm

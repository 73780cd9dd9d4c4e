/*
 * Builds minimum and maximum length rules as lambdas that capture the limit and the optional
 * message, and counts graphemes through QTextBoundaryFinder.
 */
#include "ui-helpers/ValidationRules.h"

#include <QTextBoundaryFinder>

namespace OlvaneUI {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start closes one grapheme, so "e" with a combining acute counts 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

ValidationRule minimumLength(int length, std::optional<QString> message)
{
    return [length, message = std::move(message)](const std::optional<QString>& text) -> std::optional<QString> {
        // Absent text passes only when the limit is 0 or less, since zero characters meets such a
        // minimum.
        const bool passes = text ? characterCount(*text) >= length : length <= 0;
        if (passes)
            return std::nullopt;
        // On failure, a given message replaces the default, whose %1 takes the limit, as in "Must
        // be at least 8 characters".
        return message.value_or(QStringLiteral("Must be at least %1 characters").arg(length));
    };
}

ValidationRule maximumLength(int length, std::optional<QString> message)
{
    return [length, message = std::move(message)](const std::optional<QString>& text) -> std::optional<QString> {
        const bool passes = text ? characterCount(*text) <= length : length >= 0;
        if (passes)
            return std::nullopt;
        return message.value_or(QStringLiteral("Must be less than %1 characters").arg(length));
    };
}

} // namespace OlvaneUI

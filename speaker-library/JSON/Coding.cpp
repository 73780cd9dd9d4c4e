#include "JSON/Coding.h"

#include <cmath>

namespace JSON {

Value encodeNumber(double number)
{
    if (!std::isfinite(number))
        throw EncodingError(EncodingError::Kind::invalidValue,
                            QStringLiteral("Unable to encode %1 directly in JSON.")
                                .arg(QString::number(number)));
    // Whole numbers that a double holds exactly are written without a fraction ("1",
    // not "1.0"), so a value reads the same bytes however it was typed.
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    const bool negativeZero = number == 0 && std::signbit(number);
    if (number == std::trunc(number) && std::fabs(number) <= exactLimit && !negativeZero)
        return Value(std::int64_t(number));
    return Value(number);
}

bool nestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
            continue;
        }
        switch (character) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Value parse(const QByteArray& text)
{
    // The fast parser's reading, turned into a tree: cheaper than the tree parser's own.
    return Document(text).toValue();
}

Value Detail::parseTree(const QByteArray& text)
{
    if (nestsDeeperThan(std::string_view(text.constData(), std::size_t(text.size())),
                        maximumNestingDepth)) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("The given data nests deeper than %1 levels.")
                                .arg(maximumNestingDepth));
    }
    // The parser's own message quotes the text around the fault, which may be a
    // token: only the position is kept.
    try {
        return Value::parse(text.cbegin(), text.cend());
    } catch (const Value::parse_error& error) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("The given data was not valid JSON (syntax error at byte %1).")
                                .arg(error.byte));
    } catch (const Value::exception&) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("The given data was not valid JSON."));
    }
}

QByteArray write(const Value& value)
{
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const Value::exception&) {
        // The library's message quotes the offending bytes.
        throw EncodingError(EncodingError::Kind::invalidValue,
                            QStringLiteral("The value holds text that is not valid UTF-8."));
    }
}

} // namespace JSON

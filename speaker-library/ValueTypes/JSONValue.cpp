/*
 * Reads any JSON into a JSONValue tree recursively with a nesting limit, and writes it back.
 * Equality and hashing agree with each other: texts go through one canonical form, normalised to
 * NFC only when some character is at or above U+0300, and numbers treat 0 and -0 alike. Every
 * switch follows the Kind order, which is also the order of the variant's alternatives.
 */
#include "ValueTypes/JSONValue.h"

#include "ValueTypes/Hasher.h"

#include <bit>

namespace {

// Below U+0300 no character combines or decomposes, so such texts are already in
// normal form; most texts are, which spares the normalisation.
bool needsNormalization(const QString& text)
{
    // Returns at the first such unit. "café" written with the precomposed é (U+00E9) scans to its
    // end and returns false.
    for (const QChar c : text) {
        if (c.unicode() >= 0x300)
            return true;
    }
    return false;
}

QString canonical(const QString& text)
{
    // "e" followed by U+0301 becomes U+00E9, so it matches the precomposed spelling.
    return needsNormalization(text) ? text.normalized(QString::NormalizationForm_C) : text;
}

} // namespace

JSONValue JSONValue::fromJSON(const JSON::Reader& reader)
{
    return fromJSON(reader, 0);
}

JSONValue JSONValue::fromJSON(const JSON::Reader& reader, int depth)
{
    using Kind = JSON::Reader::Kind;
    switch (reader.kind()) {
    case Kind::object:
    case Kind::array: {
        // depth counts the enclosing containers, and the top-level call passes 0. Containers at
        // depths 0 to 511 are read, and the 513th level is refused. Scalars are not checked
        // because nothing nests inside them.
        if (depth >= maximumDepth)
            reader.fail(JSON::DecodingError::Kind::dataCorrupted,
                        QStringLiteral("Nested deeper than %1 levels.").arg(maximumDepth));
        if (reader.kind() == Kind::object) {
            Object members;
            reader.object().forEachMember([&](std::string_view key, const JSON::Reader& member) {
                // Keys arrive as UTF-8 bytes. A QMap keeps members sorted by key, and a key
                // repeated within one object keeps the value inserted last.
                members.insert(QString::fromUtf8(key.data(), qsizetype(key.size())),
                               fromJSON(member, depth + 1));
            });
            return object(std::move(members));
        }
        const JSON::ArrayReader list = reader.array();
        Array elements;
        elements.reserve(list.size());
        list.forEachElement(
            [&](const JSON::Reader& element) { elements.append(fromJSON(element, depth + 1)); });
        return array(std::move(elements));
    }
    case Kind::string:
        return string(reader.string());
    case Kind::number:
        return number(reader.number());
    case Kind::boolean:
        return boolean(reader.boolean());
    case Kind::null:
        return null();
    case Kind::other:
        break;
    }
    // Only Kind::other reaches this line, because every other case returns.
    throw CodingError(CodingError::Case::unsupportedType);
}

JSON::Value JSONValue::toJSON() const
{
    switch (kind()) {
    case Kind::object:
        return JSON::Coding<Object>::encode(*asObject());
    case Kind::array:
        return JSON::Coding<Array>::encode(*asArray());
    case Kind::string:
        return JSON::Coding<QString>::encode(*asString());
    case Kind::number:
        return JSON::encodeNumber(*asNumber());
    case Kind::boolean:
        return JSON::Value(*asBoolean());
    case Kind::null:
        break;
    }
    // Null leaves the switch and is written as JSON null.
    return JSON::Value(nullptr);
}

QString JSONValue::description() const
{
    try {
        return QString::fromUtf8(JSON::write(toJSON()));
    } catch (const JSON::EncodingError&) {
        return QStringLiteral("<not representable as JSON>");
    }
}

bool JSONValue::operator==(const JSONValue& other) const
{
    // Values of different kinds never compare equal, so 1, true and "1" all differ.
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::object:
        return *asObject() == *other.asObject();
    case Kind::array:
        return *asArray() == *other.asArray();
    case Kind::string: {
        const QString& left = *asString();
        const QString& right = *other.asString();
        // Exact equality is tried first, which skips normalisation in the common case.
        return left == right || canonical(left) == canonical(right);
    }
    case Kind::number:
        // This is plain double comparison: 0 equals -0, and a NaN differs even from a copy of
        // itself.
        return *asNumber() == *other.asNumber();
    case Kind::boolean:
        return *asBoolean() == *other.asBoolean();
    case Kind::null:
        return true;
    }
    return false;
}

size_t qHash(const JSONValue& value, size_t seed)
{
    Hasher hasher(seed);
    // The kind index is mixed first, so an empty object and an empty array feed the hasher
    // different input.
    hasher.add(int(value.kind()));
    switch (value.kind()) {
    case JSONValue::Kind::object:
        // Uses Hasher's QMap overload: the size first, then each key and value in key order,
        // recursing through this function.
        hasher.add(*value.asObject());
        break;
    case JSONValue::Kind::array:
        hasher.add(*value.asArray());
        break;
    case JSONValue::Kind::string:
        // Hashes the canonical text, so texts that operator== treats as equal hash equally.
        hasher.add(canonical(*value.asString()));
        break;
    case JSONValue::Kind::number: {
        const double number = *value.asNumber();
        // The bit pattern is hashed. -0 is first mapped to 0 because the two have different bits
        // but compare equal.
        hasher.add(std::bit_cast<quint64>(number == 0 ? 0.0 : number));
        break;
    }
    case JSONValue::Kind::boolean:
        hasher.add(*value.asBoolean());
        break;
    case JSONValue::Kind::null:
        break;
    }
    return hasher.result();
}

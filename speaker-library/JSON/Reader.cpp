#include "JSON/Reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace JSON {

namespace {

QString typeOf(const Value& value)
{
    return QString::fromLatin1(value.type_name());
}

} // namespace

namespace Detail {

QString sharedShortText(std::string_view text)
{
    struct Slot {
        char bytes[16];
        std::uint8_t size = 0xff;
        QString text;
    };
    constexpr std::size_t slotCount = 512;
    thread_local std::array<Slot, slotCount> cache;

    std::size_t hash = 14695981039346656037ull;
    for (const char c : text)
        hash = (hash ^ std::uint8_t(c)) * 1099511628211ull;
    Slot& slot = cache[hash % slotCount];
    if (slot.size == text.size() && std::memcmp(slot.bytes, text.data(), text.size()) == 0)
        return slot.text;
    slot.text = QString::fromUtf8(text.data(), qsizetype(text.size()));
    std::memcpy(slot.bytes, text.data(), text.size());
    slot.size = std::uint8_t(text.size());
    return slot.text;
}

} // namespace Detail

qint64 Reader::integer() const
{
    switch (m_value->type()) {
    case Value::value_t::number_integer:
        return m_value->get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto number = m_value->get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            break;
        return qint64(number);
    }
    case Value::value_t::number_float: {
        const double number = m_value->get<double>();
        // 2^63 is exact as a double; the valid range is [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        if (std::isfinite(number) && number == std::trunc(number) && number >= -limit
            && number < limit)
            return qint64(number);
        break;
    }
    default:
        failExpecting("an integer");
    }
    fail(DecodingError::Kind::dataCorrupted,
         QStringLiteral("Parsed JSON number does not fit in a 64-bit integer."));
}

double Reader::number() const
{
    switch (m_value->type()) {
    case Value::value_t::number_integer:
        return double(m_value->get<std::int64_t>());
    case Value::value_t::number_unsigned:
        return double(m_value->get<std::uint64_t>());
    case Value::value_t::number_float: {
        const double number = m_value->get<double>();
        if (!std::isfinite(number))
            fail(DecodingError::Kind::dataCorrupted,
                 QStringLiteral("Parsed JSON number is not representable as a finite number."));
        return number;
    }
    default:
        failExpecting("a number");
    }
}

CodingPath Reader::codingPath() const
{
    CodingPath path;
    for (const Reader* reader = this; reader && reader->m_parent; reader = reader->m_parent) {
        if (reader->m_index >= 0)
            path.prepend(CodingKey::index(reader->m_index));
        else
            path.prepend(CodingKey::key(
                QString::fromUtf8(reader->m_key.data(), qsizetype(reader->m_key.size()))));
    }
    return path;
}

void Reader::fail(DecodingError::Kind kind, const QString& debugDescription) const
{
    throw DecodingError(kind, codingPath(), debugDescription);
}

void Reader::failExpecting(const char* expected) const
{
    if (m_value->is_null())
        fail(DecodingError::Kind::valueNotFound,
             QStringLiteral("Expected %1 but found null instead.").arg(QLatin1String(expected)));
    fail(DecodingError::Kind::typeMismatch,
         QStringLiteral("Expected %1 but found %2 instead.")
             .arg(QLatin1String(expected), typeOf(*m_value)));
}

void ObjectReader::buildIndex() const
{
    const auto& object = m_reader.value().get_ref<const Value::object_t&>();
    m_members.reserve(qsizetype(object.size()));
    for (const auto& [key, value] : object)
        m_members.append(Member{std::string_view(key), &value});
    m_indexed = true;
}

void ObjectReader::missing(std::string_view key) const
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
    CodingPath path = m_reader.codingPath();
    path.append(CodingKey::key(name));
    throw DecodingError(DecodingError::Kind::keyNotFound, path,
                        QStringLiteral("No value associated with key \"%1\".").arg(name));
}

} // namespace JSON

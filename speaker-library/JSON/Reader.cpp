/*
 * Answers the decoders' reads from either of two forms: a node of a simdjson document, kept as the
 * document pointer and tape index that a simdjson element itself holds, or a Value from the tree
 * parser. Each accessor checks isNode() and applies the same rules to both forms, so a record
 * decodes alike whichever parser read its text. Every failure throws a DecodingError whose coding
 * path is rebuilt by walking the chain of parent readers. ObjectReader builds its member index
 * lazily and sorts it on request; ArrayReader steps through tape positions.
 */
#include "JSON/Reader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace JSON {

namespace {

namespace dom = simdjson::dom;
using simdjson::internal::tape_ref;

// A document node is the very pair a simdjson element holds.
static_assert(sizeof(dom::element) == sizeof(tape_ref) && std::is_trivially_copyable_v<dom::element>);

// Rebuilds the tape reference from the untyped document pointer that a Reader::Node keeps; the
// static_assert above lets that same pair be reinterpreted as a dom::element.
tape_ref tapeAt(const void* document, std::size_t index)
{
    return tape_ref(static_cast<const dom::document*>(document), index);
}

dom::element elementAt(const void* document, std::size_t index)
{
    return std::bit_cast<dom::element>(tapeAt(document, index));
}

std::size_t indexOf(const dom::element& element)
{
    return std::bit_cast<tape_ref>(element).json_index;
}

// 2^63 is exact as a double; the valid range is [-2^63, 2^63).
std::optional<qint64> wholeNumber(double number)
{
    // For example, 2.0 gives 2, while 2.5 and 1e19 give nothing; -2^63 itself is accepted as a
    // valid qint64, and 2^63 is not.
    constexpr double limit = 9223372036854775808.0;
    if (std::isfinite(number) && number == std::trunc(number) && number >= -limit && number < limit)
        return qint64(number);
    return std::nullopt;
}

Value treeOf(const dom::element& element)
{
    // Recursively converts a node into the tree parser's Value, so toValue() yields the same tree
    // whichever parser read the text; the depth is bounded by the nesting limit the parser was
    // allocated with.
    switch (element.type()) {
    case dom::element_type::ARRAY: {
        Value::array_t array;
        for (const dom::element child : dom::array(element))
            array.push_back(treeOf(child));
        return Value(std::move(array));
    }
    case dom::element_type::OBJECT: {
        Value::object_t object;
        // Of a repeated key the last member counts.
        for (const dom::key_value_pair member : dom::object(element))
            object.insert_or_assign(std::string(member.key), treeOf(member.value));
        return Value(std::move(object));
    }
    case dom::element_type::INT64: {
        const std::int64_t number = element.get_int64().value_unsafe();
        // As the tree parser keeps it: non-negative integers are unsigned.
        if (number >= 0)
            return Value(std::uint64_t(number));
        return Value(number);
    }
    case dom::element_type::UINT64:
        return Value(element.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
        return Value(element.get_double().value_unsafe());
    case dom::element_type::STRING:
        return Value(std::string(element.get_string().value_unsafe()));
    case dom::element_type::BOOL:
        return Value(element.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE:
        break;
    }
    // Null yields a default Value, and so does any type the switch does not list.
    return Value();
}

QString text(std::string_view text)
{
    // Texts of up to 16 bytes, the size of a cache slot, go through the per-thread cache; longer
    // ones are converted every time.
    if (text.size() <= 16)
        return Detail::sharedShortText(text);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

namespace Detail {

QString sharedShortText(std::string_view text)
{
    // A slot remembers the bytes of the last text that hashed to it, along with its converted
    // QString; a size of 0xff marks a slot never filled, because no text it takes is that long.
    struct Slot {
        char bytes[16];
        std::uint8_t size = 0xff;
        QString text;
    };
    constexpr std::size_t slotCount = 512;
    // thread_local gives each thread its own slots, so no lock is needed; a collision only
    // overwrites the slot and costs one more conversion.
    thread_local std::array<Slot, slotCount> cache;

    std::size_t hash = 14695981039346656037ull;
    for (const char c : text)
        hash = (hash ^ std::uint8_t(c)) * 1099511628211ull;
    Slot& slot = cache[hash % slotCount];
    // A hit needs both the same size and the same bytes, so two texts sharing a slot never get
    // each other's string.
    if (slot.size == text.size() && std::memcmp(slot.bytes, text.data(), text.size()) == 0)
        return slot.text;
    // On a miss the slot is refilled, and the QString returned shares its data with the slot's
    // copy.
    slot.text = QString::fromUtf8(text.data(), qsizetype(text.size()));
    std::memcpy(slot.bytes, text.data(), text.size());
    slot.size = std::uint8_t(text.size());
    return slot.text;
}

} // namespace Detail

Reader::Kind Reader::kind() const
{
    // A node's kind comes from simdjson's element type; all three numeric types report number, and
    // integer() and number() tell them apart themselves.
    if (isNode()) {
        switch (elementAt(m_node.document, m_node.index).type()) {
        case dom::element_type::ARRAY:
            return Kind::array;
        case dom::element_type::OBJECT:
            return Kind::object;
        case dom::element_type::INT64:
        case dom::element_type::UINT64:
        case dom::element_type::DOUBLE:
            return Kind::number;
        case dom::element_type::STRING:
            return Kind::string;
        case dom::element_type::BOOL:
            return Kind::boolean;
        case dom::element_type::NULL_VALUE:
            return Kind::null;
        }
        return Kind::other;
    }
    switch (m_value->type()) {
    case Value::value_t::null:
        return Kind::null;
    case Value::value_t::object:
        return Kind::object;
    case Value::value_t::array:
        return Kind::array;
    case Value::value_t::string:
        return Kind::string;
    case Value::value_t::boolean:
        return Kind::boolean;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return Kind::number;
    case Value::value_t::binary:
    case Value::value_t::discarded:
        break;
    }
    return Kind::other;
}

// The names the tree parser gives its types, for both kinds of node.
const char* Reader::typeName() const
{
    if (!isNode())
        return m_value->type_name();
    switch (kind()) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return "boolean";
    case Kind::number:
        return "number";
    case Kind::string:
        return "string";
    case Kind::array:
        return "array";
    case Kind::object:
        return "object";
    case Kind::other:
        break;
    }
    // Kind::other has no tree counterpart, so it is reported under the tree parser's name
    // "discarded".
    return "discarded";
}

QString Reader::string() const
{
    if (isNode()) {
        std::string_view value;
        // get_string fails on anything that is not a string, null included; failExpecting then
        // tells null (valueNotFound) apart from other types (typeMismatch).
        if (elementAt(m_node.document, m_node.index).get_string().get(value) != simdjson::SUCCESS)
            failExpecting("a string");
        return text(value);
    }
    if (!m_value->is_string())
        failExpecting("a string");
    return text(m_value->get_ref<const std::string&>());
}

bool Reader::boolean() const
{
    if (isNode()) {
        bool value = false;
        if (elementAt(m_node.document, m_node.index).get_bool().get(value) != simdjson::SUCCESS)
            failExpecting("a boolean");
        return value;
    }
    if (!m_value->is_boolean())
        failExpecting("a boolean");
    return m_value->get<bool>();
}

qint64 Reader::integer() const
{
    std::optional<qint64> number;
    if (isNode()) {
        const dom::element element = elementAt(m_node.document, m_node.index);
        switch (element.type()) {
        case dom::element_type::INT64:
            return element.get_int64().value_unsafe();
        // An unsigned value is accepted only up to qint64's maximum, and a double only when it is
        // whole and in range: 3.0 gives 3, while 3.5 fails with dataCorrupted.
        case dom::element_type::UINT64: {
            const std::uint64_t value = element.get_uint64().value_unsafe();
            if (value <= std::uint64_t(std::numeric_limits<qint64>::max()))
                number = qint64(value);
            break;
        }
        case dom::element_type::DOUBLE:
            number = wholeNumber(element.get_double().value_unsafe());
            break;
        default:
            // failExpecting always throws, so no fallback result is needed.
            failExpecting("an integer");
        }
    } else {
        switch (m_value->type()) {
        case Value::value_t::number_integer:
            return m_value->get<std::int64_t>();
        case Value::value_t::number_unsigned: {
            const auto value = m_value->get<std::uint64_t>();
            if (value <= std::uint64_t(std::numeric_limits<qint64>::max()))
                number = qint64(value);
            break;
        }
        case Value::value_t::number_float:
            number = wholeNumber(m_value->get<double>());
            break;
        default:
            failExpecting("an integer");
        }
    }
    // Reached with nothing for an unsigned value above qint64's maximum, or for a double that is
    // not whole or is out of range, such as 0.5 or 1e19.
    if (!number)
        fail(DecodingError::Kind::dataCorrupted,
             QStringLiteral("Parsed JSON number does not fit in a 64-bit integer."));
    return *number;
}

double Reader::number() const
{
    double number = 0;
    if (isNode()) {
        const dom::element element = elementAt(m_node.document, m_node.index);
        switch (element.type()) {
        case dom::element_type::INT64:
            // Integers widen to double and round to the nearest one, so 2^53+1 reads as 2^53; a
            // converted integer is always finite.
            return double(element.get_int64().value_unsafe());
        case dom::element_type::UINT64:
            return double(element.get_uint64().value_unsafe());
        case dom::element_type::DOUBLE:
            number = element.get_double().value_unsafe();
            break;
        default:
            failExpecting("a number");
        }
    } else {
        switch (m_value->type()) {
        case Value::value_t::number_integer:
            return double(m_value->get<std::int64_t>());
        case Value::value_t::number_unsigned:
            return double(m_value->get<std::uint64_t>());
        case Value::value_t::number_float:
            number = m_value->get<double>();
            break;
        default:
            failExpecting("a number");
        }
    }
    // Only the floating case reaches this check; a Value built in code can hold infinity or NaN,
    // and such a value is refused rather than returned.
    if (!std::isfinite(number))
        fail(DecodingError::Kind::dataCorrupted,
             QStringLiteral("Parsed JSON number is not representable as a finite number."));
    return number;
}

Value Reader::toValue() const
{
    // A node is converted into a new tree; a tree Value is returned as a copy.
    if (isNode())
        return treeOf(elementAt(m_node.document, m_node.index));
    return *m_value;
}

CodingPath Reader::codingPath() const
{
    CodingPath path;
    // Walks up from this reader through m_parent, putting each step in front of the path; the root
    // has no parent and adds nothing, so its path is empty. A non-negative m_index marks an array
    // element; otherwise m_key names the member.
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
    // Null is reported as a missing value rather than as a wrong type, matching the kinds that
    // DecodingError documents.
    if (isNull())
        fail(DecodingError::Kind::valueNotFound,
             QStringLiteral("Expected %1 but found null instead.").arg(QLatin1String(expected)));
    fail(DecodingError::Kind::typeMismatch,
         QStringLiteral("Expected %1 but found %2 instead.")
             .arg(QLatin1String(expected), QLatin1String(typeName())));
}

void ObjectReader::buildIndex() const
{
    // For a node, members are listed in text order with their tape positions, repeated keys
    // included, and stay unsorted until sortIndex runs.
    if (m_reader.isNode()) {
        const dom::object object(
            elementAt(m_reader.m_node.document, m_reader.m_node.index).get_object().value_unsafe());
        for (auto member = object.begin(); member != object.end(); ++member)
            m_members.append(Member{member.key(), nullptr, indexOf(member.value())});
    } else {
        const auto& object = m_reader.m_value->get_ref<const Value::object_t&>();
        m_members.reserve(qsizetype(object.size()));
        for (const auto& [key, value] : object)
            m_members.append(Member{std::string_view(key), &value, 0});
        m_sorted = true; // a tree's members are in key order, each key once
    }
    m_indexed = true;
}

void ObjectReader::sortIndex() const
{
    if (!m_indexed)
        buildIndex();
    if (!m_sorted) {
        // stable_sort keeps members with equal keys in text order, so the last in each run is the
        // one that came last in the text, matching treeOf: {"a":1,"b":2,"a":3} leaves b and the a
        // with 3.
        std::stable_sort(m_members.begin(), m_members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        // Of each run of equal keys only the last member stays.
        auto kept = m_members.begin();
        for (auto member = m_members.begin(); member != m_members.end(); ++member) {
            const auto next = member + 1;
            if (next != m_members.end() && next->key == member->key)
                continue;
            *kept++ = *member;
        }
        m_members.resize(kept - m_members.begin());
        m_sorted = true;
    }
}

void ObjectReader::missing(std::string_view key) const
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
    // The path is the object's own path followed by the missing key, as DecodingError expects for
    // keyNotFound.
    CodingPath path = m_reader.codingPath();
    path.append(CodingKey::key(name));
    throw DecodingError(DecodingError::Kind::keyNotFound, path,
                        QStringLiteral("No value associated with key \"%1\".").arg(name));
}

qsizetype ArrayReader::size() const
{
    // A tree array knows its own size; a node's size comes from the element count stored on the
    // tape.
    if (!m_reader.isNode())
        return qsizetype(m_reader.m_value->size());
    const std::size_t count = tapeAt(m_reader.m_node.document, m_reader.m_node.index).scope_count();
    if (count < simdjson::internal::JSON_COUNT_MASK)
        return qsizetype(count);
    // The tape's count saturates: count the elements themselves.
    qsizetype counted = 0;
    for (std::size_t at = firstElement(); at != end(); at = nextElement(at))
        ++counted;
    return counted;
}

std::size_t ArrayReader::firstElement() const
{
    // An array's first element sits just after its opening tape entry; for an empty array this
    // position already equals end().
    return m_reader.m_node.index + 1;
}

std::size_t ArrayReader::nextElement(std::size_t at) const
{
    // after_element skips a whole element, nested arrays and objects included, and lands on the
    // position of the next one.
    return tapeAt(m_reader.m_node.document, at).after_element();
}

std::size_t ArrayReader::end() const
{
    // after_element of the array itself points past its closing tape entry; one step back is that
    // closing entry, where no element sits.
    return tapeAt(m_reader.m_node.document, m_reader.m_node.index).after_element() - 1;
}

void ArrayReader::atEnd() const
{
    // Reading past the last element is reported as a missing value at the array's own path.
    m_reader.fail(DecodingError::Kind::valueNotFound, QStringLiteral("Unkeyed container is at end."));
}

} // namespace JSON

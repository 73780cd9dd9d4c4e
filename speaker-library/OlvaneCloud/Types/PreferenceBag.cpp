/*
 * Converts the bag between its stored per-key JSON text and one JSON object, going through
 * JSONValue in both directions. Reading therefore checks the whole input before any entry is
 * stored, and writing decodes every entry again before the object is built.
 */
#include "OlvaneCloud/Types/PreferenceBag.h"

namespace OlvaneCloud::Types {

QString PreferenceValue::description() const
{
    // Shows only the size of the stored text, never the value itself; for example, a stored true
    // gives "4 bytes".
    return QStringLiteral("PreferenceValue(encoded: %1 bytes)").arg(encoded.size());
}

PreferenceBag PreferenceBag::fromJSONValues(const QMap<QString, JSONValue>& jsonValues)
{
    PreferenceBag bag;
    // The source is a map, so no key repeats. The first value that cannot be written throws out of
    // the loop before the bag is returned.
    for (auto it = jsonValues.cbegin(); it != jsonValues.cend(); ++it)
        bag.values.insert(it.key(), PreferenceValue::encoding(it.value()));
    return bag;
}

QMap<QString, JSONValue> PreferenceBag::jsonValues() const
{
    QMap<QString, JSONValue> result;
    // A stored entry whose bytes are not JSON throws here, so the caller gets no map at all rather
    // than a partial one.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        result.insert(it.key(), JSON::decode<JSONValue>(it.value().encoded));
    return result;
}

PreferenceBag PreferenceBag::fromJSON(const JSON::Reader& reader)
{
    // The input is read whole as a JSONValue first. Anything other than an object, such as an
    // array or a bare number, is then rejected with CodingError.
    const JSONValue whole = JSONValue::fromJSON(reader);
    const JSONValue::Object* object = whole.asObject();
    if (!object)
        throw CodingError(CodingError::Case::unexpectedType);
    return fromJSONValues(*object);
}

JSON::Value PreferenceBag::toJSON() const
{
    // Goes through jsonValues(), so one entry holding bytes that are not JSON makes writing the
    // whole bag throw.
    return JSONValue::object(jsonValues()).toJSON();
}

QString PreferenceBag::description() const
{
    return TextForm::Record("PreferenceBag").field("values", values).text();
}

size_t qHash(const PreferenceBag& bag, size_t seed)
{
    return Hasher(seed).add(bag.values).result();
}

} // namespace OlvaneCloud::Types

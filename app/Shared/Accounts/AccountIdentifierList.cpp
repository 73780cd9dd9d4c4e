/*
 * Reads and writes the account identifiers as a settings array under key(), with one "identifier"
 * entry per index. load() accepts the stored list only when every entry is a text.
 */
#include "Shared/Accounts/AccountIdentifierList.h"

#include "Core/Constants.h"
#include "Core/PrivateSettings.h"

#include <QSettings>

namespace AccountIdentifierList {

namespace {
const QString element = QStringLiteral("identifier");
}

QString key()
{
    return QLatin1String(Constants::applicationPrefix) + QStringLiteral(".account-identifiers");
}

QStringList load()
{
    QSettings settings;
    QStringList identifiers;
    // A plain value under the key is no array: beginReadArray finds no size for it.
    const int count = settings.beginReadArray(key());
    for (int index = 0; index < count; ++index) {
        settings.setArrayIndex(index);
        const QVariant value = settings.value(element);
        // This check is all or nothing: one entry that is not a text, as in a stored ["a", 5],
        // empties the whole result.
        if (value.typeId() != QMetaType::QString) {
            identifiers.clear();
            break;
        }
        identifiers.append(value.toString());
    }
    settings.endArray();
    return identifiers;
}

void save(const QStringList& identifiers)
{
    Core::PrivateSettings settings;
    // Cleared first so that entries past the new size, or a plain value under the key, do not
    // remain beside the new array.
    settings.remove(key());
    settings.beginWriteArray(key(), int(identifiers.size()));
    for (int index = 0; index < identifiers.size(); ++index) {
        settings.setArrayIndex(index);
        settings.setValue(element, identifiers[index]);
    }
    settings.endArray();
}

} // namespace AccountIdentifierList

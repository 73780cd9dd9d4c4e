#pragma once

#include <QString>
#include <QStringList>

// The stored list of account identifiers: an array of texts in the settings under the
// application's prefix followed by ".account-identifiers", in account order. Kept as a
// settings array so that a list of one stays a list.
namespace AccountIdentifierList {

QString key();
// The stored identifiers; none when the key is missing or holds anything but an array
// of texts.
QStringList load();
// Replaces whatever the key held (a single text included) by the list.
void save(const QStringList& identifiers);

} // namespace AccountIdentifierList

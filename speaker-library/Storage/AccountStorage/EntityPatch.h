#pragma once

#include "Storage/StorageIdentifiable.h"

#include <QHash>

#include <utility>
#include <variant>

namespace Storage::AccountStorageTypes {

// One change to the entities of one kind: store an entity under its own
// identifier (added or replacing), or delete the entry under an identifier
// (nothing happens when there is none).
template <StorageIdentifiable Element>
class EntityPatch {
public:
    using Identifier = typename Element::Identifier;
    using Elements = QHash<Identifier, Element>;

    struct Insert {
        Element value;
    };
    struct Remove {
        Identifier key;
    };
    using Case = std::variant<Insert, Remove>;

    static EntityPatch insert(Element value) { return EntityPatch(Insert{std::move(value)}); }
    static EntityPatch remove(Identifier key) { return EntityPatch(Remove{std::move(key)}); }

    const Case& value() const { return m_case; }
    // The inserted entity, or null for a removal.
    const Element* insertedValue() const
    {
        const Insert* insert = std::get_if<Insert>(&m_case);
        return insert ? &insert->value : nullptr;
    }
    // The removed identifier, or null for an insertion.
    const Identifier* removedKey() const
    {
        const Remove* remove = std::get_if<Remove>(&m_case);
        return remove ? &remove->key : nullptr;
    }

    void apply(Elements& elements) const
    {
        if (const Element* inserted = insertedValue())
            elements.insert(inserted->identifier(), *inserted);
        else
            elements.remove(*removedKey());
    }

private:
    explicit EntityPatch(Case patchCase) : m_case(std::move(patchCase)) {}

    Case m_case;
};

} // namespace Storage::AccountStorageTypes

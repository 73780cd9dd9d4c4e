#pragma once

#include "Storage/AccountStorage/EntityPatch.h"
#include "Storage/StorageIdentifiable.h"

#include <QHash>
#include <QList>

#include <utility>
#include <variant>

namespace Storage::AccountStorageTypes {

// How a model update changes the entities of one kind: a whole new collection, a
// list of patches applied in order (each sees the earlier ones), or no change.
template <StorageIdentifiable Element>
class UpdateMethod {
public:
    using Identifier = typename Element::Identifier;
    using Elements = QHash<Identifier, Element>;
    using Patches = QList<EntityPatch<Element>>;

    struct Replace {
        Elements elements;
    };
    struct Patch {
        Patches patches;
    };
    struct Preserve {};
    using Case = std::variant<Replace, Patch, Preserve>;

    // Preserves.
    UpdateMethod() : m_case(Preserve{}) {}

    static UpdateMethod replace(Elements elements) { return UpdateMethod(Replace{std::move(elements)}); }
    static UpdateMethod patch(Patches patches) { return UpdateMethod(Patch{std::move(patches)}); }
    static UpdateMethod preserve() { return UpdateMethod(); }

    const Case& value() const { return m_case; }
    bool isPreserve() const { return std::holds_alternative<Preserve>(m_case); }
    // The new collection of a replacement, else null.
    const Elements* replacement() const
    {
        const Replace* replace = std::get_if<Replace>(&m_case);
        return replace ? &replace->elements : nullptr;
    }
    // The patches of a patch, else null.
    const Patches* patches() const
    {
        const Patch* patch = std::get_if<Patch>(&m_case);
        return patch ? &patch->patches : nullptr;
    }

    // Changes the collection in place.
    void apply(Elements& elements) const
    {
        if (const Elements* replacement = this->replacement()) {
            elements = *replacement;
        } else if (const Patches* patches = this->patches()) {
            for (const EntityPatch<Element>& patch : *patches)
                patch.apply(elements);
        }
    }

private:
    explicit UpdateMethod(Case methodCase) : m_case(std::move(methodCase)) {}

    Case m_case;
};

} // namespace Storage::AccountStorageTypes

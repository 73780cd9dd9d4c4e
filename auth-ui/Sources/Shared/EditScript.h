#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace AuthUI {

// The shortest edit script between two texts over their UTF-16 units (Myers'
// greedy algorithm): the units removed from the old text and those inserted into
// the new one. It can be applied to another text of the same shape, which is how
// a recorded formatting is replayed.
class EditScript {
public:
    struct Change {
        // Removals: the offset in the old text; insertions: the offset in the new.
        qsizetype offset = 0;
        QChar element;

        friend bool operator==(const Change&, const Change&) = default;
    };

    EditScript() = default;
    EditScript(QList<Change> removals, QList<Change> insertions)
        : m_removals(std::move(removals)), m_insertions(std::move(insertions))
    {
    }

    static EditScript between(QStringView from, QStringView to);

    // Ascending offsets.
    const QList<Change>& removals() const { return m_removals; }
    const QList<Change>& insertions() const { return m_insertions; }
    bool isEmpty() const { return m_removals.isEmpty() && m_insertions.isEmpty(); }

    // Walks the changes in text order: a removal drops the base's unit at its offset
    // (whatever unit is there), an insertion puts its unit at its offset of the
    // result, copying the base up to there first; the rest of the base follows.
    // None when a change lies beyond the end of the base.
    std::optional<QString> applied(QStringView base) const;

    friend bool operator==(const EditScript&, const EditScript&) = default;

private:
    QList<Change> m_removals;
    QList<Change> m_insertions;
};

} // namespace AuthUI

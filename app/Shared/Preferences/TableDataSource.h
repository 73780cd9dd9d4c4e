#pragma once

#include "Toolbar/OrderedDifference.h"

#include <QHeaderView>
#include <QList>
#include <QTableWidget>

#include <functional>

// Feeds a one-column table from an ordered list of items, one row view per item.
// Applying a new list removes and inserts only the rows whose items left or came, so
// a row keeps its view while its item stays; then every row is configured again: the
// row provider gets the row's current view (none for a new row) and answers the view
// to show, the same one when it could reuse it. Items compare with ==. The table
// shows its rows plainly: no headers, no grid, no selection.
template <typename Item>
class TableDataSource {
public:
    using RowProvider = std::function<QWidget*(QTableWidget& table, const Item& item, QWidget* reusableView)>;

    TableDataSource(QTableWidget* table, RowProvider rowProvider)
        : m_table(table), m_rowProvider(std::move(rowProvider))
    {
        m_table->setColumnCount(1);
        m_table->setRowCount(0);
        m_table->horizontalHeader()->hide();
        m_table->horizontalHeader()->setStretchLastSection(true);
        m_table->verticalHeader()->hide();
        m_table->setSelectionMode(QAbstractItemView::NoSelection);
        m_table->setShowGrid(false);
    }

    const QList<Item>& items() const { return m_items; }
    QWidget* view(int row) const { return m_table->cellWidget(row, 0); }

    void apply(const QList<Item>& items)
    {
        const auto difference = OrderedDifference<Item>::between(m_items, items);
        for (auto removal = difference.removals.crbegin(); removal != difference.removals.crend(); ++removal)
            m_table->removeRow(removal->offset);
        for (const auto& insertion : difference.insertions)
            m_table->insertRow(insertion.offset);
        m_items = items;
        for (int row = 0; row < m_items.size(); ++row) {
            QWidget* current = m_table->cellWidget(row, 0);
            QWidget* shown = m_rowProvider(*m_table, m_items[row], current);
            if (shown != current)
                m_table->setCellWidget(row, 0, shown);
            if (shown)
                m_table->setRowHeight(row, shown->sizeHint().height());
        }
    }

private:
    QTableWidget* m_table;
    RowProvider m_rowProvider;
    QList<Item> m_items;
};

// The identified toolbar and the ordered difference that keeps it in line.

#include "Toolbar/OrderedDifference.h"
#include "Toolbar/Toolbar.h"
#include "Toolbar/ToolbarDelegate.h"
#include "Toolbar/ToolbarItem.h"

#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs during static initialisation, so the widget application exists before the window is built.
const bool widgetApplication = TestSupport::useWidgetApplication();

// One single-letter string per character, so "abc" gives a, b, c.
QStringList letters(const char* text)
{
    QStringList list;
    for (const char* c = text; *c; ++c)
        list.append(QString(QChar::fromLatin1(*c)));
    return list;
}

// Applies the difference as the account window does.
QStringList apply(QStringList list, const OrderedDifference<QString>& difference)
{
    // Removals are applied from last to first so each offset still refers to the original list;
    // insertions then go in order, each offset counted in the list as built. For "abcd" to "acd",
    // the removal at offset 1 drops b.
    for (auto it = difference.removals.crbegin(); it != difference.removals.crend(); ++it)
        list.removeAt(it->offset);
    for (const auto& insertion : difference.insertions)
        list.insert(insertion.offset, insertion.element);
    return list;
}

TEST(OrderedDifferenceTest, TurnsOneListIntoTheOtherWithTheFewestChanges)
{
    struct Case {
        const char* from;
        const char* to;
        int changes;
    };
    // changes is the fewest removals plus insertions; for "abc" to "cba" only one letter can be
    // kept, so 2 removals and 2 insertions make 4.
    const Case cases[] = {
        {"", "", 0},   {"", "abc", 3},  {"abc", "", 3},      {"abc", "abc", 0},
        {"abcd", "acd", 1}, {"fsaf", "sfscsf", 4}, {"abc", "cba", 4}, {"aab", "aba", 2},
    };
    for (const auto& row : cases) {
        const auto difference = OrderedDifference<QString>::between(letters(row.from), letters(row.to));
        EXPECT_EQ(apply(letters(row.from), difference), letters(row.to)) << row.from << " -> " << row.to;
        EXPECT_EQ(difference.removals.size() + difference.insertions.size(), row.changes) << row.from << " -> " << row.to;
    }
}

class LabelDelegate : public ToolbarDelegate {
public:
    QStringList toolbarAllowedItemIdentifiers(Toolbar&) override { return {}; }
    QStringList toolbarDefaultItemIdentifiers(Toolbar&) override { return {}; }
    ToolbarItem* toolbarItem(Toolbar&, const QString& identifier, bool) override
    {
        // "missing" gets no item, and the toolbar leaves it out of its identifiers.
        if (identifier == u"missing")
            return nullptr;
        // Each item is made once per identifier and kept by the delegate, which owns it, so
        // reinserting an identifier returns the same item and view.
        auto& item = items[identifier];
        if (!item)
            item = std::make_unique<ToolbarItem>(identifier, new QLabel(identifier));
        return item.get();
    }
    std::map<QString, std::unique_ptr<ToolbarItem>> items;
};

TEST(ToolbarTest, InsertsAndRemovesByPositionAndLendsViews)
{
    LabelDelegate delegate;
    QMainWindow window;
    auto* toolbar = new Toolbar(QStringLiteral("main-toolbar"));
    toolbar->setDelegate(&delegate);
    window.addToolBar(toolbar);

    toolbar->insertItem(QStringLiteral("title"), 0);
    toolbar->insertItem(ToolbarItem::flexibleSpace, 0);
    toolbar->insertItem(QStringLiteral("missing"), 1);
    // A position past the end appends the item.
    toolbar->insertItem(QStringLiteral("status"), 99);
    EXPECT_EQ(toolbar->itemIdentifiers(),
              (QStringList{ToolbarItem::flexibleSpace, QStringLiteral("title"), QStringLiteral("status")}));
    window.show();
    QPointer<QWidget> title = delegate.items[QStringLiteral("title")]->view();
    EXPECT_EQ(title->parentWidget(), toolbar);
    EXPECT_TRUE(title->isVisible());

    // Taken out, the view goes back to its item, and can come back.
    toolbar->removeItem(1);
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{ToolbarItem::flexibleSpace, QStringLiteral("status")}));
    EXPECT_FALSE(title->isVisible());
    toolbar->insertItem(QStringLiteral("title"), 2);
    EXPECT_EQ(toolbar->itemIdentifiers().last(), QStringLiteral("title"));
    EXPECT_EQ(title->parentWidget(), toolbar);

    // The window may go first: the views stay with their items.
    toolbar->setDelegate(nullptr);
}

TEST(ToolbarTest, ItemsOutliveTheirWindow)
{
    LabelDelegate delegate;
    QPointer<QWidget> title;
    {
        QMainWindow window;
        auto* toolbar = new Toolbar(QStringLiteral("main-toolbar"));
        toolbar->setDelegate(&delegate);
        window.addToolBar(toolbar);
        toolbar->insertItem(QStringLiteral("title"), 0);
        title = delegate.items[QStringLiteral("title")]->view();
    }
    ASSERT_TRUE(title);
    // With the window gone, the view is unparented but still alive, because its item owns it.
    EXPECT_EQ(title->parentWidget(), nullptr);
    delegate.items.clear();
    // Clearing the items deletes the view, which clears the QPointer.
    EXPECT_FALSE(title);
}

} // namespace

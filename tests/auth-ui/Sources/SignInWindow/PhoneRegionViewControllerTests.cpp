/*
 * Tests the phone region picker: a search field over a table of regions whose height follows the
 * number of shown rows, keyboard and mouse selection, and the delayed report of a choice to its
 * delegate. filteredRegions holds indices into unfilteredRegions. Size changes and choices go to
 * the delegate, which here only records them. A choice made with Return or a click first sets the
 * picker dismissing and is reported once after a flash; input in between does not change it.
 */
#include "SignInWindow/PhoneRegionViewController.h"
#include "SignInWindow/PhoneRegionViewControllerDelegate.h"

#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

using AuthUI::PhoneRegion;
using AuthUI::PhoneRegionViewController;

namespace {

// Made during static initialization, before the fixture builds any widget.
const bool widgetApplication = TestSupport::useWidgetApplication();

PhoneRegion region(const char* name, int code, const char* regionCode)
{
    return {QString::fromUtf8(name), code, QString::fromLatin1(regionCode), std::nullopt};
}

// Not sorted by name: United Arab Emirates comes after United States, so the tests can see that
// filtering keeps list order.
QList<PhoneRegion> twelveRegions()
{
    return {region("Afghanistan", 93, "AF"),      region("Germany", 49, "DE"),
            region("Denmark", 45, "DK"),          region("France", 33, "FR"),
            region("United Kingdom", 44, "GB"),   region("Greece", 30, "GR"),
            region("Norway", 47, "NO"),           region("Poland", 48, "PL"),
            region("Sweden", 46, "SE"),           region("United States", 1, "US"),
            region("United Arab Emirates", 971, "AE"), region("Zimbabwe", 263, "ZW")};
}

// Records every size and choice the picker reports, in order.
class Delegate : public QObject, public AuthUI::PhoneRegionViewControllerDelegate {
public:
    void phoneRegionViewControllerDidChangeSize(PhoneRegionViewController& picker) override
    {
        sizes.append(picker.size());
    }
    void phoneRegionViewControllerDidSelect(PhoneRegionViewController&, const PhoneRegion& chosen) override
    {
        selected.append(chosen);
    }
    QList<QSize> sizes;
    QList<PhoneRegion> selected;
};

class PhoneRegionViewControllerTest : public testing::Test {
protected:
    // Shown so the table is laid out and row rectangles and visibility can be checked.
    PhoneRegionViewControllerTest()
    {
        picker.setDelegate(&delegate);
        picker.show();
    }

    // Maps the filtered indices back to names, in filtered order.
    QStringList shownNames() const
    {
        QStringList names;
        for (qsizetype index : picker.filteredRegions())
            names << picker.unfilteredRegions()[index].name;
        return names;
    }
    int rowHeight() const { return picker.tableView()->verticalHeader()->defaultSectionSize(); }
    void search(const QString& text) { picker.searchField()->setText(text); }
    // Centre of a row in column 1; column 0 holds the check mark and column 2 the calling code.
    QPoint rowCenter(int row) const
    {
        return picker.tableView()->visualRect(picker.tableView()->model()->index(row, 1)).center();
    }
    // -1 unless exactly one row is selected, so an empty selection and several selected rows both
    // fail row comparisons.
    int selectedRow() const
    {
        const auto rows = picker.tableView()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }

    Delegate delegate;
    PhoneRegionViewController picker{twelveRegions()};
};

TEST_F(PhoneRegionViewControllerTest, TheViewIsSizedForAtMostTenRows)
{
    // Twelve regions are shown at most ten at a time: the height is the base, ten rows and 20
    // more.
    EXPECT_EQ(picker.visibleRowCount(), 10);
    EXPECT_EQ(picker.height(), picker.baseHeight() + 10 * rowHeight() + 20);

    search(QStringLiteral("an")); // Afghanistan, Germany, France, Poland
    EXPECT_EQ(picker.visibleRowCount(), 4);
    EXPECT_EQ(picker.height(), picker.baseHeight() + 4 * rowHeight() + 20);
    EXPECT_EQ(delegate.sizes.last(), picker.size());
    EXPECT_TRUE(picker.separator()->isVisible());

    // With no match the height falls back to the base and the table and separator are hidden.
    search(QStringLiteral("atlantis"));
    EXPECT_EQ(picker.visibleRowCount(), 0);
    EXPECT_EQ(picker.height(), picker.baseHeight());
    EXPECT_FALSE(picker.separator()->isVisible());
    EXPECT_FALSE(picker.tableView()->isVisible());
}

TEST_F(PhoneRegionViewControllerTest, EveryWordMustMatchTheCodeTheNameOrTheRegion)
{
    const struct {
        const char* search;
        QStringList names;
    } cases[] = {
        {"+4", {"Germany", "Denmark", "United Kingdom", "Norway", "Poland", "Sweden"}},
        {"united kingdom", {"United Kingdom"}},
        {"united  kingdom", {"United Kingdom"}},
        {"UNITED\tstates", {"United States"}},
        {"gb", {"United Kingdom"}},
        {"zw 263", {"Zimbabwe"}},
        {"  ", {}},
    };
    // Each word must match on its own: "zw 263" keeps only Zimbabwe, and spaces or a tab between
    // words count as one break. "+4" gives the six regions whose codes begin with 4, although
    // PhoneRegion::matches refuses a leading plus. A blank search shows every region in list
    // order.
    for (const auto& row : cases) {
        search(QString::fromUtf8(row.search));
        const QStringList expected = QString::fromUtf8(row.search).trimmed().isEmpty()
            ? QStringList{"Afghanistan", "Germany", "Denmark", "France", "United Kingdom", "Greece", "Norway",
                          "Poland", "Sweden", "United States", "United Arab Emirates", "Zimbabwe"}
            : row.names;
        EXPECT_EQ(shownNames(), expected) << row.search;
    }
}

TEST_F(PhoneRegionViewControllerTest, ArrowKeysInTheSearchFieldMoveTheListAndReturnChoosesAfterTheFlash)
{
    // "united" shows United Kingdom, United States and United Arab Emirates, in list order.
    search(QStringLiteral("united"));
    ASSERT_EQ(shownNames().size(), 3);
    // With nothing selected, Down selects row 0; Down, Down, Up then ends on row 1, United States.
    QTest::keyClick(picker.searchField(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 0);
    QTest::keyClick(picker.searchField(), Qt::Key_Down);
    QTest::keyClick(picker.searchField(), Qt::Key_Down);
    QTest::keyClick(picker.searchField(), Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(picker.searchField()->text(), QStringLiteral("united")); // the keys went to the list

    // Return starts the dismissal but reports nothing yet.
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    EXPECT_TRUE(picker.isDismissing());
    EXPECT_TRUE(delegate.selected.isEmpty()); // reported after the flash
    // Neither another Return, a click nor the mouse changes the choice now.
    QTest::keyClick(picker.searchField(), Qt::Key_Down);
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    picker.commitSelection(0);
    picker.updateHoverSelection(rowCenter(2));
    // Waits for the delayed report, then processes events once more so that a second report would
    // be counted.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !delegate.selected.isEmpty(); }));
    TestSupport::processEvents();
    ASSERT_EQ(delegate.selected.size(), 1);
    EXPECT_EQ(delegate.selected[0].region, QStringLiteral("US"));
    EXPECT_EQ(picker.selectedRegion()->region, QStringLiteral("US"));
}

TEST_F(PhoneRegionViewControllerTest, ReturnWithoutASelectedRowChoosesNothing)
{
    // No row is selected yet, so Return does not start a dismissal.
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    EXPECT_FALSE(picker.isDismissing());
    picker.commitSelection(0, true);
    EXPECT_FALSE(picker.isDismissing());
}

TEST_F(PhoneRegionViewControllerTest, TheMouseSelectsTheRowUnderItAndAClickChoosesIt)
{
    QWidget* viewport = picker.tableView()->viewport();
    // Hovering selects the row under the pointer, and a point outside the rows clears the
    // selection.
    QTest::mouseMove(viewport, rowCenter(3));
    EXPECT_EQ(selectedRow(), 3);
    picker.updateHoverSelection(QPoint(-5, -5));
    EXPECT_EQ(selectedRow(), -1);

    // Row 4 is United Kingdom; the click chooses it, reported after the delay.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCenter(4));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !delegate.selected.isEmpty(); }));
    EXPECT_EQ(delegate.selected[0].region, QStringLiteral("GB"));
}

TEST_F(PhoneRegionViewControllerTest, TheCheckMarkFollowsTheSelectedRegion)
{
    const auto checked = [&] {
        QStringList names;
        for (const auto& wrapper : picker.unfilteredRegions()) {
            if (wrapper.isSelected)
                names << wrapper.name;
        }
        return names;
    };
    // Norway is at index 6, so row 6 shows the check mark in column 0 and +47 in column 2.
    picker.setSelectedRegion(region("Norway", 47, "NO"));
    EXPECT_EQ(checked(), QStringList{"Norway"});
    EXPECT_EQ(picker.tableView()->model()->index(6, 0).data().toString(), QStringLiteral("\u2713"));
    EXPECT_EQ(picker.tableView()->model()->index(6, 2).data().toString(), QStringLiteral("+47"));
    // Clearing the selection removes every check mark.
    picker.setSelectedRegion(std::nullopt);
    EXPECT_TRUE(checked().isEmpty());
}

TEST(PhoneRegionListTest, TheListOpensWithTheChosenRegionNearTheMiddle)
{
    PhoneRegionViewController picker; // the shipped list
    ASSERT_GT(picker.unfilteredRegions().size(), 100);
    // A region 20 rows from the end, so the table has to scroll to bring it into view.
    const PhoneRegion chosen = picker.unfilteredRegions()[picker.unfilteredRegions().size() - 20].region;
    picker.setSelectedRegion(chosen);
    picker.show();
    QTableView* table = picker.tableView();
    const int row = static_cast<int>(picker.unfilteredRegions().size() - 20);
    const QRect rect = table->visualRect(table->model()->index(row, 1));
    // The row is in view and below the top quarter of the viewport, not merely scrolled to its
    // edge.
    EXPECT_TRUE(table->viewport()->rect().contains(rect.center()));
    EXPECT_GT(rect.top(), table->viewport()->height() / 4);
}

} // namespace

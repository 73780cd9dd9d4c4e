/*
 * Implements the region picker, a search field above a table of regions. Each region is wrapped
 * once, with its "+code" text, name and check mark, in m_unfilteredRegions. m_filteredRegions
 * holds the indexes of the wrappers that match every typed word, and the table model reads through
 * both lists. The keyboard stays in the search field, whose event filter handles Return and
 * forwards the arrows and Ctrl+Home/End to the table, while mouse moves over the list select the
 * hovered row. A commit marks the row, flashes the selection off and on with a timer and then
 * tells the delegate.
 */
#include "SignInWindow/PhoneRegionViewController.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"
#include "SignInWindow/PhoneRegionViewControllerDelegate.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace AuthUI {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".PhoneRegionViewController"));
    return instance;
}

// A load failure is logged and leaves the picker empty, so the constructor does not throw.
QList<PhoneRegion> shippedRegions()
{
    try {
        return loadPhoneRegions();
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), Core::describe(error));
        return {};
    }
}

// Rows have a fixed height, so the list's height is a plain multiple of the visible row count.
constexpr int rowHeight = 22;
// This extra height goes below the rows whenever the list is shown.
constexpr int listPadding = 20;
constexpr int pickerWidth = 300;

// columnCount comes last, so it equals the number of real columns, three.
enum Column { checkColumn, nameColumn, codeColumn, columnCount };

} // namespace

// The rows of the list: the filtered wrappers, three columns (check mark, name,
// calling code).
class PhoneRegionViewController::Model : public QAbstractTableModel {
public:
    explicit Model(PhoneRegionViewController& picker) : QAbstractTableModel(&picker), m_picker(picker) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The table is flat: only the invisible root has rows, one for each filtered region.
        return parent.isValid() ? 0 : static_cast<int>(m_picker.m_filteredRegions.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Column::columnCount; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // Rows map through m_filteredRegions to indexes in the unfiltered list, so filtering never
        // copies a wrapper.
        const RegionWrapper& wrapper = m_picker.m_unfilteredRegions[m_picker.m_filteredRegions[index.row()]];
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case checkColumn:
                return wrapper.isSelected ? QStringLiteral("\u2713") : QString();
            case nameColumn:
                return wrapper.name;
            case codeColumn:
                return wrapper.countryCode;
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == codeColumn)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            if (index.column() == checkColumn)
                return QVariant::fromValue(Qt::AlignCenter);
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            if (index.column() == codeColumn)
                return m_picker.palette().color(QPalette::PlaceholderText);
            return {};
        case Qt::AccessibleTextRole:
            // Screen readers get the name and the code together, for example "France +33".
            return wrapper.name + u' ' + wrapper.countryCode;
        }
        return {};
    }

    // The change runs between the begin and end of a reset, so the view never reads
    // m_filteredRegions while it is half rebuilt.
    void reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

    void checkMarksChanged()
    {
        // Only the check column changes; with no rows there is no valid range to report.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0, checkColumn), index(rowCount() - 1, checkColumn));
    }

private:
    PhoneRegionViewController& m_picker;
};

PhoneRegionViewController::PhoneRegionViewController(QWidget* parent)
    : PhoneRegionViewController(shippedRegions(), parent)
{
}

PhoneRegionViewController::PhoneRegionViewController(QList<PhoneRegion> regions, QWidget* parent)
    : QWidget(parent)
{
    for (PhoneRegion& region : regions) {
        // Display text is built once here, for example countryCode 44 becomes "+44", so filtering
        // and painting do not reformat each row.
        RegionWrapper wrapper{std::move(region), {}, {}, false};
        wrapper.countryCode = u'+' + QString::number(wrapper.region.countryCode);
        wrapper.name = wrapper.region.name;
        m_unfilteredRegions.append(std::move(wrapper));
    }

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setAccessibleName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(tr("Search"));
    m_searchField->setClearButtonEnabled(true);
    // The filter routes the field's key presses to handleSearchFieldKey.
    m_searchField->installEventFilter(this);
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchString = text;
        updateFilter();
    });

    m_separator = new QFrame(this);
    m_separator->setObjectName(QStringLiteral("separator"));
    m_separator->setFrameShape(QFrame::HLine);
    m_separator->setFrameShadow(QFrame::Sunken);

    m_model = new Model(*this);
    m_tableView = new QTableView(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(QStringLiteral("tableView"));
    m_tableView->setModel(m_model);
    // The keyboard stays in the search field; the list only shows the selection.
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_tableView->horizontalHeader()->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    m_tableView->setColumnWidth(checkColumn, 20);
    m_tableView->setColumnWidth(codeColumn, 52);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking sends mouse moves without a button held, so hovering alone moves the highlight.
    m_tableView->viewport()->setMouseTracking(true);
    m_tableView->viewport()->installEventFilter(this);
    // The selected row always looks selected, although the list never has the focus.
    QPalette palette = m_tableView->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_tableView->setPalette(palette);
    // A click on a row commits it; a release off every row is caught by the event filter instead.
    connect(m_tableView, &QTableView::clicked, this, [this](const QModelIndex& index) { tableViewClicked(index.row()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->setSpacing(6);
    layout->addWidget(m_searchField);
    layout->addWidget(m_separator);
    layout->addWidget(m_tableView, 1);

    // The timer drives the flash after a commit: commitSelection sets the counter to 3, and each
    // tick lowers it.
    m_flashTimer = new QTimer(this);
    m_flashTimer->setInterval(flashInterval);
    connect(m_flashTimer, &QTimer::timeout, this, [this] {
        // Tracing from 3: the first tick reaches 2 and clears the row, the second reaches 1 and
        // selects it again, and the third reaches 0, stops the timer and reports the region.
        --m_flashCounter;
        if (m_flashCounter == 2) {
            m_tableView->clearSelection();
        } else if (m_flashCounter == 1) {
            m_tableView->selectRow(m_committedRow);
        } else if (m_flashCounter <= 0) {
            m_flashTimer->stop();
            finishSelection();
        }
    });

    // This is the height of everything but the list, the margins, the search field, the separator
    // and the two spacings; the row height is added to it later.
    m_baseHeight = layout->contentsMargins().top() + m_searchField->sizeHint().height() + layout->spacing()
        + m_separator->sizeHint().height() + layout->spacing() + layout->contentsMargins().bottom();
    resize(pickerWidth, m_baseHeight);
    // The count starts at zero; updateFilter with the empty search then shows every region, up to
    // maximumVisibleRowCount.
    m_visibleRowCount = 0;
    updatePreferredSize();
    updateFilter();
}

PhoneRegionViewController::~PhoneRegionViewController() = default;

PhoneRegionViewControllerDelegate* PhoneRegionViewController::delegate() const
{
    return m_delegateObject ? m_delegate : nullptr;
}

void PhoneRegionViewController::setDelegate(PhoneRegionViewControllerDelegate* delegate)
{
    m_delegate = delegate;
    // The QObject side is kept so that delegate() can tell whether a listener is set; a delegate
    // that is not a QObject trips the assert, and in release builds it is never called.
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    Q_ASSERT(!delegate || m_delegateObject);
}

void PhoneRegionViewController::setSelectedRegion(std::optional<PhoneRegion> region)
{
    m_selectedRegion = std::move(region);
    for (RegionWrapper& wrapper : m_unfilteredRegions)
        wrapper.isSelected = m_selectedRegion && wrapper.region == *m_selectedRegion;
    m_model->checkMarksChanged();
}

void PhoneRegionViewController::updatePreferredSize()
{
    // With no matching rows, the separator and the list hide and the picker shrinks to the search
    // field alone.
    m_separator->setVisible(m_visibleRowCount != 0);
    m_tableView->setVisible(m_visibleRowCount != 0);
    // For example, 5 visible rows give the base height plus 5 times 22 plus 20, which is the base
    // plus 130.
    const int height = m_baseHeight + (m_visibleRowCount != 0 ? m_visibleRowCount * rowHeight + listPadding : 0);
    // The current width is kept; the delegate is told so that the popover can follow the new
    // height.
    setFixedSize(width(), height);
    if (auto* listener = delegate())
        listener->phoneRegionViewControllerDidChangeSize(*this);
}

void PhoneRegionViewController::updateFilter()
{
    // Only spaces and tabs split words; the expression is static, so it is compiled once.
    static const QRegularExpression blanks(QStringLiteral("[ \t]"));
    const QStringList words = m_searchString.split(blanks, Qt::SkipEmptyParts);
    m_model->reset([&] {
        m_filteredRegions.clear();
        for (qsizetype index = 0; index < m_unfilteredRegions.size(); ++index) {
            const RegionWrapper& wrapper = m_unfilteredRegions[index];
            // Each word must appear, ignoring case, in the calling code, the name or the region
            // code. An empty search has no words, so all_of is true and every region shows. For
            // example, "un 44" matches United Kingdom through "United" and "+44".
            const bool matchesEveryWord = std::all_of(words.begin(), words.end(), [&](const QString& word) {
                return wrapper.countryCode.contains(word, Qt::CaseInsensitive)
                    || wrapper.name.contains(word, Qt::CaseInsensitive)
                    || wrapper.region.region.contains(word, Qt::CaseInsensitive);
            });
            if (matchesEveryWord)
                m_filteredRegions.append(index);
        }
    });
    // The height follows the matching rows but stops at maximumVisibleRowCount; any further rows
    // scroll.
    m_visibleRowCount = static_cast<int>(std::min<qsizetype>(m_filteredRegions.size(), maximumVisibleRowCount));
    updatePreferredSize();
}

void PhoneRegionViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The view scrolls to the selection only on the first show, and only if a region was set.
    if (m_scrolledToSelection || !m_selectedRegion)
        return;
    m_scrolledToSelection = true;
    // Only the filtered rows are searched, so a selected region that the current search hides is
    // not scrolled to.
    for (qsizetype row = 0; row < m_filteredRegions.size(); ++row) {
        if (m_unfilteredRegions[m_filteredRegions[row]].region == *m_selectedRegion) {
            m_tableView->scrollTo(m_model->index(static_cast<int>(row), nameColumn),
                                  QAbstractItemView::PositionAtCenter);
            break;
        }
    }
}

void PhoneRegionViewController::updateHoverSelection(std::optional<QPoint> viewportPosition)
{
    // After a commit the highlight is frozen, so mouse moves cannot disturb the flash.
    if (m_isDismissing)
        return;
    QWidget* viewport = m_tableView->viewport();
    // Without a position, as for Enter, Leave or a popover drag, the cursor's current position is
    // used.
    const QPoint position = viewportPosition.value_or(viewport->mapFromGlobal(QCursor::pos()));
    const QModelIndex index = m_tableView->indexAt(position);
    // Outside the rows, or with the list hidden, nothing stays selected, so a release there
    // commits nothing.
    if (!m_tableView->isHidden() && viewport->rect().contains(position) && index.isValid())
        m_tableView->selectRow(index.row());
    else
        m_tableView->clearSelection();
}

void PhoneRegionViewController::tableViewClicked(int row)
{
    // A negative row comes from a release off every row, which commits the highlighted row
    // instead.
    if (row >= 0)
        commitSelection(row);
    else
        commitSelection(0, true);
}

void PhoneRegionViewController::commitSelection(int row, bool useCurrentSelection)
{
    if (m_isDismissing)
        return;
    // The popover's release and a release off the rows commit the hovered row rather than a given
    // one.
    if (useCurrentSelection) {
        const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
        if (selected.isEmpty())
            return;
        row = selected.first().row();
    }
    if (row < 0 || row >= m_filteredRegions.size())
        return;
    // From here on, clicks, keys and hovers are ignored by the checks above and in
    // updateHoverSelection.
    m_isDismissing = true;
    m_committedRow = row;
    // The check mark moves at once; the delegate hears of it only when the flash ends.
    setSelectedRegion(m_unfilteredRegions[m_filteredRegions[row]].region);
    m_flashCounter = 3;
    m_flashTimer->start();
}

void PhoneRegionViewController::finishSelection()
{
    auto* listener = delegate();
    if (m_selectedRegion && listener)
        listener->phoneRegionViewControllerDidSelect(*this, *m_selectedRegion);
}

bool PhoneRegionViewController::handleSearchFieldKey(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
        // Return is swallowed even with no highlighted row, so it never reaches the field.
        if (selected.size() == 1)
            commitSelection(selected.first().row());
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The key is forwarded so the table moves its selected row while the field keeps the
        // focus.
        QApplication::sendEvent(m_tableView, event);
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        // With Control: to the first or last row; alone they move the caret.
        if (event->modifiers() & Qt::ControlModifier) {
            QApplication::sendEvent(m_tableView, event);
            return true;
        }
        // Returning false lets the search field move its caret as usual.
        return false;
    default:
        return false;
    }
}

bool PhoneRegionViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_searchField && event->type() == QEvent::KeyPress)
        return handleSearchFieldKey(static_cast<QKeyEvent*>(event));
    if (watched == m_tableView->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            updateHoverSelection(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::Enter:
        case QEvent::Leave:
            updateHoverSelection();
            break;
        case QEvent::MouseButtonRelease: {
            const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
            // A release on a row is left to the clicked signal; a release off every row commits
            // whatever row is highlighted at that moment, if any.
            if (!m_tableView->indexAt(position).isValid())
                tableViewClicked(-1);
            break;
        }
        default:
            break;
        }
    }
    // The filter never consumes viewport events, so the table still handles them itself.
    return QWidget::eventFilter(watched, event);
}

} // namespace AuthUI

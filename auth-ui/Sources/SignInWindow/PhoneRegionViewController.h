#pragma once

#include "Shared/PhoneRegion.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QFrame;
class QLineEdit;
class QTableView;
class QTimer;

namespace AuthUI {

class PhoneRegionViewControllerDelegate;

// The searchable region list of the phone step: a search field above a list of
// regions, each with a check mark for the current choice, its name and its calling
// code. Typing narrows the list word by word; the arrow keys in the search field
// move the list's selection; the mouse selects the row under it. A click, Return,
// or the end of a press that started on the region button chooses the selected
// row, which flashes once; then the delegate gets the region.
class PhoneRegionViewController : public QWidget {
    Q_OBJECT
public:
    // One row: the region and what the row shows of it.
    struct RegionWrapper {
        PhoneRegion region;
        QString countryCode; // "+" and the calling code
        QString name;
        bool isSelected = false;
    };

    // Rows the view is sized for at most.
    static constexpr int maximumVisibleRowCount = 10;
    // One step of the chosen row's flash (three steps in all).
    static constexpr std::chrono::milliseconds flashInterval{50};

    // The shipped region list; an unreadable list is logged and leaves the picker empty.
    explicit PhoneRegionViewController(QWidget* parent = nullptr);
    // A picker over the given regions.
    explicit PhoneRegionViewController(QList<PhoneRegion> regions, QWidget* parent = nullptr);
    ~PhoneRegionViewController() override;

    PhoneRegionViewControllerDelegate* delegate() const;
    // Held weakly; the delegate must be a QObject.
    void setDelegate(PhoneRegionViewControllerDelegate* delegate);

    const std::optional<PhoneRegion>& selectedRegion() const { return m_selectedRegion; }
    // Moves the check mark to that region's rows.
    void setSelectedRegion(std::optional<PhoneRegion> region);

    const QList<RegionWrapper>& unfilteredRegions() const { return m_unfilteredRegions; }
    // The rows shown, as indexes into unfilteredRegions().
    const QList<qsizetype>& filteredRegions() const { return m_filteredRegions; }
    const QString& searchString() const { return m_searchString; }
    int visibleRowCount() const { return m_visibleRowCount; }
    int baseHeight() const { return m_baseHeight; }
    bool isDismissing() const { return m_isDismissing; }

    QLineEdit* searchField() const { return m_searchField; }
    QFrame* separator() const { return m_separator; }
    QTableView* tableView() const { return m_tableView; }

    // Selects the row under the mouse, or none when it is outside the list's visible
    // part. `viewportPosition`: where the mouse is, in the list's viewport (default:
    // the cursor's position).
    void updateHoverSelection(std::optional<QPoint> viewportPosition = std::nullopt);
    // Chooses the row (or, with useCurrentSelection, the list's selected row, if any).
    void commitSelection(int row, bool useCurrentSelection = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Model;

    void updatePreferredSize();
    void updateFilter();
    void tableViewClicked(int row);
    void finishSelection();
    bool handleSearchFieldKey(QKeyEvent* event);

    QPointer<QObject> m_delegateObject;
    PhoneRegionViewControllerDelegate* m_delegate = nullptr;
    std::optional<PhoneRegion> m_selectedRegion;
    QList<RegionWrapper> m_unfilteredRegions;
    QList<qsizetype> m_filteredRegions;
    QLineEdit* m_searchField = nullptr;
    QFrame* m_separator = nullptr;
    QTableView* m_tableView = nullptr;
    Model* m_model = nullptr;
    bool m_isDismissing = false;
    QString m_searchString;
    int m_baseHeight = 0;
    int m_visibleRowCount = 0;
    bool m_scrolledToSelection = false;
    QTimer* m_flashTimer = nullptr;
    int m_flashCounter = 0;
    int m_committedRow = -1;
};

} // namespace AuthUI

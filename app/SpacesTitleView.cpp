/*
 * A combo box lists the spaces, sorted by title and then key. Choosing an entry looks up its key
 * and publishes that space's content, which contentAt() builds on first use and keeps. setSpaces()
 * rebuilds the entries with signals blocked, then keeps or resets the published choice.
 */
#include "SpacesTitleView.h"

#include <QComboBox>
#include <QHBoxLayout>

SpacesTitleView::SpacesTitleView(QWidget* parent) : QWidget(parent), m_spacesPopupButton(new QComboBox(this))
{
    m_spacesPopupButton->setObjectName(QStringLiteral("roomPopupButtom"));
    m_spacesPopupButton->setMinimumWidth(149);
    m_spacesPopupButton->setFixedHeight(40);
    m_spacesPopupButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is emitted only for a user's choice, not for the setCurrentIndex calls in
    // setSpaces.
    connect(m_spacesPopupButton, &QComboBox::activated, this, [this] { spaceSelectionChanged(); });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spacesPopupButton, 0, Qt::AlignVCenter);
}

void SpacesTitleView::setSpaces(QList<Space> spaces)
{
    std::stable_sort(spaces.begin(), spaces.end(), [](const Space& a, const Space& b) {
        // Equal titles fall back to the key, so two rooms named "Team" with keys "b" and "a" list
        // "a" first.
        return a.title != b.title ? a.title < b.title : a.key < b.key;
    });
    m_spaces = std::move(spaces);

    const QSignalBlocker quiet(m_spacesPopupButton);
    m_spacesPopupButton->clear();
    for (const Space& space : std::as_const(m_spaces))
        m_spacesPopupButton->addItem(space.title, space.key);

    const auto current = m_selectedItem.value();
    const auto kept = std::find_if(m_spaces.cbegin(), m_spaces.cend(),
                                   [&](const Space& space) { return current && space.content == current; });
    if (kept != m_spaces.cend()) {
        m_spacesPopupButton->setCurrentIndex(int(kept - m_spaces.cbegin()));
        return;
    }
    // With no spaces the box stays empty and the last published choice stands.
    if (m_spaces.isEmpty())
        return;
    m_spacesPopupButton->setCurrentIndex(0);
    // Makes the first space's content now if it was deferred, and publishes it.
    m_selectedItem.set(contentAt(0));
}

void SpacesTitleView::spaceSelectionChanged()
{
    const int index = m_spacesPopupButton->currentIndex();
    // The index is -1 when the box is empty.
    if (index < 0)
        return;
    const QString key = m_spacesPopupButton->itemData(index).toString();
    const auto found = std::find_if(m_spaces.cbegin(), m_spaces.cend(), [&](const Space& space) { return space.key == key; });
    m_selectedItem.set(found != m_spaces.cend() ? contentAt(found - m_spaces.cbegin()) : nullptr);
}

std::shared_ptr<ContentViewController> SpacesTitleView::contentAt(qsizetype index)
{
    Space& space = m_spaces[index];
    // A space with neither content nor make stays null, and null is what gets published.
    if (!space.content && space.make)
        space.content = space.make();
    return space.content;
}

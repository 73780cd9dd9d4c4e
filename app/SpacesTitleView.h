#pragma once

#include "ContentViewController.h"
#include "Core/Published.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;

// The room switcher in an account window's toolbar: a pop-up of the account's rooms
// that publishes the content of the chosen one. Entries are told apart by their key
// (the room identifier), never by their title, so rooms of one name stay reachable.
// A space's content may be made only when it is first chosen, so a large account
// does not build every room before its window shows; once made it is kept.
class SpacesTitleView : public QWidget {
    Q_OBJECT
public:
    struct Space {
        QString key;
        QString title;
        // Nothing until the space is first chosen, when make() gives it.
        std::shared_ptr<ContentViewController> content;
        std::function<std::shared_ptr<ContentViewController>()> make;
    };

    explicit SpacesTitleView(QWidget* parent = nullptr);

    QComboBox* spacesPopupButton() const { return m_spacesPopupButton; }

    // The chosen content: the current value at once, then every later one; none at
    // first.
    Core::Publisher<std::shared_ptr<ContentViewController>> selectedItemPublisher() const
    {
        return m_selectedItem.publisher();
    }
    std::shared_ptr<ContentViewController> selectedItem() const { return m_selectedItem.value(); }

    const QList<Space>& spaces() const { return m_spaces; }
    // Lists the spaces by title (then key) and settles the choice: the current content
    // stays chosen when it is among them, otherwise the first space is chosen; with no
    // spaces the choice stays as it was.
    void setSpaces(QList<Space> spaces);

    // The pop-up's action: chooses the content of the pop-up's selected entry (none
    // when no space has its key).
    void spaceSelectionChanged();

private:
    // The space's content, made now when it has none yet.
    std::shared_ptr<ContentViewController> contentAt(qsizetype index);

    QComboBox* m_spacesPopupButton;
    Core::Published<std::shared_ptr<ContentViewController>> m_selectedItem;
    QList<Space> m_spaces;
};

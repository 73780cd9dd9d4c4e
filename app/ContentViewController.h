#pragma once

#include <QWidget>

#include <memory>
#include <utility>

// A view controller that an account window shows as its content: a room, or a
// placeholder. Content is shared (std::shared_ptr) between whoever offers it (the room
// switcher) and whoever shows it (the content host); make it with makeContent().
class ContentViewController : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Content owned by std::shared_ptr and deleted on a later turn of the event loop, so
// content dropped while one of its own handlers runs is not torn down under it. A
// host that is destroyed first gives its content back (it never deletes it).
template <typename Content, typename... Arguments>
std::shared_ptr<Content> makeContent(Arguments&&... arguments)
{
    return std::shared_ptr<Content>(new Content(std::forward<Arguments>(arguments)...),
                                    [](Content* content) { content->deleteLater(); });
}

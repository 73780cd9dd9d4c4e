#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

// A container that shows one content widget filling its content view. Without a
// transition a new content replaces the old one at once; with one, the transition is
// told before the swap and after it, with both contents, and may stage what it likes
// around the swap. It shares the content it shows and gives the old one back
// (unparented) when it is replaced or when the container goes.
class TransitioningViewController : public QWidget {
    Q_OBJECT
public:
    struct Transition {
        enum class Stage { before, after };
        // outgoing or incoming may be null (no content before, or none after).
        using UpdateViews = std::function<void(QWidget* outgoing, QWidget* incoming, Stage stage)>;
        UpdateViews updateViews;
    };

    explicit TransitioningViewController(QWidget* parent = nullptr);
    ~TransitioningViewController() override;

    const std::shared_ptr<QWidget>& contentViewController() const { return m_contentViewController; }
    // The same content again changes nothing.
    void setContentViewController(std::shared_ptr<QWidget> contentViewController);

    const std::optional<Transition>& transition() const { return m_transition; }
    // Applies to later content changes only.
    void setTransition(std::optional<Transition> transition) { m_transition = std::move(transition); }

    // Holds the current content; fills the container.
    QWidget* contentView() const { return m_contentView; }

private:
    std::shared_ptr<QWidget> m_contentViewController;
    std::optional<Transition> m_transition;
    QWidget* m_contentView;
    QVBoxLayout* m_contentLayout;
};

#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QParallelAnimationGroup;

namespace AuthUI {

// A container that shows one content widget at a time and swaps it, animated by a
// transition when one is set. Each content is shown inside a fresh wrapper that
// fills the container, so what a transition does to a wrapper (moving, fading)
// never stays on the content itself. The container does not own its content: a
// content widget leaves with its wrapper and is handed back without a parent.
class TransitioningViewController : public QWidget {
    Q_OBJECT
public:
    struct Transition {
        enum class Stage { before, after };
        // `before`: puts both wrappers at their starting state at once (animations is
        // null). `after`: adds to `animations` the property animations towards their
        // final state; the container sets their duration and easing and runs them.
        using UpdateViews = std::function<void(QWidget* outgoing, QWidget* incoming, Stage stage,
                                               QParallelAnimationGroup* animations)>;
        UpdateViews updateViews;

        // The incoming content slides in from 100 points to the right while the outgoing
        // one slides 100 points left and fades out; backward is the mirror image.
        static const Transition& slideForward();
        static const Transition& slideBackward();
    };

    static constexpr std::chrono::milliseconds defaultAnimationDuration{500};

    explicit TransitioningViewController(QWidget* parent = nullptr);
    ~TransitioningViewController() override;

    QWidget* contentViewController() const { return m_contentViewController; }
    // Shows the content (none: an empty wrapper), with the transition if one is set.
    void setContentViewController(QWidget* contentViewController);

    const std::optional<Transition>& transition() const { return m_transition; }
    // Affects only later content changes.
    void setTransition(std::optional<Transition> transition) { m_transition = std::move(transition); }

    // The wrapper that holds the current content.
    QWidget* contentView() const { return m_contentView; }

    std::chrono::milliseconds animationDuration() const { return m_animationDuration; }
    // Zero applies a transition's final state at once (tests).
    void setAnimationDuration(std::chrono::milliseconds duration) { m_animationDuration = duration; }

    // Whether a transition is still running.
    bool isAnimating() const { return m_runningAnimations > 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A transition has run to its end and the outgoing wrapper is gone.
    void transitionFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeWrapper();
    void setContentView(QWidget* wrapper);
    void removeWrapper(QWidget* wrapper);

    QPointer<QWidget> m_contentViewController;
    std::optional<Transition> m_transition;
    QPointer<QWidget> m_contentView;
    std::chrono::milliseconds m_animationDuration = defaultAnimationDuration;
    int m_runningAnimations = 0;
};

} // namespace AuthUI

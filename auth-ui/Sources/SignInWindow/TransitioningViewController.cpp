/*
 * Each content change builds a new wrapper, raises it above the previous one and then either drops
 * the old wrapper at once or, with a transition, lets the transition set a starting state and
 * collect property animations, which the container times, eases and runs. When they end, the old
 * wrapper is removed with its content unparented, and transitionFinished is emitted. Wrappers are
 * the container's only direct children: resizing keeps every one at the container's size, and the
 * destructor unparents their content so deleting them leaves it alive.
 */
#include "SignInWindow/TransitioningViewController.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace AuthUI {

namespace {

// Reuses an opacity effect already on the widget so repeated transitions don't stack effects; any
// other kind of effect is replaced, and Qt deletes the one it replaces.
QGraphicsOpacityEffect* opacityEffect(QWidget* widget)
{
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        return effect;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(1.0);
    widget->setGraphicsEffect(effect);
    return effect;
}

// The animation belongs to the group and dies with it; with no start value set, it starts from the
// property's value when the group starts.
void animate(QParallelAnimationGroup* animations, QObject* target, const char* property, QVariant endValue)
{
    auto* animation = new QPropertyAnimation(target, property, animations);
    animation->setEndValue(std::move(endValue));
    animations->addAnimation(animation);
}

// Worked example with offset 100: the incoming wrapper is placed at x = 100 with opacity 0 and
// animates to x = 0 and opacity 1, while the outgoing one animates to x = -100 and opacity 0; y
// never changes. Either side may be null.
TransitioningViewController::Transition slide(int offset)
{
    using Stage = TransitioningViewController::Transition::Stage;
    return {[offset](QWidget* outgoing, QWidget* incoming, Stage stage, QParallelAnimationGroup* animations) {
        if (stage == Stage::before) {
            if (outgoing)
                opacityEffect(outgoing)->setOpacity(1.0);
            if (incoming) {
                incoming->move(offset, incoming->y());
                opacityEffect(incoming)->setOpacity(0.0);
            }
            return;
        }
        if (outgoing) {
            animate(animations, outgoing, "pos", QPoint(-offset, outgoing->y()));
            animate(animations, opacityEffect(outgoing), "opacity", 0.0);
        }
        if (incoming) {
            animate(animations, incoming, "pos", QPoint(0, incoming->y()));
            animate(animations, opacityEffect(incoming), "opacity", 1.0);
        }
    }};
}

// The platform's default ease: a cubic Bézier through (0.25, 0.1) and (0.25, 1).
QEasingCurve defaultTimingFunction()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

// Built once on first use, so the returned reference stays valid for the rest of the process.
const TransitioningViewController::Transition& TransitioningViewController::Transition::slideForward()
{
    static const Transition transition = slide(100);
    return transition;
}

const TransitioningViewController::Transition& TransitioningViewController::Transition::slideBackward()
{
    static const Transition transition = slide(-100);
    return transition;
}

// Starts with an empty wrapper as the current view, so the first content change always has an
// outgoing wrapper to move out.
TransitioningViewController::TransitioningViewController(QWidget* parent) : QWidget(parent)
{
    m_contentView = makeWrapper();
    m_contentView->show();
}

TransitioningViewController::~TransitioningViewController()
{
    // The content belongs to someone else: hand it back before the wrappers go.
    const auto wrappers = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* wrapper : wrappers) {
        const auto contents = wrapper->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* content : contents)
            content->setParent(nullptr);
    }
}

// Zero margins and spacing make the content fill the wrapper; resizeEvent keeps it matched to the
// container afterwards.
QWidget* TransitioningViewController::makeWrapper()
{
    auto* wrapper = new QWidget(this);
    auto* layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    wrapper->setGeometry(rect());
    return wrapper;
}

void TransitioningViewController::setContentViewController(QWidget* contentViewController)
{
    // Setting the same content again does nothing; null still gets a fresh empty wrapper, so the
    // old content can transition out.
    if (contentViewController == m_contentViewController)
        return;
    m_contentViewController = contentViewController;
    QWidget* wrapper = makeWrapper();
    if (contentViewController) {
        wrapper->resize(contentViewController->size().expandedTo(size()));
        wrapper->layout()->addWidget(contentViewController);
        contentViewController->show();
    }
    setContentView(wrapper);
    // The size hints follow the content, so layouts must re-query them.
    updateGeometry();
}

void TransitioningViewController::setContentView(QWidget* wrapper)
{
    if (wrapper == m_contentView)
        return;
    // If the outgoing wrapper is destroyed before the animation ends, this pointer becomes null
    // and removeWrapper ignores it.
    QPointer<QWidget> previous = m_contentView;
    m_contentView = wrapper;
    wrapper->setGeometry(rect());
    wrapper->show();
    wrapper->raise();

    // Without a transition the old wrapper goes at once and transitionFinished is not emitted.
    if (!m_transition || !m_transition->updateViews) {
        removeWrapper(previous);
        return;
    }

    m_transition->updateViews(previous, wrapper, Transition::Stage::before, nullptr);
    auto* animations = new QParallelAnimationGroup(this);
    m_transition->updateViews(previous, wrapper, Transition::Stage::after, animations);

    const auto finished = [this, previous, incoming = QPointer<QWidget>(wrapper)] {
        --m_runningAnimations;
        removeWrapper(previous);
        // The incoming content keeps no effect once fully shown, unless a later change
        // is already moving it out.
        if (incoming && incoming == m_contentView)
            incoming->setGraphicsEffect(nullptr);
        Q_EMIT transitionFinished();
    };

    // Counted before both paths, so finished's decrement always balances it.
    ++m_runningAnimations;
    // Zero or negative duration: each end value is written directly and finished runs
    // synchronously, so transitionFinished fires before this method returns.
    if (m_animationDuration.count() <= 0) {
        for (int index = 0; index < animations->animationCount(); ++index) {
            auto* animation = qobject_cast<QPropertyAnimation*>(animations->animationAt(index));
            if (animation && animation->targetObject())
                animation->targetObject()->setProperty(animation->propertyName(), animation->endValue());
        }
        delete animations;
        finished();
        return;
    }
    const QEasingCurve easing = defaultTimingFunction();
    // Every animation gets the same duration and ease, 500 ms by default.
    for (int index = 0; index < animations->animationCount(); ++index) {
        if (auto* animation = qobject_cast<QVariantAnimation*>(animations->animationAt(index))) {
            animation->setDuration(static_cast<int>(m_animationDuration.count()));
            animation->setEasingCurve(easing);
        }
    }
    connect(animations, &QAbstractAnimation::finished, this, finished);
    // The group deletes itself after stopping, after finished has run.
    animations->start(QAbstractAnimation::DeleteWhenStopped);
}

void TransitioningViewController::removeWrapper(QWidget* wrapper)
{
    // Contents are hidden and unparented first so deleting the wrapper leaves them alive;
    // deleteLater defers the deletion, since this can run inside the group's finished signal.
    if (!wrapper || wrapper == m_contentView)
        return;
    const auto contents = wrapper->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* content : contents) {
        content->hide();
        content->setParent(nullptr);
    }
    wrapper->hide();
    wrapper->setParent(nullptr);
    wrapper->deleteLater();
}

QSize TransitioningViewController::sizeHint() const
{
    if (m_contentViewController)
        return m_contentViewController->sizeHint();
    return QWidget::sizeHint();
}

QSize TransitioningViewController::minimumSizeHint() const
{
    if (m_contentViewController)
        return m_contentViewController->minimumSizeHint();
    return QWidget::minimumSizeHint();
}

void TransitioningViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only sizes change: positions stay, so wrappers that are mid-slide keep their x.
    const auto wrappers = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* wrapper : wrappers)
        wrapper->resize(event->size());
}

} // namespace AuthUI

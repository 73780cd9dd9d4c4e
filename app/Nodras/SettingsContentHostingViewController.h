#pragma once

#include <QPointer>
#include <QWidget>

class ContentViewController;
class QVBoxLayout;

// The room's sidebar: two slots stacked in equal shares, the sources on top and the
// content (the selected speaker's settings, or a placeholder) below. A slot takes
// its controller in as a child; one that is replaced is taken out again and given
// back to whoever made it (its parent becomes null).
class SettingsContentHostingViewController : public QWidget {
    Q_OBJECT
public:
    explicit SettingsContentHostingViewController(QWidget* parent = nullptr);

    ContentViewController* sourceViewController() const { return m_sourceViewController; }
    void setSourceViewController(ContentViewController* controller);

    ContentViewController* contentViewController() const { return m_contentViewController; }
    void setContentViewController(ContentViewController* controller);

    QVBoxLayout* stackView() const { return m_stackView; }

private:
    void replace(QPointer<ContentViewController>& slot, ContentViewController* controller, bool atTop);

    QVBoxLayout* m_stackView;
    QPointer<ContentViewController> m_sourceViewController;
    QPointer<ContentViewController> m_contentViewController;
};

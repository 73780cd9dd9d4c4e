#pragma once

#include "ContentViewController.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

// Shows one content view controller filling its area; assigning another replaces it.
// The host shares the content it shows and gives it back (unparented) when it is
// replaced or when the host goes away.
class ContentHostingViewController : public QWidget {
    Q_OBJECT
public:
    explicit ContentHostingViewController(QWidget* parent = nullptr);
    ~ContentHostingViewController() override;

    const std::shared_ptr<ContentViewController>& contentViewController() const { return m_content; }
    // The same controller again changes nothing.
    void setContentViewController(std::shared_ptr<ContentViewController> content);

private:
    QVBoxLayout* m_layout;
    std::shared_ptr<ContentViewController> m_content;
};

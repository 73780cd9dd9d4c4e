#pragma once

#include "ContentViewController.h"

class QLabel;

// Placeholder content: one centred label, whose text its user sets.
class EmptyContentViewController : public ContentViewController {
    Q_OBJECT
public:
    explicit EmptyContentViewController(QWidget* parent = nullptr);

    QLabel* placeholderLabel() const { return m_placeholderLabel; }

private:
    QLabel* m_placeholderLabel;
};

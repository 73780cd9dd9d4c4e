#pragma once

#include <QWidget>

class QVBoxLayout;

// The stack of the sources pane's rows: one under the other from the top left, with
// no gaps; space left over stays below the last row.
class SourceStackView : public QWidget {
    Q_OBJECT
public:
    explicit SourceStackView(QWidget* parent = nullptr);

    QVBoxLayout* stackLayout() const { return m_layout; }

private:
    QVBoxLayout* m_layout;
};

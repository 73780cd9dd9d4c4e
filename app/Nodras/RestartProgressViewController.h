#pragma once

#include <QWidget>

class QProgressBar;

// A busy indicator for a speaker that is restarting: it animates while the view is
// shown and stands still while it is hidden. Main thread only.
class RestartProgressViewController : public QWidget {
    Q_OBJECT
public:
    explicit RestartProgressViewController(QWidget* parent = nullptr);

    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    bool isAnimating() const { return m_isAnimating; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setAnimating(bool animating);

    QProgressBar* m_progressIndicator;
    bool m_isAnimating = false;
};

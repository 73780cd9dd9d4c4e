#pragma once

#include <QIcon>
#include <QWidget>

// A pane of the preferences window: a view whose window title names the pane and
// whose toolbar image marks its button. The pane's class name identifies its button.
class PreferencePaneViewController : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual QIcon toolbarImage() const = 0;
};

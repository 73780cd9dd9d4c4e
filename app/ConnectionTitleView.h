#pragma once

#include "ContentViewController.h"
#include "Core/Subscription.h"
#include "SymbolImages.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

// The connection indicator in an account window's toolbar: "Online" or "Offline" with
// a status light for the chosen content when that content reports its connection
// state (SourceTitlePublishing); an empty label and no light for content that does not.
class ConnectionTitleView : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionTitleView(QWidget* parent = nullptr);

    QLabel* connectionLabel() const { return m_connectionLabel; }
    QLabel* indicatorView() const { return m_indicatorView; }
    // Which light the indicator shows.
    SymbolImages::Status indicatorStatus() const { return m_indicatorStatus; }

    const std::shared_ptr<ContentViewController>& selectedItem() const { return m_selectedItem; }
    void setSelectedItem(std::shared_ptr<ContentViewController> item);

private:
    void showStatus(SymbolImages::Status status);

    QLabel* m_connectionLabel;
    QLabel* m_indicatorView;
    SymbolImages::Status m_indicatorStatus = SymbolImages::Status::available;
    Core::Subscription m_isConnectedSubscription;
    std::shared_ptr<ContentViewController> m_selectedItem;
};

#pragma once

// The frame an edition puts around the chat screen's page (MessengerPresentation::navigation). The chat
// screen keeps it and updates it on every refresh; the frame keeps its own gesture state across updates.

#include <QWidget>

#include <functional>

namespace tavik {

class PageFrame : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // isRoot: the chat screen shows its root view (the chat list); onBack returns to it.
    virtual void update(bool isRoot, std::function<void()> onBack) = 0;
    virtual QWidget* page() const = 0;
};

}  // namespace tavik

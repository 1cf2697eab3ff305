#pragma once

// The frame around the main screen's page. Off the root view (inside a conversation or a sub-page):
// - system back (Esc, Alt+Left, the mouse back button) does not leave the page but calls onBack;
// - a swipe from the left edge calls onBack once: pressed less than 32 px from the frame's left edge,
//   released more than 80 px further right with less than 60 px of vertical travel.
// On the root view system back leaves the page as usual and swipes do nothing. Only the latest press
// counts; a press elsewhere or a cancelled touch forgets a started swipe. update() keeps a started swipe.

#include <QPointF>

#include <functional>
#include <optional>

#include "tavik_messenger/presentation/page_frame.h"
#include "tavik_messenger/ui/back_interceptor.h"

namespace tavik::velmo {

class VelmoNavigation : public PageFrame, public ui::BackInterceptor {
    Q_OBJECT
public:
    static constexpr double kEdge = 32;
    static constexpr double kMinTravel = 80;
    static constexpr double kMaxVertical = 60;

    VelmoNavigation(QWidget* page, bool isRoot, std::function<void()> onBack, QWidget* parent = nullptr);
    ~VelmoNavigation() override;

    void update(bool isRoot, std::function<void()> onBack) override;
    QWidget* page() const override { return page_; }
    bool isRoot() const { return isRoot_; }

    bool allowBack() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pressed(QPointF local);
    void released(QPointF local);

    QWidget* page_;
    bool isRoot_;
    std::function<void()> onBack_;
    std::optional<QPointF> swipeStart_;
};

}  // namespace tavik::velmo

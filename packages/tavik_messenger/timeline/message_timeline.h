#pragma once

// The paged history of the open conversation: a scroll view built around a center entry (older entries above
// it, newer below), which creates entry views through the item builder only near the viewport, keeps their
// measured heights and estimates the others, and keeps the reading position as (entry, offset) across every
// relayout and prepend. It fetches its pages itself, follows the end while asked to, reports how far the user
// has read, offers the jump button and, for channels, the pull to the next unread channel.
//
// Object names: "messageTimeline", "timeline.loading", "timeline.error" (the retry button),
// "timeline.olderProgress", "timeline.empty", "jump-to-latest", "timeline-unread-count", "timeline.pull",
// "timeline.pullText", "timeline.next"; entries are "timeline.item" (timeline_item.h).

#include <qcoro/qcorotask.h>
#include <QAbstractScrollArea>
#include <QDate>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavik_messenger/timeline/history_page.h"
#include "tavik_messenger/timeline/timeline_entries.h"
#include "tavik_messenger/timeline/timeline_geometry.h"
#include "tavik_messenger/timeline/timeline_params.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTouchEvent;

namespace tavik {

class TimelineItem;

class MessageTimeline : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Starts the first load at once.
    explicit MessageTimeline(TimelineParams params, QWidget* parent = nullptr);
    ~MessageTimeline() override;

    // A rebuild of the chat screen with new values.
    void update(TimelineParams params);

    // ---- read by the chat screen's tests and the benchmark ----
    // The built view of the entry with this identity (client message id, else id), or null.
    TimelineItem* itemFor(const std::string& identity) const;
    // Highest sequence of an entry overlapping the viewport by more than 1 px, or none.
    std::optional<std::int64_t> visibleThrough();
    // Offset of the viewport's top in the list (0: top of the center entry) and the room below it.
    std::int64_t offset() const { return offset_; }
    std::int64_t remainingBelow() const;
    bool following() const { return following_; }
    bool loading() const { return loading_ || loadingOlder_ || loadingNewer_ || jumping_; }
    std::size_t builtItems() const { return items_.size(); }
    std::size_t entryCount() const { return entries_.size(); }
    // Scrolls by `delta` pixels as a turn of the wheel would (negative: toward older messages).
    void scrollByUser(int delta);

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // ---- loads: each holds the view only through its guard ----
    static QCoro::Task<HistoryPage> page(QPointer<MessageTimeline> view, std::string query, int size);
    static QCoro::Task<void> load(QPointer<MessageTimeline> view);
    static QCoro::Task<void> older(QPointer<MessageTimeline> view);
    static QCoro::Task<void> fresh(QPointer<MessageTimeline> view);
    static QCoro::Task<void> latestPage(QPointer<MessageTimeline> view);
    static QCoro::Task<void> jumpDown(QPointer<MessageTimeline> view);
    void startJump();
    // Runs `step` on a later turn of the event loop, after the layout of this one, while the view exists.
    void afterFrame(std::function<void()> step);
    // Calls a callback of the chat screen; a failure there is dropped.
    static void notify(const std::function<void()>& callback);
    void startLoad();
    void startOlder();
    void startFresh();
    void startLatest();
    void retry();
    void failed();

    // ---- list and layout ----
    // The entry's revision with the owner's word on how a pending one fares.
    timeline_entries::Revision revisionOf(const timeline_entries::Entry& entry) const;
    void rebuild();
    void compose();
    void relayout();
    void scheduleLayout();
    bool placeItems(std::int64_t from, std::int64_t to);
    // Builds at most `budget` views near the screen; returns whether some are still to build.
    bool buildAhead(int budget);
    void scheduleAhead();
    void dropItem(const std::string& identity);
    std::int64_t anchoredOffset() const;
    TimelineItem* buildItem(std::size_t index);
    void refreshHeader(std::size_t index, TimelineItem* item);
    std::optional<QDate> dayOf(std::size_t index);
    int measure(std::size_t index, TimelineItem* item);
    int estimate() const;
    void syncScrollBar();
    void setAnchorFromOffset();
    std::int64_t minExtent() const;
    std::int64_t maxExtent() const { return maxExtentAt(viewport()->height()); }
    std::int64_t maxExtentAt(int viewportHeight) const;
    int trailerHeight() const;
    void jumpTo(std::int64_t offset);
    void jumpToEnd();
    void placeOverlays();
    void retranslate();

    // ---- scrolling ----
    void userScrolled(std::int64_t delta);
    void metricsChanged();
    void revealOutgoing();
    void stopFollowing();
    void reportVisible();
    void updateLatestVisibility();
    void loadNearEnd();
    void jumpToLatest();
    bool atEnd() const;
    bool canAdvance() const;
    void resetPull();
    bool touchEvent(QTouchEvent* event);
    void refreshPull();
    void refreshJump();
    std::int64_t contentBefore() const { return std::max<std::int64_t>(0, offset_ - minExtent()); }

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    // By entry identity, looked up with views without a copy.
    template <class T>
    using KeyMap = std::unordered_map<std::string, T, KeyHash, std::equal_to<>>;

    TimelineParams params_;

    // State of the loads.
    std::vector<boost::json::object> loaded_;
    std::optional<std::int64_t> centerSequence_;
    bool hasOlder_ = true, hasNewer_ = false;
    bool loading_ = true, loadingOlder_ = false, loadingNewer_ = false, jumping_ = false;
    bool latestQueued_ = false;
    bool freshQueued_ = false;  // an arrival while a newer page was on its way
    std::optional<std::string> errorKey_;
    timeline_entries::LiveArrivals live_;
    std::optional<std::string> revealTarget_;

    // Scrolling and reading.
    bool following_ = false;
    bool revealScheduled_ = false, reportScheduled_ = false, latestCheckScheduled_ = false;
    bool layoutScheduled_ = false;
    bool aheadScheduled_ = false;
    bool movingUp_ = false;  // the last scroll went toward older entries
    std::int64_t reportedThrough_ = 0;
    bool showLatest_ = false;
    bool scrolledBack_ = false;
    std::optional<int> pullPointer_;
    std::optional<QPointF> pullStart_;
    bool pullReady_ = false;

    // What is shown: the entries, their geometry and the views built near the viewport.
    std::vector<timeline_entries::Entry> entries_;
    std::vector<std::string_view> identities_;  // into the entries' messages
    KeyMap<std::size_t> indexOf_;                // of the built entries and the anchor only
    TimelineGeometry geometry_;
    KeyMap<int> measured_;
    KeyMap<std::optional<QDate>> days_;
    std::int64_t measuredSum_ = 0;
    KeyMap<TimelineItem*> items_;
    // The revision each built view was made from, to rebuild it when the entry changes (pending -> stored).
    KeyMap<timeline_entries::Revision> builtFrom_;
    std::int64_t offset_ = 0;
    // The reading position: the entry at the viewport's top and the distance from the top of its view.
    std::optional<std::string> anchorIdentity_;
    std::int64_t anchorOffset_ = 0;
    bool settingScrollBar_ = false;
    int lastViewportHeight_ = -1;
    std::int64_t lastExtent_ = -1;

    QProgressBar* loadingIndicator_;
    QPushButton* errorButton_;
    QProgressBar* olderProgress_;
    QLabel* emptyLabel_;
    QToolButton* jumpButton_;
    QLabel* unreadBadge_;
    QWidget* pullPanel_;
    QLabel* pullText_;
    QPushButton* nextButton_;
};

}  // namespace tavik

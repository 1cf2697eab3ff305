/*
 * Shows a chat's history as a scrolling list that holds widgets just for the entries near the
 * viewport, while pages of messages arrive through coroutines. A load replaces or extends loaded_,
 * rebuild() composes that with live and pending messages into entries_, and relayout() builds,
 * measures and places the views. Positions count from a center entry, with older entries at
 * negative offsets, and the reading position is also held as an anchor entry plus a distance,
 * which survives changes of height. The loading flags and jumping_ keep the loads apart, and
 * requests that come too early are queued in flags. A coroutine holds the view by QPointer and has
 * to test it after each wait before it touches a member.
 */
#include "tavik_messenger/timeline/message_timeline.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <set>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/timeline_item.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/floating_button.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/theme_colors.h"

namespace tavik {

namespace bj = boost::json;
namespace spacing = ui::spacing;
using history_page::kBeforeSize;
using history_page::kPageSize;
using history_page::sequence;

namespace {

// Distances of the scrolling rules, in logical pixels.
constexpr int kOlderWithin = 160;
// Fewer than 300 px left below the viewport makes loadNearEnd() ask for the next page, so it can
// be in before the user reaches the end.
constexpr int kNewerWithin = 300;
// The jump button shows from 201 px below the viewport on; at exactly 200 it stays away unless
// newer pages are still missing.
constexpr int kLatestButtonBeyond = 200;
// Slack for counting as being at the end when a pull starts or is released: 23 px left still
// counts, 24 does not.
constexpr int kAtEndWithin = 24;
// The finger has to travel up by more than this, and more than twice as far as sideways, before a
// release moves on.
constexpr int kPullDistance = 90;
constexpr int kItemInset = spacing::kM;
// Stands for an entry's height until the first one is measured; from then on estimate() uses the
// average of the known heights.
constexpr int kEstimatedHeight = 72;
// Views built ahead of the screen per turn of the event loop.
constexpr int kAheadPerTurn = 2;
constexpr int kJumpButtonSize = ui::kFloatingButtonSize;
// The band under the list that holds the jump button while it shows: the button never covers an entry (an
// outgoing bubble's status sits at the bottom right, where the button stands).
constexpr int kJumpBand = kJumpButtonSize + 2 * spacing::kS;

// Thrown into a load whose view is gone before its next fetch: the load ends without touching anything.
struct ViewGone {};

// The calendar day of a message in the reader's time zone: 23:30 UTC falls on the next day for a
// reader at UTC+1. The form with milliseconds is tried first, then the one without. A missing or
// unreadable time gives no day, which leaves the entry without a date chip.
std::optional<QDate> parseDay(const bj::object& message) {
    const std::string text = json::stringOf(message, "created_at");
    if (text.empty()) return std::nullopt;
    const QString value = QString::fromStdString(text);
    QDateTime when = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(value, Qt::ISODate);
    if (!when.isValid()) return std::nullopt;
    return when.toLocalTime().date();
}

// A list that is not set reads as an empty one. The fallback is static because a reference is
// returned and has to outlive the call.
const std::vector<FrozenJson>& listOf(const TimelineParams::MessageList& list) {
    static const std::vector<FrozenJson> empty;
    return list ? *list : empty;
}

std::string beforeQuery(std::int64_t sequence) {
    return "before=" + std::to_string(sequence);
}
std::string afterQuery(std::int64_t sequence) {
    return "after=" + std::to_string(sequence);
}

}  // namespace

// The order matters: retranslate() writes to the overlay widgets and startLoad() runs load() at
// once up to its first wait, including a rebuild() that shows, hides and places them. A new
// overlay therefore has to be created before these two calls.
MessageTimeline::MessageTimeline(TimelineParams params, QWidget* parent)
    : QAbstractScrollArea(parent), params_(std::move(params)) {
    setObjectName("messageTimeline");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->setObjectName("timeline.viewport");
    // The jump button's band under the list has the list's own background: the list just ends above it.
    setBackgroundRole(viewport()->backgroundRole());
    setAutoFillBackground(true);
    revealTarget_ = params_.revealClientId;
    // Starts at the mark that is already known, so that reportVisible() calls onReadThrough just
    // for messages beyond it.
    reportedThrough_ = params_.readThrough;

    loadingIndicator_ = ui::makeBusyBar(viewport());
    loadingIndicator_->setObjectName("timeline.loading");
    loadingIndicator_->setFixedWidth(120);

    // A child of the scroll area, not of the viewport: it stands in the margin above the viewport
    // that placeOverlays() opens for it. The jump button and its badge do the same in the margin
    // below.
    errorButton_ = ui::makeButton(ui::ButtonVariant::Text, {}, this);
    errorButton_->setObjectName("timeline.error");
    errorButton_->hide();
    connect(errorButton_, &QPushButton::clicked, this, &MessageTimeline::retry);

    olderProgress_ = ui::makeBusyBar(this);
    olderProgress_->setObjectName("timeline.olderProgress");
    olderProgress_->hide();

    emptyLabel_ = ui::plainLabel({}, ui::TextStyle::BodyMedium, viewport(), "muted");
    emptyLabel_->setObjectName("timeline.empty");
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->hide();

    jumpButton_ = ui::makeFloatingButton("arrow_downward", {}, this);
    jumpButton_->setObjectName("jump-to-latest");
    jumpButton_->hide();
    connect(jumpButton_, &QToolButton::clicked, this, &MessageTimeline::startJump);

    unreadBadge_ = new QLabel(this);
    unreadBadge_->setObjectName("timeline-unread-count");
    unreadBadge_->setTextFormat(Qt::PlainText);
    unreadBadge_->setAlignment(Qt::AlignCenter);
    ui::applyTextStyle(unreadBadge_, ui::TextStyle::LabelSmall);
    unreadBadge_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 9px; "
                                               "padding: 1px 6px; min-height: 16px; }")
                                    .arg(QColor(ui::kLightScheme3056D3.primary).name(),
                                         QColor(ui::kLightScheme3056D3.onPrimary).name()));
    unreadBadge_->hide();

    pullPanel_ = new QWidget(viewport());
    pullPanel_->setObjectName("timeline.pull");
    auto* pull = new QVBoxLayout(pullPanel_);
    pull->setContentsMargins(spacing::kL, spacing::kXl, spacing::kL, spacing::kXl);
    pull->setSpacing(spacing::kS);
    pullText_ = ui::plainLabel({}, ui::TextStyle::BodyMedium, pullPanel_, "muted");
    pullText_->setObjectName("timeline.pullText");
    pullText_->setAlignment(Qt::AlignCenter);
    pullText_->setFixedHeight(48);
    pull->addWidget(pullText_);
    nextButton_ = ui::makeButton(ui::ButtonVariant::Outlined, {}, pullPanel_);
    nextButton_->setObjectName("timeline.next");
    nextButton_->setIcon(ui::icon("arrow_upward"));
    // Posted instead of called, so that the callback runs after the button's signal has returned
    // and may then tear this view down. canAdvance() is asked at the click, as the state may have
    // changed since the button was last enabled.
    connect(nextButton_, &QPushButton::clicked, this, [this] {
        if (canAdvance()) afterFrame([this] { notify(params_.onAdvance); });
    });
    pull->addWidget(nextButton_, 0, Qt::AlignHCenter);
    pullPanel_->hide();

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &MessageTimeline::retranslate);
    retranslate();
    startLoad();
}

MessageTimeline::~MessageTimeline() = default;

// ---------------------------------------------------------------------------------------------------------
// Callbacks and frames

void MessageTimeline::notify(const std::function<void()>& callback) {
    // Callbacks are optional. One that runs may delete this view, so code that goes on after
    // notify() needs a QPointer to test, as fresh() does.
    if (!callback) return;
    try {
        callback();
    } catch (const std::exception&) {
        // The chat screen's own failure: nothing of the timeline depends on it.
    }
}

// Runs the step on a later turn of the event loop, in the order posted. The call is bound to this
// object, and Qt drops it when the object is destroyed, which is why steps may capture this
// without a guard.
void MessageTimeline::afterFrame(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------------------
// Loads

QCoro::Task<HistoryPage> MessageTimeline::page(QPointer<MessageTimeline> view, std::string query, int size) {
    // Tested before the first member is read, because load() and jumpDown() ask for a second page
    // without testing the view themselves after the first.
    if (!view) throw ViewGone{};
    // All that the request needs is copied here, before the first wait: the view may be destroyed,
    // or update() may replace params_, while the answer is on its way.
    const std::shared_ptr<MessageTransport> transport = view->params_.transport;
    auto onPage = view->params_.onPage;
    const std::string chatId = view->params_.chatId;
    const std::string peerId = view->params_.peerId;
    // A page of large messages may be longer than the transport takes: asked again with fewer, down to one.
    std::optional<HistoryPage> answered;
    // Halves the size after each answer that was too large: from 20 it goes 10, 5, 2, 1. At 1 the
    // loop is left without an answer, before the division could make the size 0. Other errors of
    // the fetch pass straight to the caller.
    for (int asked = size; !answered; asked /= 2) {
        auto fetching = history_page::fetch(transport, history_page::path(chatId, peerId, query, asked));
        try {
            answered = co_await std::move(fetching);
        } catch (const AnswerTooLarge&) {
            if (asked == 1) break;
        }
        if (!view) throw ViewGone{};
    }
    // A late answer reaches nothing: not the screen, not the account state through the screen's handler.
    if (!view) throw ViewGone{};
    if (!answered) {
        // One message alone is too long: the account's own record of it stands in (refused, or without its
        // content), so the pages beyond it still load. Without one, the page fails.
        std::optional<bj::object> held = history_page::heldNeighbour(listOf(view->params_.messages), query);
        if (!held) throw AnswerTooLarge();
        HistoryPage standIn;
        standIn.messages.push_back(std::move(*held));
        standIn.hasMore = true;
        co_return standIn;
    }
    HistoryPage answer = std::move(*answered);
    // The page is returned once the handler's task has finished. The view may go during that wait
    // too, so a caller has to test it even though page() returned normally.
    if (onPage) {
        auto handing = onPage(answer.messages);
        co_await std::move(handing);
    }
    co_return answer;
}

// The coroutine starts right here and runs to its first wait. Dropping the returned task does not
// cancel it; QCoro resumes it when the answer is in. The same holds for the other start functions
// below.
void MessageTimeline::startLoad() {
    load(this);
}
void MessageTimeline::startOlder() {
    older(this);
}
void MessageTimeline::startFresh() {
    fresh(this);
}
void MessageTimeline::startLatest() {
    latestPage(this);
}
void MessageTimeline::startJump() {
    jumpDown(this);
}

// Opens the conversation in one of three ways: around an anchor message, at the first unread
// message, or at its end. It takes no account of a load already running, so it is for the first
// load and for a retry with nothing loaded.
QCoro::Task<void> MessageTimeline::load(QPointer<MessageTimeline> view) {
    view->loading_ = true;
    view->errorKey_.reset();
    view->rebuild();
    // Taken before the waits, so that both pages and the choice of center rest on the same values
    // even if update() changes params_ meanwhile.
    const std::optional<std::int64_t> anchor = view->params_.anchorSequence;
    const bool hasUnread = view->params_.hasUnread;
    const std::int64_t readThrough = view->params_.readThrough;
    try {
        if (anchor) {
            // The two queries meet without a gap or an overlap: for anchor 50 they are before=50
            // and after=49, so the anchor itself belongs to the second page.
            auto first = page(view, beforeQuery(*anchor), kBeforeSize);
            const HistoryPage before = co_await std::move(first);
            auto second = page(view, afterQuery(*anchor - 1), kPageSize);
            const HistoryPage after = co_await std::move(second);
            if (!view) co_return;
            MessageTimeline* self = view.data();
            self->loaded_ = before.messages;
            self->loaded_.insert(self->loaded_.end(), after.messages.begin(), after.messages.end());
            self->centerSequence_.reset();
            // The center is the first message from the anchor on. If there is none, the last
            // earlier message takes its place, so the view still opens near the anchor.
            if (!after.messages.empty()) {
                self->centerSequence_ = sequence(after.messages.front());
            } else if (!self->loaded_.empty()) {
                self->centerSequence_ = sequence(self->loaded_.back());
            }
            // If the anchor itself is not among the messages, its neighbours are shown all the
            // same, with the error above them.
            const bool found = std::any_of(self->loaded_.begin(), self->loaded_.end(),
                                           [&](const bj::object& m) { return sequence(m) == anchor; });
            if (!found) self->errorKey_ = "tools_message_unavailable";
            self->hasOlder_ = before.hasMore;
            self->hasNewer_ = after.hasMore;
        } else {
            // With a read mark of 80 the first query is before=81, the messages already read, and
            // the second after=80, the unread ones. With nothing unread the empty query asks for
            // the latest page.
            auto first = hasUnread ? page(view, beforeQuery(readThrough + 1), kBeforeSize)
                                   : page(view, "", kBeforeSize);
            const HistoryPage opening = co_await std::move(first);
            std::vector<bj::object> list = opening.messages;
            std::optional<std::int64_t> center;
            bool newer = false;
            if (hasUnread) {
                auto second = page(view, afterQuery(readThrough), kPageSize);
                const HistoryPage unread = co_await std::move(second);
                if (!unread.messages.empty()) {
                    center = sequence(unread.messages.front());
                    list.insert(list.end(), unread.messages.begin(), unread.messages.end());
                }
                // An empty page that claims there is more is not believed: there would be no new
                // sequence number to ask from, and the same query would repeat.
                newer = unread.hasMore && !unread.messages.empty();
            }
            if (!view) co_return;
            MessageTimeline* self = view.data();
            self->loaded_ = std::move(list);
            self->hasOlder_ = opening.hasMore;
            self->hasNewer_ = newer;
            // Without an unread message the first loaded one becomes the center. The whole page
            // then lies at positive offsets, and following takes the view down to its end.
            self->centerSequence_ =
                center ? center : (self->loaded_.empty() ? std::nullopt : sequence(self->loaded_.front()));
            // Nothing unread: the conversation opens at its end, and stays there while its heights settle.
            if (!center) self->following_ = true;
        }
    } catch (...) {
        // A view that went away also ends up here, through ViewGone, and then nothing may be
        // touched.
        if (!view) co_return;
        // The local messages stand in, with the error that offers a retry.
        const auto window = history_page::localWindow(listOf(view->params_.messages), hasUnread, readThrough);
        view->loaded_ = window.loaded;
        view->centerSequence_ = window.center;
        view->hasNewer_ = window.hasNewer;
        // Cleared before rebuild(), since compose() leaves the list empty while it is set and the
        // local messages would not show.
        view->loading_ = false;
        view->errorKey_ = "s205";
        view->rebuild();
        co_return;
    }
    MessageTimeline* self = view.data();
    self->loading_ = false;
    self->rebuild();
    if (self->following_) self->revealOutgoing();
    // Comes last because the callback may delete the view; nothing after it may use self.
    notify(self->params_.onChanged);
}

// Puts the page before the first loaded message in front of the list. A call while another load
// runs is dropped, not queued: the next scroll near the top asks again.
QCoro::Task<void> MessageTimeline::older(QPointer<MessageTimeline> view) {
    if (view->loading_ || view->loadingOlder_ || view->jumping_ || !view->hasOlder_ ||
        view->loaded_.empty()) {
        co_return;
    }
    // Pages are asked for by sequence number; when the first message has none, there is nothing to
    // ask before.
    const auto first = sequence(view->loaded_.front());
    if (!first) co_return;
    view->loadingOlder_ = true;
    // The list itself is unchanged until the page is in: only the progress bar and the jump button follow.
    view->placeOverlays();
    view->refreshJump();
    try {
        auto fetching = page(view, beforeQuery(*first), kPageSize);
        const HistoryPage older = co_await std::move(fetching);
        if (!view) co_return;
        MessageTimeline* self = view.data();
        // The new page becomes the head and the old messages move in behind it. The center is
        // found again by its sequence number, so with 20 messages added an entry at index 3 moves
        // to 23 but keeps its offset; just the range above the center grows.
        std::vector<bj::object> list = older.messages;
        list.reserve(list.size() + self->loaded_.size());
        std::move(self->loaded_.begin(), self->loaded_.end(), std::back_inserter(list));
        self->loaded_ = std::move(list);
        self->hasOlder_ = older.hasMore;
        self->errorKey_.reset();
    } catch (...) {
        if (!view) co_return;
        view->errorKey_ = "s205";
    }
    // The reading position is kept as (entry, offset), so what is on screen stays where it was.
    view->loadingOlder_ = false;
    view->rebuild();
}

// Brings in what came after the last loaded message. While the view follows the end it goes on
// page by page; otherwise one page per call is enough, and loadNearEnd() asks for the next.
QCoro::Task<void> MessageTimeline::fresh(QPointer<MessageTimeline> view) {
    if (view->loadingNewer_ || view->loading_ || view->jumping_) {
        // The page on its way may have been answered before this arrival: ask again once it is in.
        if (view->loadingNewer_) view->freshQueued_ = true;
        co_return;
    }
    view->loadingNewer_ = true;
    // Cleared before the request goes out, so that an arrival during the wait can set it again and
    // is not lost.
    view->freshQueued_ = false;
    // At the end of what there is, the view follows the arrivals, page after page: a page of large
    // messages may bring only one of them.
    if (!view->hasNewer_ && view->remainingBelow() < 1) view->following_ = true;
    try {
        for (;;) {
            std::optional<std::int64_t> last;
            // Searched from the back because a message may lack a sequence number. If no message
            // has one, the read mark is the starting point.
            for (auto it = view->loaded_.rbegin(); it != view->loaded_.rend() && !last; ++it) last = sequence(*it);
            auto fetching = page(view, afterQuery(last.value_or(view->params_.readThrough)), kPageSize);
            const HistoryPage newer = co_await std::move(fetching);
            if (!view) co_return;
            MessageTimeline* self = view.data();
            const std::size_t before = self->loaded_.size();
            timeline_entries::appendNew(self->loaded_, newer.messages);
            self->hasNewer_ = newer.hasMore && !newer.messages.empty();
            // A list that was empty until now has no center yet; its first message becomes one.
            if (!self->centerSequence_ && !self->loaded_.empty())
                self->centerSequence_ = sequence(self->loaded_.front());
            self->errorKey_.reset();
            self->rebuild();
            notify(self->params_.onChanged);
            if (!view) co_return;
            // A page that brings nothing new ends it, whatever it says of more.
            if (!view->hasNewer_ || !view->following_ || view->loaded_.size() == before) break;
        }
        // Once all pages are in, the view is sent to the end, provided the user did not scroll
        // away during the waits.
        if (view->following_ && !view->hasNewer_) view->revealOutgoing();
    } catch (...) {
        if (!view) co_return;
        view->errorKey_ = "s205";
        view->rebuild();
    }
    if (!view) co_return;
    // Released before the queued requests start, since both start functions turn back while it is
    // set. The latest page goes first: it replaces the whole list, and freshQueued_ stays set and
    // is honoured when that load ends.
    view->loadingNewer_ = false;
    view->refreshJump();
    if (view->latestQueued_) {
        view->startLatest();
    } else if (view->freshQueued_) {
        view->startFresh();
    }
}

// Replaces the list with the latest page. The request is noted first, so a call that comes while
// another load runs is not lost; fresh() and latestPage() look at the flag when they end.
QCoro::Task<void> MessageTimeline::latestPage(QPointer<MessageTimeline> view) {
    view->latestQueued_ = true;
    if (view->loadingNewer_ || view->loading_ || view->jumping_) co_return;
    view->latestQueued_ = false;
    view->loadingNewer_ = true;
    try {
        auto fetching = page(view, "", kPageSize);
        const HistoryPage latest = co_await std::move(fetching);
        if (!view) co_return;
        MessageTimeline* self = view.data();
        // The old messages are dropped rather than kept: pages between them and the latest one may
        // be missing, and the list must not show such a gap as continuous. older() can fetch them
        // again from here.
        self->loaded_ = latest.messages;
        self->errorKey_.reset();
        self->hasOlder_ = latest.hasMore;
        self->hasNewer_ = false;
        // Center, anchor and offset are renewed together. The old anchor may not be in this page,
        // and an offset counted from the old center means nothing for the new one.
        // revealOutgoing() then leads to the end.
        self->centerSequence_ = latest.messages.empty() ? std::nullopt : sequence(latest.messages.front());
        self->anchorIdentity_.reset();
        self->offset_ = 0;
        self->rebuild();
        self->revealOutgoing();
        notify(self->params_.onChanged);
    } catch (...) {
        if (!view) co_return;
        view->errorKey_ = "s205";
        view->rebuild();
    }
    if (!view) co_return;
    view->loadingNewer_ = false;
    view->refreshJump();
    if (view->latestQueued_) {
        view->startLatest();
    } else if (view->freshQueued_) {
        view->startFresh();
    }
}

// The jump button leads either to the end or, for a reader above the read mark with unread
// messages waiting, to the first unread message. That second case loads a new window around the
// mark.
QCoro::Task<void> MessageTimeline::jumpDown(QPointer<MessageTimeline> view) {
    if (view->loading_ || view->loadingNewer_ || view->loadingOlder_ || view->jumping_) co_return;
    const std::int64_t cursor = view->params_.unreadCursor;
    // Nothing is unread, or the user has not looked back and has already been shown everything up
    // to the mark: straight to the end.
    if (view->params_.unreadCount == 0 || (!view->scrolledBack_ && view->reportedThrough_ >= cursor)) {
        view->jumpToLatest();
        co_return;
    }
    // With the mark at 100, a screen that reaches message 104 goes on to the end, while one that
    // stops at 60 goes to the first message after 100. A screen without any numbered message
    // counts as being at the mark.
    if (view->visibleThrough().value_or(cursor) >= cursor) {
        view->jumpToLatest();
        co_return;
    }
    // The user looks at messages before the read mark: open again at the first unread one.
    view->resetPull();
    view->stopFollowing();
    // Until this is cleared the other loads of pages hold back and reportVisible() stays silent,
    // so entries that pass by during the jump are not reported as read.
    view->jumping_ = true;
    view->rebuild();
    try {
        auto fetchingUnread = page(view, afterQuery(cursor), kPageSize);
        const HistoryPage unread = co_await std::move(fetchingUnread);
        if (!view) co_return;
        // Nothing lies after the mark despite the count, so the end is the target after all.
        // jumping_ has to be cleared first, or latestPage() would just queue itself.
        if (unread.messages.empty()) {
            view->jumping_ = false;
            view->rebuild();
            view->jumpToLatest();
            co_return;
        }
        const std::int64_t first = sequence(unread.messages.front()).value_or(cursor + 1);
        auto fetchingBefore = page(view, beforeQuery(first), kBeforeSize);
        const HistoryPage before = co_await std::move(fetchingBefore);
        if (!view) co_return;
        MessageTimeline* self = view.data();
        self->scrolledBack_ = false;
        self->loaded_ = before.messages;
        self->loaded_.insert(self->loaded_.end(), unread.messages.begin(), unread.messages.end());
        // With the first unread message as center, offset 0 is its top edge; that is what
        // jumpTo(0) below relies on.
        self->centerSequence_ = first;
        self->hasOlder_ = before.hasMore;
        self->hasNewer_ = unread.hasMore;
        self->errorKey_.reset();
        self->anchorIdentity_.reset();
        self->rebuild();
        // Two turns of the event loop: the first moves to the unread message, the second ends the
        // jump once that layout has been made, so that the read report starts from the final
        // position.
        self->afterFrame([self] {
            self->jumpTo(0);
            self->afterFrame([self] {
                self->jumping_ = false;
                self->rebuild();
                self->reportVisible();
                // The callback may delete the view, so the queued request for the latest page is
                // looked at just through the guard.
                const QPointer<MessageTimeline> guard(self);
                notify(self->params_.onChanged);
                if (guard && (guard->latestQueued_ || guard->revealTarget_)) guard->startLatest();
            });
        });
    } catch (...) {
        if (!view) co_return;
        view->jumping_ = false;
        view->errorKey_ = "s205";
        view->rebuild();
    }
}

// Picks the load from what is missing: with nothing loaded the whole opening, with the newest
// messages present the older page, otherwise the newer page, or the latest one when an own message
// still has to be shown.
void MessageTimeline::retry() {
    if (loaded_.empty()) {
        startLoad();
    } else if (!hasNewer_) {
        startOlder();
    } else if (!revealTarget_) {
        startFresh();
    } else {
        startLatest();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Configuration change

void MessageTimeline::update(TimelineParams params) {
    // The new parameters are in place before any comparison, because the functions called below
    // read params_, while previous keeps the old lists alive for collectArrivals().
    TimelineParams previous = std::exchange(params_, std::move(params));
    if (previous.nextKey != params_.nextKey) resetPull();
    if (previous.revealClientId != params_.revealClientId) {
        revealTarget_ = params_.revealClientId;
        // Needed just when newer pages are missing. If the list already reaches the end, compose()
        // finds the message in the entries and reveals it.
        if (revealTarget_ && hasNewer_ && !loadingNewer_ && !errorKey_) startLatest();
    }
    // Own messages the server acknowledged show at their place at once, before a page holds them.
    if (previous.messages != params_.messages) {
        timeline_entries::collectArrivals(live_, listOf(previous.pending), listOf(params_.messages));
    }
    rebuild();
    // With newer pages still missing, a new last message needs no request of its own: the user
    // gets there by scrolling, through loadNearEnd().
    if (!loading_ && !hasNewer_ && previous.lastSequence != params_.lastSequence) startFresh();
}

// ---------------------------------------------------------------------------------------------------------
// The list and its layout

timeline_entries::Revision MessageTimeline::revisionOf(const timeline_entries::Entry& entry) const {
    timeline_entries::Revision revision = timeline_entries::revisionOf(entry);
    // The sending status is part of what a view was built from, so a changed status makes
    // compose() build the view anew.
    if (entry.pending && params_.pendingStatus) revision.status = params_.pendingStatus(*entry.message);
    return revision;
}

// The steps depend on each other: compose() settles entries and estimated heights, relayout()
// places them, and the overlays need the result. The two calls at the top merely post their
// checks, which therefore see the finished layout.
void MessageTimeline::rebuild() {
    reportVisible();
    updateLatestVisibility();
    compose();
    relayout();
    placeOverlays();
    refreshPull();
    refreshJump();
}

void MessageTimeline::compose() {
    if (loading_) {
        entries_.clear();
    } else {
        entries_ = timeline_entries::compose(loaded_, live_, listOf(params_.pending));
    }
    // Views into the messages, and indices only for what needs them: a list of thousands is composed
    // again on every page, so nothing per entry may allocate.
    identities_.clear();
    // Holds just the entries that have a view, plus the anchor. buildItem() and
    // setAnchorFromOffset() add theirs; relayout() looks up each built view here with at(), so an
    // item without an index would throw.
    indexOf_.clear();
    identities_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        identities_.push_back(history_page::identityView(*entries_[i].message));
        const std::string_view identity = identities_.back();
        if (items_.contains(identity) || (anchorIdentity_ && identity == *anchorIdentity_)) {
            indexOf_.emplace(std::string(identity), i);
        }
    }
    // Index 0 serves as center when none is set or its message is no longer in the list.
    std::size_t center = 0;
    if (centerSequence_) {
        // From the end: older pages go in above the center, so it lies near the end of a long list.
        for (std::size_t i = entries_.size(); i > 0; --i) {
            if (sequence(*entries_[i - 1].message) == centerSequence_) {
                center = i - 1;
                break;
            }
        }
    }
    // Known heights are reused and the rest guessed, so a long list gets a plausible scroll range
    // without building its views. measure() corrects each guess when the view is built.
    const int guess = estimate();
    std::vector<int> heights(entries_.size(), guess);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (const auto known = measured_.find(identities_[i]); known != measured_.end())
            heights[i] = known->second;
    }
    geometry_.reset(std::move(heights), center);

    // Views of entries that left the list go; the others follow their entry.
    std::vector<std::string> gone;
    // Identities are collected first and dropped after the loop, since dropItem() erases from the
    // map being walked.
    for (const auto& [identity, item] : items_) {
        const auto at = indexOf_.find(identity);
        if (at == indexOf_.end()) {
            gone.push_back(identity);
            continue;
        }
        const auto& entry = entries_[at->second];
        const timeline_entries::Revision revision = revisionOf(entry);
        // The view inside is exchanged just when the message or its status changed; the item
        // around it stays, with its place in the list.
        if (auto& built = builtFrom_[identity]; built != revision) {
            item->setView(params_.itemBuilder ? params_.itemBuilder(*entry.message, entry.pending) : nullptr);
            if (item->view() != nullptr) item->view()->installEventFilter(this);
            built = revision;
        }
        // Refreshed even for an unchanged entry: a page added above can give it a new predecessor
        // and so take away or add its date chip.
        refreshHeader(at->second, item);
    }
    for (const auto& identity : gone) dropItem(identity);

    // An own message waits to be shown. If the list does not reach the end yet, the latest page is
    // fetched first, on a later turn because that load rebuilds the list itself. The test of
    // errorKey_ keeps a failed load from starting again out of its own rebuild().
    if (revealTarget_ && !loading_) {
        if (hasNewer_) {
            if (!loadingNewer_ && !errorKey_) afterFrame([this] { startLatest(); });
        } else if (std::any_of(entries_.begin(), entries_.end(), [&](const timeline_entries::Entry& e) {
                       return json::textOf(*e.message, "client_message_id") == *revealTarget_;
                   })) {
            revealOutgoing();
        }
    }
}

// The running sum spares a walk over all heights: 60 and 101 give 161 / 2 = 80, rounded down.
int MessageTimeline::estimate() const {
    if (measured_.empty()) return kEstimatedHeight;
    return static_cast<int>(measuredSum_ / static_cast<std::int64_t>(measured_.size()));
}

std::optional<QDate> MessageTimeline::dayOf(std::size_t index) {
    // Parsing and the time-zone conversion are dear; a message's day does not change.
    const std::string_view identity = identities_[index];
    if (const auto known = days_.find(identity); known != days_.end()) return known->second;
    const auto day = parseDay(*entries_[index].message);
    // An outbox entry has no time yet; the same identity gets one once the server has the message.
    if (day) days_.emplace(std::string(identity), day);
    return day;
}

// The date chip stands on the first entry with a day and wherever the day differs from the entry
// before, or that one has none; an entry without a day gets no chip. The unread divider goes above
// the center, provided the chat was opened with unread messages.
void MessageTimeline::refreshHeader(std::size_t index, TimelineItem* item) {
    const auto day = dayOf(index);
    bool chip = false;
    if (day) {
        chip = index == 0;
        if (!chip) {
            const auto previous = dayOf(index - 1);
            chip = !previous || *previous != *day;
        }
    }
    const bool divider =
        params_.hasUnread && centerSequence_ && sequence(*entries_[index].message) == centerSequence_;
    item->setHeader(chip ? day : std::nullopt, divider);
}

// Meant for an entry without a view: it would otherwise replace the one in items_ and leave the
// old widget in the viewport. Item, index and revision are entered together, as compose() and
// relayout() expect to find all three.
TimelineItem* MessageTimeline::buildItem(std::size_t index) {
    const auto& entry = entries_[index];
    QWidget* view = params_.itemBuilder ? params_.itemBuilder(*entry.message, entry.pending) : nullptr;
    auto* item = new TimelineItem(view, viewport());
    item->installEventFilter(this);
    if (view != nullptr) view->installEventFilter(this);
    const std::string identity(identities_[index]);
    indexOf_[identity] = index;
    item->setProperty("identity", QString::fromStdString(identity));
    // visibleThrough() reads the number from here. An entry without one, such as a message still
    // being sent, does not count towards the read mark.
    if (const auto seq = sequence(*entry.message))
        item->setProperty("sequence", QVariant::fromValue<qint64>(*seq));
    items_[identity] = item;
    builtFrom_[identity] = revisionOf(entry);
    refreshHeader(index, item);
    // Style sheets apply on polish: measure the entry as it will be drawn, not as it was made.
    item->ensurePolished();
    // A size before showing spares the size-hint pass that show() makes for an unsized widget; the relayout
    // gives the measured one.
    item->setGeometry(kItemInset, 0, std::max(1, viewport()->width() - 2 * kItemInset), geometry_.height(index));
    item->show();
    return item;
}

// The widget is hidden at once but deleted later, since this can run while one of its own events
// is being handled. The argument must not be the key inside items_ itself: it is used again after
// that element is erased, which is why callers pass copies.
void MessageTimeline::dropItem(const std::string& identity) {
    const auto it = items_.find(identity);
    if (it == items_.end()) return;
    it->second->hide();
    it->second->deleteLater();
    items_.erase(it);
    builtFrom_.erase(identity);
}

// Lays the entry out at the current width and keeps height cache, sum and geometry in step. A
// change from 72 to 90 adds 18 to the sum. At least 1 px is used, so that no entry has an empty
// extent.
int MessageTimeline::measure(std::size_t index, TimelineItem* item) {
    const int width = std::max(1, viewport()->width() - 2 * kItemInset);
    const int height = std::max(1, item->heightAt(width));
    const std::string_view identity = identities_[index];
    if (const auto it = measured_.find(identity); it == measured_.end()) {
        measured_.emplace(std::string(identity), height);
        measuredSum_ += height;
    } else if (it->second != height) {
        measuredSum_ += height - it->second;
        it->second = height;
    }
    geometry_.setHeight(index, height);
    return height;
}

// Turns the anchor back into an offset: an entry at 400 with its view 30 px below the item's top
// and a distance of 12 gives 442. If entries above it grow by 20, the result is 462 and the screen
// shows the same text. Without a usable anchor the plain offset stands.
std::int64_t MessageTimeline::anchoredOffset() const {
    if (!anchorIdentity_) return offset_;
    const auto at = indexOf_.find(*anchorIdentity_);
    if (at == indexOf_.end()) return offset_;
    const auto built = items_.find(*anchorIdentity_);
    const int viewTop = built == items_.end() ? 0 : built->second->viewTop();
    return geometry_.top(at->second) + viewTop + anchorOffset_;
}

// The counterpart of anchoredOffset(), anchoring to the entry at the top edge of the screen. It
// has to follow a change of offset_ before relayout(), which would otherwise return to the old
// anchor. The distance counts from the view and not the header, so a date chip that comes or goes
// does not shift the text; it is negative while the edge crosses the header.
void MessageTimeline::setAnchorFromOffset() {
    if (entries_.empty()) {
        anchorIdentity_.reset();
        return;
    }
    const std::size_t index = geometry_.indexAt(offset_);
    anchorIdentity_ = std::string(identities_[index]);
    indexOf_[*anchorIdentity_] = index;
    const auto built = items_.find(identities_[index]);
    const int viewTop = built == items_.end() ? 0 : built->second->viewTop();
    anchorOffset_ = offset_ - geometry_.top(index) - viewTop;
}

// Builds at most budget views outside the screen and tells whether some within reach are still
// missing. The reach is one screen height each way: at offset 1000 and height 800 it runs from 200
// to 2600.
bool MessageTimeline::buildAhead(int budget) {
    const int height = viewport()->height();
    const std::int64_t aboveFrom = offset_ - height;
    const std::int64_t belowTo = offset_ + 2 * height;
    // Views built ahead follow their entry's height as the ones on screen do.
    for (std::size_t i = geometry_.indexAt(aboveFrom); i < entries_.size() && geometry_.top(i) < belowTo; ++i) {
        if (const auto built = items_.find(identities_[i]); built != items_.end()) measure(i, built->second);
    }
    const std::size_t first = geometry_.indexAt(offset_);
    std::size_t below = first;
    while (below < entries_.size() && geometry_.top(below) < offset_ + height) ++below;
    std::size_t above = first;  // entries before it lie above the screen
    // Nearest first, on the side the user moves to first.
    const auto buildUp = [&] {
        // top(above) is also the lower edge of the entry before it, so the loop goes on as long as
        // that entry reaches into the range.
        while (above > 0 && geometry_.top(above) > aboveFrom) {
            const std::size_t index = --above;
            if (items_.contains(identities_[index])) continue;
            measure(index, buildItem(index));
            return true;
        }
        return false;
    };
    const auto buildDown = [&] {
        for (; below < entries_.size() && geometry_.top(below) < belowTo; ++below) {
            if (items_.contains(identities_[below])) continue;
            measure(below, buildItem(below));
            ++below;
            return true;
        }
        return false;
    };
    for (int built = 0; built < budget;) {
        // When one side has nothing left to build, the rest of the budget goes to the other. false
        // from both means the whole reach is built.
        const bool up = movingUp_ ? buildUp() || buildDown() : buildDown() || buildUp();
        if (!up) return false;
        ++built;
    }
    // Anything left unbuilt within reach?
    for (std::size_t i = above; i > 0 && geometry_.top(i) > aboveFrom; --i) {
        if (!items_.contains(identities_[i - 1])) return true;
    }
    for (std::size_t i = below; i < entries_.size() && geometry_.top(i) < belowTo; ++i) {
        if (!items_.contains(identities_[i])) return true;
    }
    return false;
}

// At most one turn is pending. The relayout() it runs calls buildAhead() again and schedules the
// next turn, until nothing within reach is missing.
void MessageTimeline::scheduleAhead() {
    if (aheadScheduled_) return;
    aheadScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        aheadScheduled_ = false;
        if (!loading_) relayout();
    });
}

// Builds and measures the entries between the two offsets, and reports whether any height differed
// from the one in the geometry. The end is tested against the corrected heights, so when entries
// turn out shorter than guessed, more of them are taken in within the same pass.
bool MessageTimeline::placeItems(std::int64_t from, std::int64_t to) {
    if (entries_.empty()) return false;
    bool changed = false;
    std::size_t index = geometry_.indexAt(from);
    for (; index < entries_.size() && geometry_.top(index) < to; ++index) {
        auto built = items_.find(identities_[index]);
        TimelineItem* item = built == items_.end() ? buildItem(index) : built->second;
        const int before = geometry_.height(index);
        if (measure(index, item) != before) changed = true;
    }
    return changed;
}

// The largest offset, at which the content's end meets the viewport's lower edge: 2000 px of
// entries plus a 150 px panel in a viewport of 800 give 1350. Content shorter than the viewport
// gives 0. The height is an argument so that resizeEvent() can ask about the old size.
std::int64_t MessageTimeline::maxExtentAt(int viewportHeight) const {
    return std::max<std::int64_t>(0, geometry_.newerExtent() + trailerHeight() - viewportHeight);
}

std::int64_t MessageTimeline::minExtent() const {
    return -geometry_.olderExtent();
}

std::int64_t MessageTimeline::remainingBelow() const {
    return std::max<std::int64_t>(0, maxExtent() - offset_);
}

// Asks isHidden() and not isVisible(), which would also be false while the window itself is not
// shown and would drop the panel from the extent.
int MessageTimeline::trailerHeight() const {
    return pullPanel_->isHidden() ? 0 : pullPanel_->sizeHint().height();
}

// Gathers any number of layout requests into one relayout() on a later turn; code that needs the
// result sooner looks at layoutScheduled_ and runs it itself.
void MessageTimeline::scheduleLayout() {
    if (layoutScheduled_) return;
    layoutScheduled_ = true;
    afterFrame([this] {
        layoutScheduled_ = false;
        relayout();
    });
}

// Safe to repeat with nothing changed: the position comes from the anchor and the result is
// written back to it. While loading, or with no entries, the pass removes the views and goes on
// with an empty list.
void MessageTimeline::relayout() {
    const int height = viewport()->height();
    if (loading_ || entries_.empty()) {
        std::vector<std::string> all;
        for (const auto& [identity, item] : items_) all.push_back(identity);
        for (const auto& identity : all) dropItem(identity);
        if (loading_) offset_ = 0;
    }
    // Build and measure what is on screen, keeping the reading position; heights found now may move the
    // entries above it, which the anchor absorbs.
    for (int round = 0; round < 4 && !entries_.empty(); ++round) {
        // Each round can find new heights, which may move other entries onto the screen. The
        // rounds stop once the heights hold, and after four at the latest, so a view whose height
        // keeps changing cannot trap the loop.
        offset_ = anchoredOffset();
        const bool changed = placeItems(offset_, offset_ + height);
        if (!changed) break;
    }
    // A viewport above and below is built ahead, a few views per turn of the event loop: a page taken in at
    // the top would otherwise build all its views in the frame that takes it in.
    if (!entries_.empty()) {
        offset_ = anchoredOffset();
        if (buildAhead(kAheadPerTurn)) scheduleAhead();
    }
    // Clamped after the measuring, because new heights move both ends of the range.
    offset_ = std::clamp(anchoredOffset(), minExtent(), std::max(minExtent(), maxExtent()));

    // Views far from the viewport go (their heights stay known); the last entry stays alive.
    const std::string_view last = identities_.empty() ? std::string_view() : identities_.back();
    std::vector<std::string> far;
    const int width = std::max(1, viewport()->width() - 2 * kItemInset);
    for (const auto& [identity, item] : items_) {
        const std::size_t index = indexOf_.at(identity);
        const std::int64_t top = geometry_.top(index);
        const int h = geometry_.height(index);
        // Kept well beyond what buildAhead() builds, three heights above and three below the
        // screen against one, so that small moves back and forth do not drop and rebuild the same
        // views.
        if (identity != last && (top + h < offset_ - 3 * height || top > offset_ + 4 * height)) {
            far.push_back(identity);
            continue;
        }
        const QRect place(kItemInset, static_cast<int>(top - offset_), width, h);
        if (item->geometry() != place) item->setGeometry(place);
    }
    for (const auto& identity : far) dropItem(identity);
    // Taken again because the clamp may have moved the offset, and the entry at the top edge may
    // now be another one.
    setAnchorFromOffset();

    if (!pullPanel_->isHidden()) {
        const int panelHeight = trailerHeight();
        pullPanel_->setGeometry(0, static_cast<int>(geometry_.newerExtent() - offset_), viewport()->width(),
                                panelHeight);
    }
    syncScrollBar();

    const std::int64_t extent = geometry_.olderExtent() + geometry_.newerExtent() + trailerHeight();
    // Just a changed total height is passed on. metricsChanged() can start loads and reveals that
    // lay out again, and without this test each relayout() would set them off anew.
    if (extent != lastExtent_) {
        lastExtent_ = extent;
        metricsChanged();
    }
}

// The bar counts from 0 while offsets start at minExtent(): with 500 px of older entries, offset
// -200 is value 300. The flag makes scrollContentsBy() ignore these changes, which would otherwise
// pass for scrolling by the user.
void MessageTimeline::syncScrollBar() {
    settingScrollBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    const std::int64_t range = std::max(minExtent(), maxExtent()) - minExtent();
    bar->setRange(0, static_cast<int>(std::min<std::int64_t>(range, INT32_MAX)));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(48);
    bar->setValue(static_cast<int>(offset_ - minExtent()));
    settingScrollBar_ = false;
}

void MessageTimeline::jumpTo(std::int64_t offset) {
    // A move to anywhere above the end gives up following, or the next change of height would pull
    // the view down again.
    if (offset < maxExtent()) stopFollowing();
    offset_ = std::clamp(offset, minExtent(), std::max(minExtent(), maxExtent()));
    setAnchorFromOffset();
    relayout();
    // A move of ours is no scroll of the user's: the jump button follows it here.
    updateLatestVisibility();
}

void MessageTimeline::jumpToEnd() {
    // Heights found on the way down move the end: go again until it holds.
    for (int round = 0; round < 4 && remainingBelow() > 0; ++round) {
        offset_ = maxExtent();
        setAnchorFromOffset();
        relayout();
    }
    updateLatestVisibility();
}

void MessageTimeline::placeOverlays() {
    const bool showError = errorKey_.has_value() && !loading_;
    errorButton_->setVisible(showError);
    if (showError) errorButton_->setText(l10n::tr(*errorKey_));
    olderProgress_->setVisible(loadingOlder_);
    // The error takes a band above the list; the thin progress bar of an older page lies over the list's
    // top edge, so that the viewport keeps its size and nothing moves while a page is fetched.
    const int band = showError ? errorButton_->sizeHint().height() : 0;
    const QMargins margins(0, band, 0, showLatest_ ? kJumpBand : 0);
    // New margins resize the viewport, and resizeEvent() calls this function again. The comparison
    // ends that circle: the second time the margins already match.
    if (viewportMargins() != margins) setViewportMargins(margins);
    if (showError) errorButton_->setGeometry(0, 0, width(), band);
    if (loadingOlder_) {
        olderProgress_->setGeometry(0, band, width(), olderProgress_->height());
        olderProgress_->raise();
    }

    // Read after the margins are set, so that the indicator and the empty text are centered in the
    // viewport's new size.
    const QRect area = viewport()->rect();
    loadingIndicator_->setVisible(loading_);
    loadingIndicator_->move(area.center() -
                            QPoint(loadingIndicator_->width() / 2, loadingIndicator_->height() / 2));
    emptyLabel_->setVisible(!loading_ && entries_.empty());
    emptyLabel_->setGeometry(area.adjusted(spacing::kL, 0, -spacing::kL, 0));

    // In the band under the list: the button at the end, the unread count before it.
    const QRect frame = viewport()->geometry();
    // QRect::right() and bottom() name the last pixel inside, hence the + 1: in a frame 400 px
    // wide at x 0, right() is 399.
    jumpButton_->move(frame.right() - spacing::kL - kJumpButtonSize + 1, frame.bottom() + 1 + spacing::kS);
    unreadBadge_->adjustSize();
    unreadBadge_->move(jumpButton_->x() - spacing::kS - unreadBadge_->width(),
                       jumpButton_->y() + (kJumpButtonSize - unreadBadge_->height()) / 2);
    jumpButton_->raise();
    unreadBadge_->raise();
}

void MessageTimeline::retranslate() {
    errorButton_->setText(errorKey_ ? l10n::tr(*errorKey_) : QString());
    emptyLabel_->setText(l10n::tr("s207"));
    loadingIndicator_->setAccessibleName(l10n::tr("about_loading"));
    for (const auto& [identity, item] : items_) item->retranslate();
    refreshJump();
    refreshPull();
    // Texts in another language can change the height of headers, entries and the pull panel.
    if (!loading_) scheduleLayout();
}

// ---------------------------------------------------------------------------------------------------------
// Scrolling

void MessageTimeline::scrollContentsBy(int, int) {
    // Set while syncScrollBar() writes to the bar; offset_ is already right then.
    if (settingScrollBar_) return;
    const std::int64_t target = verticalScrollBar()->value() + minExtent();
    const std::int64_t delta = target - offset_;
    if (delta == 0) return;
    offset_ = target;
    movingUp_ = delta < 0;
    // Anchor first, then layout: relayout() takes its position from the anchor. userScrolled()
    // comes last, when the views now on screen exist and can be examined.
    setAnchorFromOffset();
    relayout();
    userScrolled(delta);
}

void MessageTimeline::scrollByUser(int delta) {
    // As a turn of the wheel: at the top it still asks for older history.
    stopFollowing();
    if (delta < 0) {
        scrolledBack_ = true;
        // Asked here as well because a bar already at its top does not change its value, and then
        // scrollContentsBy() is not called.
        if (contentBefore() < kOlderWithin) startOlder();
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + delta);
}

// Runs after the layout for the new position; a negative delta is a move towards older messages.
// Older history is requested just on such a move, so scrolling down from near the top does not
// fetch it.
void MessageTimeline::userScrolled(std::int64_t delta) {
    if (delta < 0) scrolledBack_ = true;
    if (offset_ < maxExtent()) stopFollowing();
    updateLatestVisibility();
    // Each change of the position is a whole scroll: the read mark on screen ends the look back.
    if (visibleThrough().value_or(-1) >= params_.unreadCursor) scrolledBack_ = false;
    reportVisible();
    loadNearEnd();
    if (delta < 0 && contentBefore() < kOlderWithin) startOlder();
}

void MessageTimeline::wheelEvent(QWheelEvent* event) {
    stopFollowing();
    // A positive angle turns the wheel towards older messages. Being at the top already, the base
    // class would move nothing, so the older page is requested before it gets the event.
    if (event->angleDelta().y() > 0) {
        scrolledBack_ = true;
        if (contentBefore() < kOlderWithin) startOlder();
    }
    QAbstractScrollArea::wheelEvent(event);
}

void MessageTimeline::resizeEvent(QResizeEvent* event) {
    const int previous = lastViewportHeight_;
    // Judged with the old height, before the new layout: with 2000 px of entries and a height of
    // 800, offset 1200 was the end, though at a height of 600 the end is 1400. A negative previous
    // height means there was no size yet.
    const bool wasAtEnd =
        previous >= 0 && previous != viewport()->height() && maxExtentAt(previous) - offset_ < 1;
    QAbstractScrollArea::resizeEvent(event);
    lastViewportHeight_ = viewport()->height();
    relayout();
    placeOverlays();
    // A view at the end stays there when the window changes height; one farther up keeps its offset.
    if (wasAtEnd) revealOutgoing();
}

// Touches go to touchEvent() and no further, while a mouse press or a changed child is just noted
// here and still reaches the base class.
bool MessageTimeline::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
            scheduleLayout();
            break;
        case QEvent::MouseButtonPress:
            stopFollowing();
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return touchEvent(static_cast<QTouchEvent*>(event));
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool MessageTimeline::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // An entry changed its height (decoded, image loaded): relayout, keeping the reading position.
        scheduleLayout();
    } else if (event->type() == QEvent::MouseButtonPress) {
        // A press on an entry arrives at the entry and not at the viewport, so following has to be
        // ended here too.
        stopFollowing();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Called at the end of relayout() when the total height has changed. A view that follows the end
// goes after it, which is how it stays at the bottom while images load and estimates are replaced.
void MessageTimeline::metricsChanged() {
    reportVisible();
    updateLatestVisibility();
    loadNearEnd();
    if (following_ && !hasNewer_ && remainingBelow() > 0) revealOutgoing();
}

// Sends the view to the end on a later turn and keeps it there until stopFollowing(). Several
// calls before that turn make one move.
void MessageTimeline::revealOutgoing() {
    following_ = true;
    if (revealScheduled_) return;
    revealScheduled_ = true;
    afterFrame([this] {
        revealScheduled_ = false;
        // The user may have scrolled or pressed between the request and this turn; then the view
        // stays where it is.
        if (!following_) return;
        revealTarget_.reset();
        // A layout still waiting is done now, since the end can be told just from current heights.
        if (layoutScheduled_) relayout();
        if (remainingBelow() > 0) jumpToEnd();
    });
}

// Any action of the user that takes over the position ends up here. The reveal target goes too,
// otherwise the next compose() would carry the user back to the end.
void MessageTimeline::stopFollowing() {
    following_ = false;
    revealTarget_.reset();
}

// The highest sequence number on screen. Views built ahead are sorted out by their geometry, with
// 1 px of tolerance: in a viewport of 800 an entry starting at 798 counts, one at 799 does not. No
// value means that nothing numbered is on screen.
std::optional<std::int64_t> MessageTimeline::visibleThrough() {
    const int height = viewport()->height();
    if (height <= 0) return std::nullopt;
    std::optional<std::int64_t> best;
    for (const auto& [identity, item] : items_) {
        const QVariant seq = item->property("sequence");
        if (!seq.isValid() || item->isHidden()) continue;
        const QRect box = item->geometry();
        if (box.y() < height - 1 && box.y() + box.height() > 1) {
            const std::int64_t value = seq.toLongLong();
            if (!best || value > *best) best = value;
        }
    }
    return best;
}

// Reports how far the user has read, once per turn at most and just upwards: after 104 has been
// reported, scrolling back to 60 reports nothing.
void MessageTimeline::reportVisible() {
    if (reportScheduled_ || jumping_) return;
    reportScheduled_ = true;
    afterFrame([this] {
        reportScheduled_ = false;
        // A jump may have begun after this step was posted.
        if (jumping_) return;
        if (layoutScheduled_) relayout();
        const std::int64_t through = visibleThrough().value_or(reportedThrough_);
        if (through <= reportedThrough_) return;
        // Stored before the callback, so that an update() made from inside it does not lead to the
        // same report again. The callback is copied for the same case, as update() replaces
        // params_ while it runs.
        reportedThrough_ = through;
        if (params_.onReadThrough) {
            auto callback = params_.onReadThrough;
            notify([&] { callback(through); });
        }
    });
}

// Decided on a later turn, when the layout under way is complete; with newer pages missing the
// button shows even at the end of what is loaded.
void MessageTimeline::updateLatestVisibility() {
    if (latestCheckScheduled_) return;
    latestCheckScheduled_ = true;
    afterFrame([this] {
        latestCheckScheduled_ = false;
        if (loading_) {
            showLatest_ = false;
        } else {
            showLatest_ = hasNewer_ || remainingBelow() > kLatestButtonBeyond;
        }
        refreshJump();
    });
}

void MessageTimeline::refreshJump() {
    const std::int64_t unread = params_.unreadCount;
    jumpButton_->setVisible(showLatest_);
    unreadBadge_->setVisible(showLatest_ && unread > 0);
    unreadBadge_->setText(QString::number(unread));
    unreadBadge_->setAccessibleName(l10n::tr("timeline_unread_count", {unread}));
    const QString tip = l10n::tr(unread >= 1 ? "timeline_unread" : "timeline_latest");
    jumpButton_->setToolTip(tip);
    jumpButton_->setAccessibleName(tip);
    jumpButton_->setIcon(
        ui::icon(jumping_ ? "sync" : "arrow_downward", ui::currentTheme().colors.onPrimaryContainer));
    // jumpDown() turns back during these loads, so the button is disabled for as long as pressing
    // it would do nothing.
    jumpButton_->setEnabled(!jumping_ && !loadingNewer_ && !loadingOlder_);
    // The band under the list comes and goes with the button.
    placeOverlays();
}

void MessageTimeline::loadNearEnd() {
    // An error holds this back until a retry or another load clears it; otherwise a failing
    // request would repeat with each scroll near the end.
    if (hasNewer_ && !errorKey_ && remainingBelow() < kNewerWithin) startFresh();
}

void MessageTimeline::jumpToLatest() {
    // Going to the end finishes the look back, so the next press is not taken for one from above
    // the read mark.
    scrolledBack_ = false;
    resetPull();
    if (hasNewer_) {
        startLatest();
    } else {
        revealOutgoing();
    }
}

bool MessageTimeline::atEnd() const {
    return remainingBelow() < kAtEndWithin;
}

// Stricter than the condition that shows the panel: while a newer page is loading the panel stays,
// but neither its button nor the pull may move on.
bool MessageTimeline::canAdvance() const {
    return static_cast<bool>(params_.onAdvance) && !hasNewer_ && !loading_ && !loadingNewer_ && !errorKey_;
}

// ---------------------------------------------------------------------------------------------------------
// Pull to the next channel

void MessageTimeline::refreshPull() {
    const bool shown = !loading_ && params_.onAdvance && !hasNewer_ && !errorKey_;
    // Equal values mean that the panel is not yet in the wanted state. It counts towards the
    // content's height, so showing or hiding it needs a new layout, and just then.
    if (pullPanel_->isHidden() == shown) {
        pullPanel_->setVisible(shown);
        if (!loading_) scheduleLayout();
    }
    pullText_->setText(l10n::tr(pullReady_ ? "channel_release_next" : "channel_pull_next"));
    nextButton_->setText(l10n::tr("channel_next", {params_.nextTitle.value_or("")}));
    nextButton_->setEnabled(canAdvance());
}

void MessageTimeline::resetPull() {
    pullPointer_.reset();
    pullStart_.reset();
    if (pullReady_) {
        pullReady_ = false;
        refreshPull();
    }
}

// Follows one finger that goes down at the end of the list and is pulled up. Every other course,
// such as a second finger or a cancelled touch, forgets the pull.
bool MessageTimeline::touchEvent(QTouchEvent* event) {
    const auto& points = event->points();
    switch (event->type()) {
        case QEvent::TouchBegin:
            stopFollowing();
            if (pullPointer_ || points.size() != 1) {
                resetPull();
            } else if (canAdvance() && atEnd()) {
                pullPointer_ = points.front().id();
                pullStart_ = points.front().position();
            }
            break;
        case QEvent::TouchUpdate:
            if (points.size() > 1) {
                resetPull();
                break;
            }
            for (const auto& point : points) {
                if (!pullPointer_ || point.id() != *pullPointer_ || !pullStart_) continue;
                const QPointF d = point.position() - *pullStart_;
                // From (100, 500) to (130, 400) the move is 100 up and 30 sideways: more than 90,
                // and more than twice 30, so the pull is ready. With 60 sideways it would not be.
                // The state can fall back as the finger returns, which restores the first text.
                const bool ready = canAdvance() && atEnd() && d.y() < -kPullDistance &&
                                   std::abs(d.y()) > 2 * std::abs(d.x());
                if (ready != pullReady_) {
                    pullReady_ = ready;
                    refreshPull();
                }
            }
            break;
        case QEvent::TouchEnd: {
            // Worked out before resetPull() clears the values it depends on.
            const bool success = pullPointer_ && pullReady_ && canAdvance() && atEnd();
            resetPull();
            if (success) afterFrame([this] { notify(params_.onAdvance); });
            break;
        }
        default:
            resetPull();
            break;
    }
    // Accepted whatever the outcome: without an accepted begin, Qt would not deliver the later
    // updates of the same touch.
    event->accept();
    return true;
}

// Gives null for an entry without a view, which is the usual case far from the screen. The pointer
// is good until a later layout drops the item, so it should not be kept.
TimelineItem* MessageTimeline::itemFor(const std::string& identity) const {
    const auto it = items_.find(identity);
    return it == items_.end() ? nullptr : it->second;
}

}  // namespace tavik

#include "tavik_messenger/timeline/post_content.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <utility>

#include "message_pipeline/core/async/worker.h"
#include "platform/clipboard.h"
#include "platform/url_launcher.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/post_image.h"
#include "tavik_messenger/media/post_video.h"
#include "tavik_messenger/timeline/post_document_cache.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/timeline/post_text_budget.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace {

constexpr int kToolIcon = 18;
// About one frame at 60 Hz: the pause showNext() leaves between two steps.
constexpr int kFrameMs = 16;

// Long posts waiting to be shown, one step of one post per frame: a page of bubbles made at once would
// otherwise cut and lay out all of its long posts in one turn.
std::deque<QPointer<PostContent>>& waiting() {
    // A post deleted while it waits becomes a null entry here, which showNext() drops, so posts
    // need not take themselves out.
    static std::deque<QPointer<PostContent>> queue;
    return queue;
}

// Says nothing when the post has been hidden by the time its result arrives, or when it has no
// host window.
void notify(QWidget* view, const char* key) {
    if (!view || !view->isVisible()) return;
    if (QWidget* window = ui::hostWindow(view)) ui::SnackBar::of(window)->post({l10n::tr(key)});
}

}  // namespace

std::vector<QString> PostContent::plainActionLinks(const QString& text) {
    // With Unicode properties on, \s also matches spaces such as the no-break space, so these end
    // an address as well.
    static const QRegularExpression pattern(QStringLiteral(R"(https://[^\s<>]+|/action/[^\s<>]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    std::vector<QString> kept;
    auto matches = pattern.globalMatch(text);
    // Only kept links count towards the limit. With one link written three times and eight others
    // after it, the repeats are skipped and the buttons go to that link and the next seven.
    while (matches.hasNext() && static_cast<int>(kept.size()) < kMaxActionButtons) {
        const QString found = matches.next().captured(0);
        if (std::find(kept.begin(), kept.end(), found) != kept.end()) continue;
        if (!ActionLink::parse(found.toStdString())) continue;
        kept.push_back(found);
    }
    return kept;
}

PostContent::PostContent(PostContentParams params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("postContent"));
    auto* column = new QVBoxLayout(this);
    column_ = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // The cache's own threshold, so shorter markdown is parsed anew for each bubble and never
    // looked up.
    const bool isLong = params_.text.size() >= PostDocumentCache::kFrom;
    if (!params_.isMarkdown) {
        PostSpan whole;
        whole.text = params_.text;
        // A plain post is one piece with one span, queued here; split() adds pieces for markdown
        // only.
        later_.push_back({{std::move(whole)}, std::nullopt});
        if (isLong) {
            standIn();
            await();
        } else {
            showDocument();
        }
    } else if (!isLong) {
        document_ = PostDocument::parse(params_.text, params_.autoImages, params_.exportWarning);
        showDocument();
    } else if (auto held = PostDocumentCache::shared().find(params_.text, params_.autoImages,
                                                            params_.exportWarning)) {
        // Seen before (scrolled away and back): shown as it was, without a stand-in in between.
        document_ = std::move(*held);
        // parseAway() caches documents before their actions are labelled, so a document taken from
        // the cache has to be labelled before it is shown.
        document_.labelActions();
        showDocument();
    } else {
        // Up to tens of milliseconds for markdown built to be slow: not on the event loop.
        standIn();
        parseAway(QPointer(this), params_.text, params_.autoImages, params_.exportWarning);
    }

    if (!params_.isMarkdown) {
        for (const QString& link : plainActionLinks(params_.text)) {
            // plainActionLinks() kept only links that this same parse accepts, so the result can
            // be used unchecked below.
            const auto parsed = ActionLink::parse(link.toStdString());
            auto* button =
                ui::makeButton(ui::ButtonVariant::Text, l10n::tr("action_" + parsed->kind()), this);
            button->setObjectName(QStringLiteral("postContent.action"));
            button->setIcon(ui::icon("touch_app", ui::currentTheme().colors.primary));
            // The label names only the kind of action; the description tells two buttons of the
            // same kind apart.
            button->setAccessibleDescription(link);
            const std::string matched = link.toStdString();
            connect(button, &QPushButton::clicked, this, [this, matched] {
                if (!params_.onAction) return;
                // An exception must not leave a slot and travel through Qt's event loop, so one
                // thrown by the callback ends here.
                try {
                    params_.onAction(matched);
                } catch (const std::exception&) {
                }
            });
            column->addWidget(button, 0, Qt::AlignLeft);
        }
    }

    if (params_.tools) {
        auto* tools = new QHBoxLayout;
        tools->setContentsMargins(0, 0, 0, 0);
        tools->setSpacing(0);
        tools->addStretch(1);
        auto* shareButton = ui::makeIconButton("share", l10n::tr("share_message"), this);
        shareButton->setObjectName(QStringLiteral("postContent.share"));
        shareButton->setIconSize({kToolIcon, kToolIcon});
        auto* copyButton = ui::makeIconButton("content_copy", l10n::tr("s173"), this);
        copyButton->setObjectName(QStringLiteral("postContent.copy"));
        copyButton->setIconSize({kToolIcon, kToolIcon});
        connect(shareButton, &QToolButton::clicked, this, &PostContent::shareToClipboard);
        connect(copyButton, &QToolButton::clicked, this, &PostContent::copyToClipboard);
        tools->addWidget(shareButton);
        tools->addWidget(copyButton);
        column->addLayout(tools);
    }
}

void PostContent::shareToClipboard() {
    share(QPointer(this));
}

void PostContent::copyToClipboard() {
    copy(QPointer(this));
}

QString PostContent::copyText() const {
    if (!params_.isMarkdown) return params_.text;
    // Pressed in the moment before the worker is back: parse here rather than copy nothing.
    if (pending_ && document_.spans.empty()) return PostDocument::parse(params_.text, params_.autoImages, params_.exportWarning).plainText;
    // Once the parse is back this is used even while the post still waits for its turn, because
    // document_ is filled before the post is queued.
    return document_.plainText;
}

void PostContent::showDocument() {
    split();
    showPart(nextPart());
}

void PostContent::split() {
    if (params_.isMarkdown) {
        // Images and videos are views of their own between the runs of text around them.
        std::vector<PostSpan> run;
        // The spans are copied, not moved, because document() still hands out the whole document
        // after the pieces are cut.
        for (const PostSpan& span : document_.spans) {
            // A video link without a picture stays in the line it is written in.
            const bool inlineVideo = span.kind == PostSpan::Kind::Video && span.thumbnail.isEmpty();
            if ((span.kind != PostSpan::Kind::Image && span.kind != PostSpan::Kind::Video) || inlineVideo) {
                run.push_back(span);
                continue;
            }
            if (!run.empty()) later_.push_back({std::move(run), std::nullopt});
            // A moved-from vector has no guaranteed content; clearing it makes sure the next run
            // starts empty.
            run.clear();
            // Text, image, text gives three pieces: a run, a medium, a run. A post that starts
            // with an image gives no empty run before it.
            later_.push_back({{}, span});
        }
        if (!run.empty()) later_.push_back({std::move(run), std::nullopt});
    }
}

void PostContent::standIn() {
    pending_ = true;
    // Asked for even though it is blank; otherwise makeText() would return null and texts_ would
    // have no front.
    addText({PostSpan{}}, true);
    text_ = texts_.front();
    // Only the first part counts, so the view is of the whole text, uncopied.
    text_->standFor(params_.text);
}

void PostContent::await() {
    // Shown before its post is: the post's layout would lay the text out at whatever size it has until then.
    if (!isVisible()) {
        queueWhenShown_ = true;
        return;
    }
    waiting().push_back(QPointer(this));
    // The queue has a timer pending exactly while it holds something. Only the post that makes it
    // non-empty starts one; a second timer would run two steps per frame.
    if (waiting().size() == 1) QTimer::singleShot(0, QCoreApplication::instance(), &PostContent::showNext);
}

void PostContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!queueWhenShown_) return;
    // Cleared before queuing, so a post that is hidden and shown again does not enter the queue
    // twice.
    queueWhenShown_ = false;
    await();
}

// Runs one step of the front post and leaves that post in front until advance() reports it done.
// Two long posts thus take six calls: the first post's three steps, then the second's. The timers
// belong to the application, not to a post, so deleting a post does not stop the queue.
void PostContent::showNext() {
    auto& queue = waiting();
    while (!queue.empty()) {
        const QPointer<PostContent> next = queue.front();
        // Deleted posts are dropped in the same call and cost no frame.
        if (!next) {
            queue.pop_front();
            continue;
        }
        if (next->advance()) queue.pop_front();
        break;
    }
    // What the step asked for (a relayout, a paint) runs before the next step.
    if (!queue.empty()) QTimer::singleShot(kFrameMs, QCoreApplication::instance(), &PostContent::showNext);
}

// Each call does the work of step_ and moves it on; part_ carries the pieces from one step to the
// next.
bool PostContent::advance() {
    switch (step_) {
        case Step::Cut:
            // The first post in a script loads its font here.
            split();
            part_ = nextPart();
            step_ = Step::LayOut;
            return false;
        case Step::LayOut:
            // Laid out at the width the post will wrap at, before it is shown: the frame that shows it
            // only draws it.
            for (Piece& piece : part_) {
                if (piece.media) continue;
                // Blank runs give null and their spans are gone by then, so showPart() later finds
                // an empty run and adds nothing for it. The view is already a child of the post,
                // which frees it if the post goes before the last step.
                piece.made = makeText(std::move(piece.text));
                // Called for its side effect only: the layout is done in this step instead of in
                // the one that places the view.
                if (piece.made) (void)piece.made->sizeHint();
            }
            step_ = Step::Place;
            return false;
        case Step::Place: {
            PostTextView* standing = text_;
            column_->removeWidget(standing);
            delete standing;
            texts_.clear();
            insertAt_ = 0;
            pending_ = false;
            showPart(std::exchange(part_, {}));
            return true;
        }
    }
    return true;
}

// Text and flags are taken by value, because the caller and the post may both be gone before the
// worker is done.
QCoro::Task<void> PostContent::parseAway(QPointer<PostContent> view, QString text, bool autoImages,
                                         bool exportWarning) {
    std::optional<PostDocument> document;
    try {
        auto parsing = async::runOnWorker([text, autoImages, exportWarning] {
            // Unlabelled, since the labels come from the translations and are looked up after the
            // worker is back.
            return PostDocument::parseUnlabelled(text, autoImages, exportWarning);
        });
        document = co_await std::move(parsing);
    } catch (const std::exception&) {
    }
    // Stored even if the post is gone by now, so that the next bubble with this text finds it. A
    // failed parse is not stored and is tried again next time.
    if (document) PostDocumentCache::shared().put(text, autoImages, exportWarning, *document);
    if (!view) co_return;
    if (!document) document.emplace();
    document->labelActions();
    view->document_ = std::move(*document);
    view->await();
}

std::vector<PostContent::Piece> PostContent::nextPart() {
    QFont font = this->font();
    font.setPixelSize(16);
    // The budget is shared by all text in the part; images and videos take nothing from it. A run
    // that uses it up exactly leaves the medium after it for the next part.
    int left = post_text_budget::kBudget;
    std::vector<Piece> part;
    while (!later_.empty()) {
        if (left <= 0) break;
        Piece piece = std::move(later_.front());
        later_.pop_front();
        if (piece.media) {
            part.push_back(std::move(piece));
            continue;
        }
        auto cut = post_text_budget::cut(std::move(piece.text), font, left);
        left -= cut.used;
        part.push_back({std::move(cut.shown), std::nullopt});
        if (!cut.rest.empty()) {
            // The uncut remainder goes back to the front, so the next part continues in reading
            // order.
            later_.push_front({std::move(cut.rest), std::nullopt});
            break;
        }
    }
    return part;
}

void PostContent::showPart(std::vector<Piece> part) {
    for (Piece& piece : part) {
        if (piece.media) {
            addMedia(*piece.media);
        } else if (piece.made) {
            placeText(piece.made);
        } else {
            addText(std::move(piece.text));
        }
    }
    // An empty post still has its (empty) text view.
    if (texts_.empty()) addText({PostSpan{}}, true);
    // Later parts only append to texts_, so this stays the first run of the post.
    text_ = texts_.front();
    if (later_.empty()) return;
    more_ = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("post_show_more"), this);
    more_->setObjectName(QStringLiteral("postContent.showMore"));
    connect(more_, &QPushButton::clicked, this, &PostContent::showMore);
    // Inserted without advancing insertAt_: the next part then starts at the place the button had.
    column_->insertWidget(insertAt_, more_, 0, Qt::AlignLeft);
}

void PostContent::showMore() {
    if (!more_) return;
    column_->removeWidget(more_);
    more_->hide();
    // This runs from the button's own click, so the button must outlive the call; it is hidden
    // because the actual deletion waits for the event loop.
    more_->deleteLater();
    more_ = nullptr;
    showPart(nextPart());
}

void PostContent::place(QWidget* view) {
    // Counting from the top keeps later parts above the action buttons and tools, which were added
    // at the end of the column.
    column_->insertWidget(insertAt_++, view);
    // Shown now, at the width the post has, rather than a turn later after a relayout without it.
    if (isVisible()) view->show();
}

void PostContent::addText(std::vector<PostSpan> spans, bool evenIfBlank) {
    if (PostTextView* view = makeText(std::move(spans), evenIfBlank)) placeText(view);
}

// Blank runs are common, since the parser puts line breaks around each image; dropping them avoids
// empty views between two images.
PostTextView* PostContent::makeText(std::vector<PostSpan> spans, bool evenIfBlank) {
    const bool blank = std::all_of(spans.begin(), spans.end(), [](const PostSpan& span) {
        return span.kind == PostSpan::Kind::Text && span.text.trimmed().isEmpty();
    });
    if (blank && !evenIfBlank) return nullptr;
    return new PostTextView(std::move(spans), this);
}

void PostContent::placeText(PostTextView* view) {
    place(view);
    texts_.push_back(view);
    // The videos linked in this text keep their state (busy, failure) in a view below it.
    std::map<int, PostVideo*> videos;
    for (std::size_t i = 0; i < view->spans().size(); ++i) {
        const PostSpan& span = view->spans()[i];
        // Keyed by the span's index in this view, the number onActivated receives: a press on span
        // 3, if it is a video, opens the video view made for span 3.
        if (span.kind == PostSpan::Kind::Video) videos[static_cast<int>(i)] = addVideo(span);
    }
    view->onActivated = [this, view, videos](int index) {
        if (const auto video = videos.find(index); video != videos.end()) {
            video->second->open();
            return;
        }
        activate(view->spans().at(static_cast<std::size_t>(index)));
    };
}

void PostContent::addMedia(const PostSpan& span) {
    if (span.kind == PostSpan::Kind::Image) {
        PostImageParams image;
        image.src = span.target;
        image.alt = span.alt;
        image.autoLoad = span.autoLoad;
        auto* view = new PostImage(std::move(image), this);
        place(view);
        images_.push_back(view);
        return;
    }
    addVideo(span);
}

PostVideo* PostContent::addVideo(const PostSpan& span) {
    PostVideoParams video;
    video.url = span.target;
    video.alt = span.alt;
    // Left unset for a video linked in text, which has no picture.
    if (!span.thumbnail.isEmpty()) video.thumbnail = span.thumbnail;
    video.autoLoad = span.autoLoad;
    video.exportWarning = span.exportWarning;
    auto* view = new PostVideo(std::move(video), this);
    place(view);
    videos_.push_back(view);
    return view;
}

void PostContent::activate(const PostSpan& span) {
    try {
        switch (span.kind) {
            case PostSpan::Kind::Jump:
                // Callbacks are optional; a press without one does nothing.
                if (params_.onJump) params_.onJump(span.sequence);
                break;
            case PostSpan::Kind::Action:
                if (params_.onAction) params_.onAction(span.target.toStdString());
                break;
            case PostSpan::Kind::Link:
                // Checked again at the press: only what externalPostLink accepts reaches the browser.
                if (externalPostLink(span.target.toStdString()))
                    openLink(QPointer(this), span.target.toStdString());
                break;
            default:
                break;
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> PostContent::putOnClipboard(QPointer<PostContent> view, std::string text,
                                              const char* successKey) {
    bool copied = false;
    if (const auto clipboard = platformServices().get<platform::Clipboard>(platform::keys::kClipboard)) {
        try {
            auto writing = clipboard->writeText(std::move(text));
            co_await std::move(writing);
            copied = true;
        } catch (const std::exception&) {
        }
    }
    // The post may have been deleted during the wait. The clipboard is written either way; only
    // the message is dropped.
    if (!view) co_return;
    notify(view, copied ? successKey : "s175");
}

QCoro::Task<void> PostContent::copy(QPointer<PostContent> view) {
    if (!view) co_return;
    // The text is read from the post before the first wait and then belongs to the coroutine.
    auto putting = putOnClipboard(view, view->copyText().toStdString(), "s174");
    co_await std::move(putting);
}

QCoro::Task<void> PostContent::share(QPointer<PostContent> view) {
    if (!view) co_return;
    const QString shared = sharedMessageText(view->params_.text, view->params_.shareLink);
    auto putting = putOnClipboard(view, shared.toStdString(), "share_message_copied");
    co_await std::move(putting);
}

QCoro::Task<void> PostContent::openLink(QPointer<PostContent> view, std::string url) {
    bool opened = false;
    if (const auto launcher = platformServices().get<platform::UrlLauncher>(platform::keys::kUrlLauncher)) {
        try {
            auto opening = launcher->openUrl(std::move(url));
            opened = co_await std::move(opening);
        } catch (const std::exception&) {
        }
    }
    // Success shows nothing, since the browser comes up; a missing launcher, a refusal and an
    // exception all end in the same message.
    if (!view || opened) co_return;
    notify(view, "post_link_failed");
}

}  // namespace tavik

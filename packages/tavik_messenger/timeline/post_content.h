#pragma once

// The body of every text message: the text unchanged (plain posts, with buttons for their action links) or
// laid out from markdown (PostDocument), then a share and a copy button. External links open in the browser
// only after externalPostLink accepts them; action links go to onAction, reply anchors to onJump.
// A long post's text is shown after the turn that makes its bubble, which would otherwise also cut, lay out and
// draw it: once the post is on screen (so that the text is laid out once, at the width it is shown at), a
// markdown one once its parse is back from a worker too (the parse is kept for the next bubble of the same
// post, PostDocumentCache). It is then cut, laid out and placed in three frames, one long post at a time.
// Until then its text view stands empty, about as tall as the text will be.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "tavik_messenger/timeline/post_document.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavik {

class PostImage;
class PostTextView;
class PostVideo;

struct PostContentParams {
    QString text;
    bool isMarkdown = false;
    bool autoImages = false;
    bool exportWarning = false;
    std::optional<QString> shareLink;
    std::function<void(std::string)> onAction;
    std::function<void(std::int64_t)> onJump;
    // Its own share and copy buttons under the text; a message bubble shows them in its footer instead.
    bool tools = true;
};

class PostContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxActionButtons = 8;

    explicit PostContent(PostContentParams params, QWidget* parent = nullptr);

    const PostContentParams& params() const { return params_; }
    // Whether the text of a long post is still to be shown (it waits for the post to be on screen, for its
    // parse and for its turn).
    bool isPending() const { return pending_; }
    // The markdown document (empty for plain posts, and while pending).
    const PostDocument& document() const { return document_; }
    // The first run of text; a post with images or videos has one more after each of them.
    PostTextView* textView() const { return text_; }
    const std::vector<PostTextView*>& textViews() const { return texts_; }
    const std::vector<PostImage*>& images() const { return images_; }
    const std::vector<PostVideo*>& videos() const { return videos_; }
    // What copy puts on the clipboard.
    QString copyText() const;
    // What the share and copy buttons do.
    void shareToClipboard();
    void copyToClipboard();

    // The button that lays out the next part of a long post; null when all of it is shown.
    QPushButton* showMoreButton() const { return more_; }
    void showMore();

    // The action links of a plain post that get a button: accepted, each once, the first eight.
    static std::vector<QString> plainActionLinks(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A run of text, or an image or video between runs.
    struct Piece {
        std::vector<PostSpan> text;
        std::optional<PostSpan> media;
        // The run's view, made and laid out ahead of being placed.
        PostTextView* made = nullptr;
    };
    // A long post's text is shown in three steps, a frame apart, each up to a frame's time.
    enum class Step { Cut, LayOut, Place };

    // Cuts the document into runs of text and the images and videos between them, and shows the first part.
    void showDocument();
    // Cuts the document into the pieces waiting to be shown.
    void split();
    // The pieces that fit the layout budget, cut off those waiting.
    std::vector<Piece> nextPart();
    // Shows the part; what is left waits behind "show more".
    void showPart(std::vector<Piece> part);
    // Shows an empty view, about as tall as the text will be, until the post's turn comes.
    void standIn();
    // Queues the post for its turn, or for when it is shown (document_ holds its parse by then).
    void await();
    // Shows the next queued post that is still there, and schedules the one after it a frame later.
    static void showNext();
    // Takes the post's next step; true once its own views have taken the stand-in's place.
    bool advance();
    static QCoro::Task<void> parseAway(QPointer<PostContent> view, QString text, bool autoImages,
                                       bool exportWarning);
    void place(QWidget* view);
    void addText(std::vector<PostSpan> spans, bool evenIfBlank = false);
    // A view of the spans, not placed yet; null for blank text unless asked for.
    PostTextView* makeText(std::vector<PostSpan> spans, bool evenIfBlank = false);
    void placeText(PostTextView* view);
    void addMedia(const PostSpan& span);
    PostVideo* addVideo(const PostSpan& span);
    void activate(const PostSpan& span);
    static QCoro::Task<void> copy(QPointer<PostContent> view);
    static QCoro::Task<void> share(QPointer<PostContent> view);
    static QCoro::Task<void> openLink(QPointer<PostContent> view, std::string url);
    static QCoro::Task<void> putOnClipboard(QPointer<PostContent> view, std::string text,
                                            const char* successKey);

    PostContentParams params_;
    PostDocument document_;
    QVBoxLayout* column_;
    std::deque<Piece> later_;
    int insertAt_ = 0;
    QPushButton* more_ = nullptr;
    bool pending_ = false;
    bool queueWhenShown_ = false;
    Step step_ = Step::Cut;
    std::vector<Piece> part_;
    PostTextView* text_ = nullptr;
    std::vector<PostTextView*> texts_;
    std::vector<PostImage*> images_;
    std::vector<PostVideo*> videos_;
};

}  // namespace tavik

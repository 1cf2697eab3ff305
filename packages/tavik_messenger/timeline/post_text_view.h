#pragma once

// The text of a post, laid out from its spans by our own code: every run is inserted as plain text into a
// QTextDocument (no markup is ever read), links are anchors that name their span, and nothing is loaded.
// Its height follows its width, so a bubble around it grows as the post wraps.

#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "tavik_messenger/timeline/post_document.h"

namespace tavik {

class PostTextView : public QWidget {
    Q_OBJECT
    // Read by the test build's hook, which reaches the widgets only through Qt's meta-object system.
    Q_PROPERTY(QString text READ shownText)
public:
    explicit PostTextView(std::vector<PostSpan> spans, QWidget* parent = nullptr);

    // Called with the index of the pressed link span.
    std::function<void(int)> onActivated;

    const std::vector<PostSpan>& spans() const { return spans_; }
    const QTextDocument* document() const { return &document_; }
    // The text as laid out (images and videos as their alt text).
    QString shownText() const;
    // How often the document was laid out since it was made: each costs time in the length of the post.
    int layoutCount() const { return layouts_; }
    // Makes this (empty) view stand where the text of `source` will be shown once it is parsed: as tall as the
    // part of it shown at first would be, estimated from its characters and line breaks without laying it out
    // or asking a font, so that what is around it is placed about where it will be.
    void standFor(QStringView source);
    // Where the link span's text lies now, in widget coordinates; null when it is no link or not laid out.
    QRect anchorRect(int spanIndex);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static constexpr std::size_t kRememberedWidths = 8;

    void build();
    // Lays the document out at `width` (-1: unwrapped) unless it already is.
    void layOut(qreal width) const;
    // Remembers the height the document has as laid out now as its height at `width`.
    int remember(int width) const;
    // The widest this view can be given, from the nearest ancestor with a maximum width; -1 when none has.
    int widest() const;
    int spanAt(const QPointF& point) const;
    int estimatedHeight(int width) const;

    std::vector<PostSpan> spans_;
    QTextDocument document_;
    int pressed_ = -1;
    // Stand-in only: the width of each line of the source's first part, in average characters.
    std::vector<int> standInLines_;
    qreal standInCharWidth_ = 0;
    mutable std::map<int, int> heights_;
    mutable std::optional<int> idealWidth_;
    mutable bool laidOut_ = false;
    mutable int layouts_ = 0;
};

}  // namespace tavik

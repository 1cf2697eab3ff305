#pragma once

// Plain text wrapped to at most a given number of lines, the last one cut with an ellipsis when more text
// follows (a pending message's preview, a reply quote). Outside text: painted as plain text, never markup.

#include <QStringList>
#include <QWidget>

#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {

// `text` wrapped at `width` in `font`, at most `maxLines` lines, the last one ending in an ellipsis when more
// text follows. Only the first few thousand characters are laid out: a few lines never show more.
QStringList clampLines(const QString& text, const QFont& font, int width, int maxLines);

class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ClampedLabel(int maxLines, TextStyle style = TextStyle::BodyMedium, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColorRole(QPalette::ColorRole role);
    // The lines as painted at the current width.
    QStringList shownLines() const { return linesFor(width()); }
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxLines_;
    QString text_;
    QPalette::ColorRole role_ = QPalette::WindowText;
};

}  // namespace tavik::ui

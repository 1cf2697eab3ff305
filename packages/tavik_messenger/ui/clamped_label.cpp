/*
 * Shows text in at most a given number of lines and ends the last one with an ellipsis when more
 * follows. clampLines does the breaking for a given width, and heightForWidth counts its lines, so
 * the height follows the width the layout grants. Painting then draws one line per step of the
 * same line spacing that the height was computed from.
 */
#include "tavik_messenger/ui/clamped_label.h"

#include <QPainter>
#include <QtMath>
#include <QTextLayout>

#include <algorithm>

#include "tavik_messenger/ui/emoji_text.h"

namespace tavik::ui {
namespace {

// A few lines never show more than this; a pasted book is not laid out whole on every paint.
constexpr qsizetype kLayoutLimit = 4096;

}  // namespace

ClampedLabel::ClampedLabel(int maxLines, TextStyle style, QWidget* parent)
    : QWidget(parent), maxLines_(std::max(1, maxLines)) {
    applyTextStyle(this, style);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString& text) {
    text_ = text;
    // Screen readers get the whole text, even where the painted lines are cut.
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ClampedLabel::setColorRole(QPalette::ColorRole role) {
    role_ = role;
    update();
}

QStringList clampLines(const QString& whole, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (whole.isEmpty() || width <= 0) return lines;
    const bool cut = whole.size() > kLayoutLimit;
    QString text = whole.left(kLayoutLimit);
    // The cut may fall between the two halves of a surrogate pair, and a lone half would not draw
    // as a character.
    if (cut && text.back().isHighSurrogate()) text.chop(1);
    // QTextLayout breaks at a line separator but not at a newline. The swap is one unit for one,
    // so positions in the text stay valid.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Laid out as painted: emoji clusters whole in the colour font; the lines are cut from the text itself.
    const EmojiSetting setting = emojiSetting(text, font);
    QTextLayout layout(setting.text, font);
    layout.setFormats(setting.formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool more = cut;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The line's positions refer to the string as laid out, so they are mapped back before the
        // text is sliced.
        const qsizetype start = setting.originOf(line.textStart());
        const qsizetype end = setting.originOf(line.textStart() + line.textLength());
        QString part = text.mid(start, end - start);
        part.remove(QChar::LineSeparator);
        lines.push_back(part.trimmed());
        if (static_cast<int>(lines.size()) == std::max(1, maxLines)) {
            // Only what is not blank counts as more: with two lines allowed, "a", "b" and trailing
            // newlines get no ellipsis.
            more = more || !text.mid(end).trimmed().isEmpty();
            break;
        }
    }
    layout.endLayout();
    if (more && !lines.isEmpty()) {
        // The last line shown says that the text goes on.
        const QString ellipsis(QChar(0x2026));
        QString& last = lines.back();
        // At width 100 with an ellipsis of 10, a line of 80 just gets it appended. A line of 95 is
        // first shortened to fit 90, and the check below avoids a doubled ellipsis.
        if (emojiLineWidth(last + ellipsis, font) <= width) {
            last += ellipsis;
        } else {
            last = elideEmojiLine(last, font, width - emojiLineWidth(ellipsis, font));
            if (!last.endsWith(ellipsis)) last += ellipsis;
        }
    }
    return lines;
}

QStringList ClampedLabel::linesFor(int width) const { return clampLines(text_, font(), width, maxLines_); }

int ClampedLabel::heightForWidth(int width) const {
    // Empty text still takes the height of one line.
    const auto count = std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(count) * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const {
    // As wide as the longest paragraph wants; the layout narrows it and the height follows.
    int widest = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        // Rounded up, since a width short by a fraction would wrap the longest paragraph.
        widest = std::max(widest, qCeil(emojiLineWidth(paragraph, font())));
    }
    widest = std::max(widest, 1);
    return {widest, heightForWidth(widest)};
}

QSize ClampedLabel::minimumSizeHint() const { return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()}; }

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(role_));
    const int step = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : shownLines()) {
        drawEmojiLine(&painter, QRect(0, y, width(), step), line, font());
        y += step;
    }
}

}  // namespace tavik::ui

#include "tavik_messenger/ui/character_limit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QValidator>

#include <algorithm>

#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik::ui {
namespace {

QString counterText(int count, int limit) {
    return QStringLiteral("%1/%2").arg(count).arg(limit);
}

// Sees every change of the line edit before it lands (typing, paste, drop, setText) and trims the inserted
// part; the text before the change is what it last let through.
class CharacterLimitValidator : public QValidator {
public:
    CharacterLimitValidator(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit), last_(edit->text()) {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { last_ = text; });
    }

    State validate(QString& input, int& pos) const override {
        if (characterCount(input) <= limit_) return Acceptable;
        input = keepWithinLimit(last_, input, limit_, &pos);
        return Acceptable;
    }

private:
    int limit_;
    QString last_;
};

// The same for a text area: the document names the inserted range, and the excess is taken out of it.
class PlainTextLimit : public QObject {
public:
    PlainTextLimit(QPlainTextEdit* edit, int limit, QLabel* counter)
        : QObject(edit), edit_(edit), limit_(limit), counter_(counter) {
        connect(edit->document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
            insertedFrom_ = position;
            insertedTo_ = position + added;
        });
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { follow(); });
        follow();
    }

private:
    void follow() {
        const QString text = edit_->toPlainText();
        const int excess = characterCount(text) - limit_;
        // One trim at a time: the trim's own change comes back here while it runs.
        if (excess > 0 && !trimming_) {
            trimming_ = true;
            trim(text, excess);
            trimming_ = false;
            if (edit_->toPlainText() != text) return;  // that change set the counter
        }
        if (counter_ != nullptr) counter_->setText(counterText(characterCount(edit_->toPlainText()), limit_));
    }

    void trim(const QString& text, int excess) {
        const int from = std::clamp(insertedFrom_, 0, static_cast<int>(text.size()));
        const int to = std::clamp(insertedTo_, from, static_cast<int>(text.size()));
        const int inserted = characterCount(text.mid(from, to - from));
        QTextCursor cursor(edit_->document());
        if (inserted >= excess) {
            // Keep the start of the insertion, up to what fits.
            const QString kept = firstCharacters(text.mid(from, to - from), inserted - excess);
            const int keptUnits = static_cast<int>(kept.size());
            cursor.joinPreviousEditBlock();
            cursor.setPosition(from + keptUnits);
            cursor.setPosition(to, QTextCursor::KeepAnchor);
        } else {
            // Text that was too long before this change (set in code): keep its start.
            cursor.beginEditBlock();
            cursor.setPosition(static_cast<int>(firstCharacters(text, limit_).size()));
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        }
        if (cursor.hasSelection()) cursor.removeSelectedText();
        cursor.endEditBlock();
    }

    QPlainTextEdit* edit_;
    int limit_;
    QLabel* counter_;
    int insertedFrom_ = 0;
    int insertedTo_ = 0;
    bool trimming_ = false;
};

}  // namespace

int characterCount(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

QString firstCharacters(const QString& text, int limit) {
    if (limit <= 0) return QString();
    qsizetype end = 0;
    for (int taken = 0; end < text.size() && taken < limit; ++taken) {
        if (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) ++end;
        ++end;
    }
    return text.left(end);
}

QString keepWithinLimit(const QString& before, const QString& after, int limit, int* cursor) {
    if (characterCount(after) <= limit) {
        if (cursor != nullptr) *cursor = std::clamp(*cursor, 0, static_cast<int>(after.size()));
        return after;
    }
    const qsizetype shortest = std::min(before.size(), after.size());
    // Where the edit ended, when the caller knows it (the cursor after it): it settles a run of equal
    // characters, where the inserted part could otherwise be matched a step too late.
    const qsizetype end = cursor != nullptr && *cursor >= 0 && *cursor <= after.size() ? *cursor : after.size();
    const qsizetype grown = std::max<qsizetype>(0, after.size() - before.size());
    qsizetype prefix = 0;
    while (prefix < shortest && before[prefix] == after[prefix]) ++prefix;
    prefix = std::min(prefix, std::max<qsizetype>(0, end - grown));
    if (prefix > 0 && after[prefix - 1].isHighSurrogate()) --prefix;
    qsizetype suffix = 0;
    while (suffix < shortest - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    suffix = std::min(suffix, after.size() - end);
    if (suffix > 0 && after[after.size() - suffix].isLowSurrogate()) --suffix;

    const QString head = after.left(prefix);
    const QString tail = after.right(suffix);
    const int room = limit - characterCount(head) - characterCount(tail);
    if (room < 0) {
        // Even without this edit the text would be too long: keep its start.
        const QString kept = firstCharacters(after, limit);
        if (cursor != nullptr) *cursor = static_cast<int>(kept.size());
        return kept;
    }
    const QString inserted = firstCharacters(after.mid(prefix, after.size() - prefix - suffix), room);
    if (cursor != nullptr) *cursor = static_cast<int>(prefix + inserted.size());
    return head + inserted + tail;
}

void limitCharacters(QLineEdit* edit, int limit) {
    edit->setValidator(new CharacterLimitValidator(edit, limit));
    // The text set before the rule came in.
    if (characterCount(edit->text()) > limit) edit->setText(firstCharacters(edit->text(), limit));
}

QLabel* limitCharacters(TextField* field, int limit) {
    QLabel* counter = plainLabel(QString(), TextStyle::BodySmall, nullptr, "muted");
    counter->setWordWrap(false);
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLineEdit* edit = field->lineEdit();
    limitCharacters(edit, limit);
    const auto follow = [counter, limit](const QString& text) {
        counter->setText(counterText(characterCount(text), limit));
    };
    QObject::connect(edit, &QLineEdit::textChanged, counter, follow);
    follow(edit->text());
    return counter;
}

void limitCharacters(QPlainTextEdit* edit, int limit, QLabel* counter) {
    new PlainTextLimit(edit, limit, counter);
}

}  // namespace tavik::ui

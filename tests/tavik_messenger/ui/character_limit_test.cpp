// The character limit of text fields: input beyond it is refused where it is made (typed, pasted, replacing
// a selection), the text already there stays, and characters are code points.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/widget_driver.h"
#include "tavik_messenger/ui/character_limit.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik::ui {
namespace {

const QString kSmile = QStringLiteral("😀");

// Each kSmile is one code point in two UTF-16 units, so smiles(3) holds three characters but has
// size 6. The cursor values in the tables count units: 6 is the end of smiles(3), 10 the end of
// smiles(5).
QString smiles(int count) {
    QString text;
    for (int i = 0; i < count; ++i) text += kSmile;
    return text;
}

// One edit on a field limited to five characters: the text before, where the cursor or selection is, the
// edit, and what is left with the cursor after it.
struct Case {
    const char* name;
    QString before;
    int cursor;
    int selected;  // characters selected from the cursor on (UTF-16 units)
    std::function<void(QWidget*, const QString&)> edit;
    QString input;
    QString after;
    int cursorAfter;
};

void typeKeys(QWidget* widget, const QString& text) {
    test::type(widget, text);
}

TEST(CharacterLimitTest, ALineEditRefusesWhatDoesNotFitAndKeepsTheRest) {
    // insert() replaces the selection or goes in at the cursor, as a paste does, without the
    // clipboard.
    const auto paste = [](QWidget* w, const QString& text) { qobject_cast<QLineEdit*>(w)->insert(text); };
    // What fits is five less the characters that stay. "abc" leaves room for two, so XYZ goes in
    // as XY at 1 and the cursor ends at 3. Replacing "bc" in "abcde" keeps three, so WX fits.
    // After "abcd" one character is left, a whole emoji of two units, hence cursor 6.
    const Case cases[] = {
        {"typing at the start of a full field", "abcde", 0, 0, typeKeys, "XYZ", "abcde", 0},
        {"typing in the middle of a full field", "abcde", 2, 0, typeKeys, "X", "abcde", 2},
        {"a paste keeps what fits at the cursor", "abc", 1, 0, paste, "XYZ", "aXYbc", 3},
        {"a selection replaced by a longer paste", "abcde", 1, 2, paste, "WXYZ", "aWXde", 3},
        {"typing with room left", "ab", 2, 0, typeKeys, "cdefg", "abcde", 5},
        {"emoji count one each", smiles(3), 6, 0, paste, smiles(3), smiles(5), 10},
        {"an emoji never split", QStringLiteral("abcd"), 4, 0, paste, smiles(2), QStringLiteral("abcd") + kSmile, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* field = new TextField(QStringLiteral("Title"), &host);
        // The test owns the label it gets back; declared after host, it is deleted first.
        std::unique_ptr<QLabel> counter(limitCharacters(field, 5));
        test::showAt(&host, 400, 120);
        QLineEdit* edit = field->lineEdit();
        edit->setText(c.before);
        edit->setFocus();
        // setText() leaves the cursor at the end, so it is placed afterwards. The selection comes
        // last, since moving the cursor would clear it.
        edit->setCursorPosition(c.cursor);
        if (c.selected > 0) edit->setSelection(c.cursor, c.selected);
        c.edit(edit, c.input);
        EXPECT_EQ(edit->text(), c.after);
        EXPECT_EQ(edit->cursorPosition(), c.cursorAfter);
        EXPECT_EQ(counter->text(), QStringLiteral("%1/5").arg(c.after.toUcs4().size()));
    }
}

TEST(CharacterLimitTest, TextSetInCodeKeepsItsFirstCharacters) {
    QWidget host;
    auto* field = new TextField(QString(), &host);
    // Seven emoji are in the field before the limit is attached, so attaching has to cut them to
    // five.
    field->setText(smiles(7));
    std::unique_ptr<QLabel> counter(limitCharacters(field, 5));
    EXPECT_EQ(field->lineEdit()->text(), smiles(5)) << "text set before the rule";
    EXPECT_EQ(counter->text(), QStringLiteral("5/5"));
    field->lineEdit()->setText(QStringLiteral("abcdefgh"));
    EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("abcde"));
    field->lineEdit()->setText(QStringLiteral("ab"));
    EXPECT_EQ(counter->text(), QStringLiteral("2/5"));
}

TEST(CharacterLimitTest, ATextAreaRefusesWhatDoesNotFitAndKeepsTheRest) {
    const auto paste = [](QWidget* w, const QString& text) { qobject_cast<QPlainTextEdit*>(w)->insertPlainText(text); };
    // The line break counts as a character: "ab\nc" has four, so only the X of XYZ fits.
    const Case cases[] = {
        {"typing at the start of a full area", "abcde", 0, 0, typeKeys, "XYZ", "abcde", 0},
        {"a paste keeps what fits at the cursor", "ab\nc", 1, 0, paste, "XYZ", "aXb\nc", 2},
        {"a selection replaced by a longer paste", "abcde", 1, 2, paste, "WXYZ", "aWXde", 3},
        {"emoji count one each", smiles(3), 6, 0, paste, smiles(3), smiles(5), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* edit = new QPlainTextEdit(&host);
        auto* counter = new QLabel(&host);
        limitCharacters(edit, 5, counter);
        test::showAt(&host, 400, 200);
        edit->setPlainText(c.before);
        edit->setFocus();
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(c.cursor);
        // KeepAnchor leaves the anchor at c.cursor and moves only the position, which selects the
        // characters between. textCursor() gave a copy, so the editor changes only with
        // setTextCursor().
        if (c.selected > 0) cursor.setPosition(c.cursor + c.selected, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        c.edit(edit, c.input);
        EXPECT_EQ(edit->toPlainText(), c.after);
        EXPECT_EQ(edit->textCursor().position(), c.cursorAfter);
        EXPECT_EQ(counter->text(), QStringLiteral("%1/5").arg(c.after.toUcs4().size()));
    }
}

}  // namespace
}  // namespace tavik::ui

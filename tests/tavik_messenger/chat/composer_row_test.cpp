// The composer field holds at most one message: pastes, drops, typing and restored texts beyond 65,536
// bytes of UTF-8 are cut, and redraws with an unchanged text leave the document alone.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "tavik_messenger/chat/composer_input.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/conversation/message_text_limit.h"

namespace tavik {
namespace {

using message_text_limit::kMaxBytes;
using message_text_limit::utf8Size;

const QString kSmile = QString::fromUtf8("😀");  // four bytes, two units
const QString kHindi = QString::fromUtf8("न");  // three bytes, one unit

class ComposerRowTest : public ::testing::Test {
public:
    ComposerRowTest() {
        row.resize(600, 200);
        row.show();
    }
    QPlainTextEdit* field() { return row.input(); }
    // Puts `text` in as the screen would (no textEdited), the caret at its end.
    void fill(const QString& text) { row.update(text, false); }
    // The field's own paste (the clipboard's text through insertFromMimeData), as Ctrl+V or a drop.
    void paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        field()->paste();
    }

    ComposerRow row;
};

TEST_F(ComposerRowTest, InsertionsAreCutToWhatOneMessageCarries) {
    struct Case {
        const char* name;
        QString before;      // in the field first, caret at the end
        int selectFrom = -1;  // a selection from here to the end, replaced by the insertion
        QString inserted;
        QString expected;  // the field afterwards
        bool cut;
    };
    const QString full(kMaxBytes, 'a');
    const Case cases[] = {
        {"a paste that fits goes in whole", "hi ", -1, "there", "hi there", false},
        {"a 200 KB paste fills the field", "", -1, QString(200'000, 'b'), QString(kMaxBytes, 'b'), true},
        {"nothing goes into a full field", full, -1, "x", full, true},
        {"a selection makes room", full, kMaxBytes - 3, "xyz!", QString(kMaxBytes - 3, 'a') + "xyz", true},
        {"an emoji is never split", QString(kMaxBytes - 3, 'a'), -1, kSmile, QString(kMaxBytes - 3, 'a'), true},
        {"three-byte letters up to the last whole one", QString(kMaxBytes - 5, 'a'), -1, kHindi + kHindi,
         QString(kMaxBytes - 5, 'a') + kHindi, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(QString());
        fill(c.before);
        if (c.selectFrom >= 0) {
            QTextCursor cursor = field()->textCursor();
            cursor.setPosition(c.selectFrom);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            field()->setTextCursor(cursor);
        }
        QSignalSpy cuts(&row, &ComposerRow::textCut);
        QSignalSpy edits(&row, &ComposerRow::textEdited);
        paste(c.inserted);
        EXPECT_EQ(field()->toPlainText(), c.expected);
        EXPECT_LE(utf8Size(field()->toPlainText()), kMaxBytes);
        EXPECT_EQ(cuts.size(), c.cut ? 1 : 0);
        if (!edits.isEmpty()) {
            EXPECT_EQ(edits.back().at(0).toString(), c.expected);
        }
    }
}

TEST_F(ComposerRowTest, ABigPasteNeverReachesTheDocumentWhole) {
    // Only the part that fits is ever inserted: the field does not lay out megabytes to cut them again.
    int largest = 0;
    QObject::connect(field()->document(), &QTextDocument::contentsChange,
                     [&](int, int, int added) { largest = std::max(largest, added); });
    paste(QStringLiteral("cc ").repeated(200'000));
    EXPECT_EQ(utf8Size(field()->toPlainText()), kMaxBytes);
    EXPECT_LE(largest, kMaxBytes + 1);
}

TEST_F(ComposerRowTest, TypingAndInsertingInAFullFieldTakesTheInsertionBack) {
    fill(QString(kMaxBytes - 1, 'a'));
    QSignalSpy cuts(&row, &ComposerRow::textCut);
    field()->setFocus();
    QTest::keyClicks(field(), "xyz");
    EXPECT_EQ(field()->toPlainText(), QString(kMaxBytes - 1, 'a') + "x");
    EXPECT_EQ(cuts.size(), 2);
    // An insertion in the middle (an emoji from the sheet) loses its own end, not the text's end.
    QTextCursor cursor(field()->document());
    cursor.setPosition(0);
    cursor.deleteChar();
    cursor.insertText(kHindi);
    const QString text = field()->toPlainText();
    EXPECT_EQ(text, QString(kMaxBytes - 2, 'a') + "x") << "the three-byte letter does not fit in the one byte freed";
}

TEST_F(ComposerRowTest, RedrawsWithTheSameTextLeaveTheDocumentAlone) {
    const QString text = QString("word ").repeated(13'000);
    fill(text);
    const int revision = field()->document()->revision();
    QSignalSpy edits(&row, &ComposerRow::textEdited);
    for (int i = 0; i < 5; ++i) row.update(text, i % 2 == 0);
    EXPECT_EQ(field()->document()->revision(), revision);
    // A restored text longer than a message is cut once; the same text again sets nothing.
    const QString longer(100'000, 'd');
    fill(longer);
    EXPECT_EQ(field()->toPlainText().size(), kMaxBytes);
    const int afterCut = field()->document()->revision();
    row.update(longer, false);
    EXPECT_EQ(field()->document()->revision(), afterCut);
    EXPECT_TRUE(edits.isEmpty());
}

TEST_F(ComposerRowTest, ALongRunWithoutSpacesWrapsAnywhere) {
    // Searching every line of an unbroken run for a word break costs seconds at 64 KB; such a text wraps
    // anywhere, ordinary text at word boundaries.
    fill("an ordinary sentence with words");
    EXPECT_EQ(field()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    fill(QString(20'000, 'x'));
    EXPECT_EQ(field()->wordWrapMode(), QTextOption::WrapAnywhere);
    fill("back to words");
    EXPECT_EQ(field()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

TEST(MessageTextLimitTest, CountsAndCutsUtf8WithoutSplittingCodePoints) {
    using namespace message_text_limit;
    EXPECT_EQ(utf8Size(QString::fromUtf8("aé字😀")), 1 + 2 + 3 + 4);
    EXPECT_EQ(utf8Size(QString(QChar(0xD800))), 3) << "an unpaired surrogate is written as U+FFFD";
    const QString mixed = QString::fromUtf8("aé字😀b");
    const std::pair<qsizetype, qsizetype> prefixes[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 3},
                                                        {9, 3}, {10, 5}, {11, 6}, {100, 6}};
    for (const auto& [bytes, units] : prefixes) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(fittingUnits(mixed, bytes), units);
    }
    bool cut = true;
    EXPECT_EQ(fitted(QString(kMaxBytes, 'a'), &cut).size(), kMaxBytes);
    EXPECT_FALSE(cut);
    EXPECT_EQ(fitted(QString(kMaxBytes / 2, QChar(0x00E9)) + "a", &cut).size(), kMaxBytes / 2);
    EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace tavik

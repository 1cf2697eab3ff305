// Image content inserted into the composer field: the accepted types come out as a named file and leave the
// text alone; anything else is inserted as the field would insert it.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "tavik_messenger/chat/composer_input.h"

namespace tavik {
namespace {

struct Inserted {
    QByteArray bytes;
    QString name;
};

// What the field did with `data` pasted into it: the image it handed out, if any, and its text after.
struct Outcome {
    std::optional<Inserted> image;
    QString text;
};

Outcome paste(std::unique_ptr<QMimeData> data) {
    ComposerInput field;
    field.setPlainText(QStringLiteral("typed "));
    field.moveCursor(QTextCursor::End);
    std::optional<Inserted> image;
    QObject::connect(&field, &ComposerInput::imageInserted,
                     [&](const QByteArray& bytes, const QString& name) {
                         image = Inserted{bytes, name};
                     });
    QApplication::clipboard()->setMimeData(data.release());
    field.paste();
    return {image, field.toPlainText()};
}

TEST(ComposerInputTest, PastedImagesBecomeNamedFilesAndOtherContentStaysText) {
    const QByteArray bytes("\x89PNG not really an image", 24);
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> formats;
        QString text;              // the plain-text part of the content, if any
        const char* expectedName;  // nullptr: no image handed out
        QString expectedText;
    };
    const Case cases[] = {
        {"png", {{"image/png", bytes}}, {}, "clipboard.png", "typed "},
        {"jpeg is jpg", {{"image/jpeg", bytes}}, {}, "clipboard.jpg", "typed "},
        {"webp", {{"image/webp", bytes}}, {}, "clipboard.webp", "typed "},
        {"image beside text: the image, no text",
         {{"image/webp", bytes}},
         "caption",
         "clipboard.webp",
         "typed "},
        {"another image type is not attached", {{"image/gif", bytes}}, "gif text", nullptr, "typed gif text"},
        {"an accepted type without bytes", {{"image/png", {}}}, "just text", nullptr, "typed just text"},
        {"the first type with bytes wins",
         {{"image/png", {}}, {"image/jpeg", bytes}},
         {},
         "clipboard.jpg",
         "typed "},
        {"plain text", {}, "hello", nullptr, "typed hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = std::make_unique<QMimeData>();
        for (const auto& [type, content] : c.formats) data->setData(type, content);
        if (!c.text.isEmpty()) data->setText(c.text);
        const Outcome outcome = paste(std::move(data));
        if (c.expectedName == nullptr) {
            EXPECT_FALSE(outcome.image.has_value());
        } else {
            ASSERT_TRUE(outcome.image.has_value());
            EXPECT_EQ(outcome.image->name, QString::fromLatin1(c.expectedName));
            EXPECT_EQ(outcome.image->bytes, bytes);
        }
        EXPECT_EQ(outcome.text, c.expectedText);
    }
}

// A dropped image is taken the same way (the drop is how a file manager or browser inserts one).
TEST(ComposerInputTest, ADroppedImageIsAcceptedAndHandedOut) {
    ComposerInput field;
    field.resize(300, 80);
    QSignalSpy inserted(&field, &ComposerInput::imageInserted);
    QMimeData data;
    data.setData(QStringLiteral("image/jpeg"), QByteArray("jpeg bytes"));
    const QPointF at(field.viewport()->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &drop);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.at(0).at(0).toByteArray(), QByteArray("jpeg bytes"));
    EXPECT_EQ(inserted.at(0).at(1).toString(), QStringLiteral("clipboard.jpg"));
    EXPECT_EQ(field.toPlainText(), QString());
}

}  // namespace
}  // namespace tavik

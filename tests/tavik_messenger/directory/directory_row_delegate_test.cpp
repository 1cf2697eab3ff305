#include "tavik_messenger/directory/directory_row_delegate.h"

#include <QApplication>
#include <QListView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/ink.h"
#include "support/widget_driver.h"
#include "tavik_messenger/directory/directory_row_model.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

constexpr DirectoryRowStyle kStyle{.height = 76, .avatarRadius = 26, .avatarFontSize = 20, .dividerInset = -1};
// Where the title starts: the avatar and the gaps on both sides of it.
constexpr int kTextLeft = 16 + 2 * 26 + 16;

struct RowList {
    RowList() {
        view.setModel(&model);
        new DirectoryRowDelegate(&view, kStyle);
        test::showAt(&view, 360, kStyle.height);
    }
    // The painted width of the title `title` beside an avatar letter.
    int titleInk(const QString& title) {
        model.setRows({{.key = "k", .title = title, .avatarText = QStringLiteral("A")}});
        view.doItemsLayout();
        const QImage image = test::paintedOnWhite(view.viewport());
        return test::inkWidth(image, QRect(kTextLeft, 0, image.width() - kTextLeft, kStyle.height));
    }
    QListView view;
    DirectoryRowModel model;
};

TEST(DirectoryRowDelegateTest, TitlesPaintEachEmojiSequenceAsOneGlyph) {
    for (const char* language : {"en", "hi"}) {
        SCOPED_TRACE(language);
        RowList list;
        QFont font = QApplication::font();
        list.view.setFont(l10n::localizedTheme(font, language));
        const int one = list.titleInk(QString::fromUtf8("😀"));
        ASSERT_GT(one, 8);
        // Alone and after Devanagari letters (Qt would set the emoji in that script's fonts only).
        for (const QString& before : {QString(), QString::fromUtf8("राम ")}) {
            const int withOne = list.titleInk(before + QString::fromUtf8("😀"));
            for (const char* sequence : {"🇩🇪", "🏳️‍🌈", "👍🏽", "🧑🏽‍💻", "1️⃣", "❤️‍🔥"}) {
                SCOPED_TRACE(before.toStdString() + sequence);
                EXPECT_LT(std::abs(list.titleInk(before + QString::fromUtf8(sequence)) - withOne), one * 0.4);
            }
        }
    }
}

}  // namespace
}  // namespace tavik

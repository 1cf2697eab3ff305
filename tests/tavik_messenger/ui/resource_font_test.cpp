#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QResource>

#include "support/sanitizers.h"
#include "tavik_messenger/l10n/resource_font.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavik {
namespace {

// Not registered by anything else in these tests: the first use below opens its face.
const QString kFont = QStringLiteral(":/packages/tavik_messenger/fonts/NotoSansDevanagari-Regular.ttf");

using test::kAddressSanitizer;

#if defined(__GLIBC__)
// Heap held in blocks large enough for glibc to map them on their own: where a copy of a font file goes.
std::size_t largeBlocks() {
    return mallinfo2().hblkhd;
}
#endif

// A compiled-in font is registered and drawn from the binary's own bytes: neither the registration nor
// FreeType's face keeps a heap copy of the file.
TEST(ResourceFontTest, CompiledInFontIsDrawnWithoutAHeapCopy) {
    const QResource resource(kFont);
    if (!resource.isValid()) GTEST_SKIP() << "built without the Devanagari font";
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << "a compressed font is copied";
#if defined(__GLIBC__)
    // A fixed threshold: glibc otherwise raises it after earlier tests free large blocks, and a copy would
    // then hide among the small ones.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const std::size_t before = largeBlocks();
#endif
    const int id = l10n::addResourceFont(kFont);
    ASSERT_GE(id, 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    ASSERT_FALSE(families.isEmpty());
    QFont font(families.front());
    font.setPixelSize(24);
    font.setStyleStrategy(QFont::NoFontMerging);
    QImage canvas(200, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.drawText(canvas.rect(), QString::fromUtf16(u"\u0939\u093F\u0928\u094D\u0926\u0940"));
    }
    EXPECT_TRUE(QFontMetrics(font).inFont(QChar(0x0939))) << "the registered face does not draw Devanagari";
#if defined(__GLIBC__)
    if (kAddressSanitizer) return;  // freed memory waits in a quarantine there
    const std::size_t grown = largeBlocks() - before;
    EXPECT_LT(grown, static_cast<std::size_t>(resource.size()))
        << "large heap blocks grew by " << grown << " bytes for a font of " << resource.size();
#endif
}

TEST(ResourceFontTest, MissingResourceIsRefused) {
    EXPECT_EQ(l10n::addResourceFont(QStringLiteral(":/packages/tavik_messenger/fonts/none.ttf")), -1);
}

}  // namespace
}  // namespace tavik

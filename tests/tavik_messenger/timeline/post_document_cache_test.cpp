#include <gtest/gtest.h>

#include "tavik_messenger/timeline/post_document_cache.h"

namespace tavik {
namespace {

QString post(char letter, qsizetype units) {
    return QString(units, QLatin1Char(letter));
}

PostDocument parsed(const QString& text) {
    return PostDocument::parseUnlabelled(text, false, false);
}

TEST(PostDocumentCacheTest, KeepsLongPostsByTextAndOptions) {
    PostDocumentCache cache;
    const QString text = QStringLiteral("*a* ").repeated(4000);
    cache.put(text, false, false, parsed(text));
    const auto held = cache.find(text, false, false);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->plainText, parsed(text).plainText);
    EXPECT_EQ(held->spans.size(), parsed(text).spans.size());
    // The options change what the parse makes of images and links.
    EXPECT_FALSE(cache.find(text, true, false));
    EXPECT_FALSE(cache.find(text, false, true));
    EXPECT_FALSE(cache.find(text + QLatin1Char('x'), false, false));

    // Short posts parse quicker than they are looked up.
    const QString shortPost = post('s', PostDocumentCache::kFrom - 1);
    cache.put(shortPost, false, false, parsed(shortPost));
    EXPECT_FALSE(cache.find(shortPost, false, false));
}

TEST(PostDocumentCacheTest, HoldsNoMoreThanItsBoundDroppingTheLeastRecentlyUsed) {
    PostDocumentCache cache;
    // Each entry counts its text, its plain text and its span (with a line break): a little over three times
    // the text, so three fit and a fourth does not.
    const qsizetype units = PostDocumentCache::kHeldUnits / 10;
    const QString a = post('a', units), b = post('b', units), c = post('c', units), d = post('d', units);
    cache.put(a, false, false, parsed(a));
    cache.put(b, false, false, parsed(b));
    cache.put(c, false, false, parsed(c));
    EXPECT_TRUE(cache.find(a, false, false));  // now the most recently used
    cache.put(d, false, false, parsed(d));
    EXPECT_LE(cache.heldUnits(), PostDocumentCache::kHeldUnits);
    EXPECT_TRUE(cache.find(a, false, false));
    EXPECT_FALSE(cache.find(b, false, false));
    EXPECT_TRUE(cache.find(c, false, false));
    EXPECT_TRUE(cache.find(d, false, false));

    // Putting the same post again replaces it rather than counting it twice.
    const qsizetype before = cache.heldUnits();
    cache.put(d, false, false, parsed(d));
    EXPECT_EQ(cache.heldUnits(), before);

    cache.clear();
    EXPECT_EQ(cache.heldUnits(), 0);
    EXPECT_FALSE(cache.find(a, false, false));
}

}  // namespace
}  // namespace tavik

/*
 * Runs cmark on memory from CmarkArena and checks the result in two ways: by comparing the HTML
 * with that of a parse through the default allocator, and by calling the arena's calloc, realloc
 * and free directly and looking at the bytes. The allocator comes from a static function that
 * takes no arena, so the memory is served by whichever CmarkArena is alive, the innermost if they
 * nest. Each test therefore creates its arena before it allocates, and the HTML is copied into a
 * std::string so that it outlives the arena.
 */
#include <gtest/gtest.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tavik_messenger/timeline/cmark_arena.h"

namespace tavik {
namespace {

// cmark's HTML for the text, parsed with the given allocator (the default one when null).
std::string html(const std::string& text, cmark_mem* mem) {
    // Must come first: cmark_find_syntax_extension returns null for a name that has not been
    // registered.
    cmark_gfm_core_extensions_ensure_registered();
    const int options = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_FOOTNOTES;
    cmark_parser* parser = mem ? cmark_parser_new_with_mem(options, mem) : cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* root = cmark_parser_finish(parser);
    // The rendered HTML has to be freed by the allocator that made it, so one choice serves both
    // the render and the free.
    cmark_mem* allocator = mem ? mem : cmark_get_default_mem_allocator();
    // The extension list belongs to the parser, which is therefore freed only after rendering.
    char* rendered = cmark_render_html_with_mem(root, options, cmark_parser_get_syntax_extensions(parser), allocator);
    std::string out(rendered);
    allocator->free(rendered);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return out;
}

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// The arena must give cmark what calloc and realloc would: zeroed blocks, contents kept as blocks grow, no
// block overlapping another. A parse through it renders exactly as one through the system's allocator.
TEST(CmarkArenaTest, AParseThroughTheArenaRendersAsOneThroughTheSystemAllocator) {
    // Size and repetition load the allocator: the code block alone is 5,000 lines of 42 bytes,
    // about 210,000 bytes in one buffer that has to keep growing.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a rich document",
         repeat("# Title\n\nSome *emphasis*, **strong**, ~~struck~~ and `code`; a [link](https://example.com \"t\")"
                " and https://auto.example.org/path.\n\n- [ ] task\n- [x] done\n  1. nested\n\n"
                "| a | b |\n|---|:-:|\n| 1 | 2 |\n\n> quote[^1]\n\n[^1]: a note\n\n```cpp\nint x = 1;\n```\n\n",
                200)},
        {"nested brackets", repeat("[", 20000) + "a" + repeat("]", 20000)},
        {"many link closers", repeat("a]", 20000)},
        {"entity soup", repeat("&amp;&#x27;&lt;&#9731;&nbsp;&bogus;", 1500)},
        {"one growing code block", "```\n" + repeat("a line of code that makes the buffer grow\n", 5000) + "```\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = html(c.text, nullptr);
        std::string actual;
        std::size_t mapped = 0;
        {
            // This scope bounds the arena's life; what leaves it is a string copy and a number,
            // both still valid afterwards.
            CmarkArena arena;
            actual = html(c.text, CmarkArena::allocator());
            mapped = arena.mapped();
        }
        EXPECT_EQ(actual, expected);
        // Zero here would mean that cmark never used the arena and that the comparison proved
        // nothing.
        EXPECT_GT(mapped, 0u);
    }
}

bool allZero(const void* block, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

bool filledWith(const void* block, std::size_t size, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

TEST(CmarkArenaTest, BlocksAreZeroedAlignedApartAndKeptWhenTheyGrow) {
    CmarkArena arena;
    cmark_mem* mem = CmarkArena::allocator();
    // 100 bytes is no multiple of 16, so a block placed right behind this one is aligned only if
    // the arena rounds up.
    auto* a = static_cast<char*>(mem->calloc(10, 10));
    ASSERT_TRUE(allZero(a, 100));
    std::memset(a, 0xA1, 100);
    auto* b = static_cast<char*>(mem->calloc(1, 40));
    ASSERT_TRUE(allZero(b, 40));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    EXPECT_TRUE(b >= a + 100 || b + 40 <= a) << "blocks overlap";
    std::memset(b, 0xB2, 40);

    // An older block moves when it grows, with its contents; the newest grows where it is.
    a = static_cast<char*>(mem->realloc(a, 5000));
    // Only the first 100 bytes are defined after the growth, since realloc promises nothing about
    // the added ones.
    EXPECT_TRUE(filledWith(a, 100, 0xA1));
    std::memset(a, 0xA1, 5000);
    char* grown = static_cast<char*>(mem->realloc(a, 9000));
    EXPECT_EQ(grown, a);
    EXPECT_TRUE(filledWith(grown, 5000, 0xA1));
    EXPECT_TRUE(filledWith(b, 40, 0xB2)) << "a block was overwritten when another grew";

    // A block given back in part must not come back dirty as a fresh one.
    std::memset(grown, 0xC3, 9000);
    // Shrinking from 9,000 to 16 lets go of 8,984 bytes that hold 0xC3. The calloc below may be
    // served from them and must still return zeros.
    EXPECT_EQ(mem->realloc(grown, 16), grown);
    EXPECT_TRUE(allZero(mem->calloc(1, 8000), 8000));

    // Larger than a chunk, and past the chunk in use.
    auto* big = static_cast<char*>(mem->calloc(3, 1 << 20));
    EXPECT_TRUE(allZero(big, 3 << 20));
    EXPECT_NE(mem->realloc(nullptr, 64), nullptr);
    EXPECT_GE(arena.mapped(), std::size_t{3} << 20);
    mem->free(big);
    EXPECT_TRUE(filledWith(b, 40, 0xB2));
}

TEST(CmarkArenaTest, ArenasNestAndTheInnerOneServesUntilItGoes) {
    CmarkArena outer;
    const std::string text = repeat("*a* ", 2000);
    {
        CmarkArena inner;
        EXPECT_EQ(html(text, CmarkArena::allocator()), html(text, nullptr));
        EXPECT_GT(inner.mapped(), 0u);
    }
    // Read once the inner arena is gone, so growth after this point shows that the outer one
    // serves again.
    const std::size_t before = outer.mapped();
    EXPECT_EQ(html(text, CmarkArena::allocator()), html(text, nullptr));
    EXPECT_GT(outer.mapped(), before);
}

}  // namespace
}  // namespace tavik

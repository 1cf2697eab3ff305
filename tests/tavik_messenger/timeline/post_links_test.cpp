/*
 * Checks which addresses in a post may be opened, embedded, shared or turned into buttons. Each
 * test passes literal strings or JSON records to functions and compares what they return with a
 * table or a value built by hand; no state is shared between tests. The address table runs each
 * string through three rules, from the widest to the narrowest: link, image, video.
 */
#include <gtest/gtest.h>

#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/media/export_warning.h"
#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// Turns a refusal into the word none, so that table rows hold plain strings and a failed
// comparison prints readable text.
std::string text(const std::optional<boost::urls::url>& u) {
    return u ? std::string(u->buffer()) : std::string("none");
}

TEST(PostLinksTest, MarkdownContentTypes) {
    // The part before the first semicolon decides, with blanks trimmed and case ignored. It must
    // match as a whole: text/markdownish fails, and so does ";text/markdown", where nothing stands
    // before the semicolon.
    for (const auto& [type, markdown] : std::vector<std::pair<const char*, bool>>{
             {"text/markdown", true},
             {"text/markdown; charset=utf-8", true},
             {"  TEXT/Markdown  ;charset=utf-8", true},
             {"text/markdownish", false},
             {"text/plain", false},
             {"", false},
             {";text/markdown", false},
         }) {
        EXPECT_EQ(isMarkdownPost(type), markdown) << type;
    }
}

TEST(PostLinksTest, AddressesAPostMayOpenOrEmbed) {
    struct Row {
        const char* text;
        const char* link;   // externalPostLink
        const char* image;  // externalImageUri
        // Adds to the image rule that the path must end in .mp4, in either case: /v/clip.MP4
        // passes, while /v?name=clip.mp4 has the name only in its query.
        const char* video;  // externalVideoUri
    };
    // A link needs http or https, a host, no user name or password, and no blank or control
    // character. Its scheme comes back in lower case, but a written :443 stays. An image also
    // needs https, port 443 or none, no fragment, and a dotted host that is not an IP address, a
    // local name or ended by a dot. No image extension is required.
    const std::vector<Row> rows{
        {"https://example.com/a", "https://example.com/a", "https://example.com/a", "none"},
        {"HTTP://example.com/", "http://example.com/", "none", "none"},
        {"https://user:pw@example.com/", "none", "none", "none"},
        {"https://example.com/a b", "none", "none", "none"},
        {"https://example.com/\x7f", "none", "none", "none"},
        {"javascript:alert(1)", "none", "none", "none"},
        {"file:///etc/passwd", "none", "none", "none"},
        {"mailto:me@example.com", "none", "none", "none"},
        {"https:///nohost", "none", "none", "none"},
        {"/relative", "none", "none", "none"},
        {"https://cdn.example.com/v/clip.MP4", "https://cdn.example.com/v/clip.MP4",
         "https://cdn.example.com/v/clip.MP4", "https://cdn.example.com/v/clip.MP4"},
        {"https://cdn.example.com/v?name=clip.mp4", "https://cdn.example.com/v?name=clip.mp4",
         "https://cdn.example.com/v?name=clip.mp4", "none"},
        {"https://cdn.example.com:443/a.mp4", "https://cdn.example.com:443/a.mp4", "https://cdn.example.com:443/a.mp4",
         "https://cdn.example.com:443/a.mp4"},
        {"https://cdn.example.com:8443/a.png", "https://cdn.example.com:8443/a.png", "none", "none"},
        {"https://example.com/a.png#frag", "https://example.com/a.png#frag", "none", "none"},
        {"https://192.168.1.2/a.png", "https://192.168.1.2/a.png", "none", "none"},
        {"https://[::1]/a.png", "https://[::1]/a.png", "none", "none"},
        {"https://printer.local/a.png", "https://printer.local/a.png", "none", "none"},
        {"https://app.localhost/a.png", "https://app.localhost/a.png", "none", "none"},
        {"https://db.internal/a.png", "https://db.internal/a.png", "none", "none"},
        {"https://intranet/a.png", "https://intranet/a.png", "none", "none"},
        {"https://example.com./a.png", "https://example.com./a.png", "none", "none"},
        {"http://example.com/a.png", "http://example.com/a.png", "none", "none"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text(externalPostLink(r.text)), r.link) << r.text;
        EXPECT_EQ(text(externalImageUri(r.text)), r.image) << r.text;
        EXPECT_EQ(text(externalVideoUri(r.text)), r.video) << r.text;
    }
}

TEST(PostLinksTest, ReplyAnchors) {
    // The anchor must be the whole href. Its number starts with 1 to 9 and has at most fifteen
    // digits, so 999999999999999 is read and 1000000000000000 is not. A trailing letter refuses
    // the anchor instead of cutting the number short.
    for (const auto& [href, sequence] : std::vector<std::pair<const char*, std::optional<std::int64_t>>>{
             {"#tavik-message-1", 1},
             {"#tavik-message-42", 42},
             {"#tavik-message-999999999999999", 999999999999999},
             {"#tavik-message-1000000000000000", std::nullopt},
             {"#tavik-message-0", std::nullopt},
             {"#tavik-message-042", std::nullopt},
             {"#tavik-message-", std::nullopt},
             {"#tavik-message-4a", std::nullopt},
             {"#tavik-message--4", std::nullopt},
             {"x#tavik-message-4", std::nullopt},
             {"https://example.com/#tavik-message-4", std::nullopt},
         }) {
        EXPECT_EQ(reply_quote::quotedSequence(href), sequence) << href;
    }
}

TEST(PostLinksTest, CommunityShareLinkOnlyForLivePublicCommunitiesOnHttps) {
    const std::string id(32, 'c');
    const bj::object community{{"id", id}, {"type", "channel"}, {"visibility", "public"}, {"deleted", false}};
    // The server is reduced to its origin first: lower-case host, no final slash, port 8443 kept.
    // Then : and / become %3A and %2F, so that it fits into one query value.
    const std::string expected = "https://" + action_link::publicLinkHost() + "/action/community?id=" + id +
                                 "&server=https%3A%2F%2Fchat.example.org%3A8443";
    EXPECT_EQ(communityShareLink(community, "https://Chat.Example.org:8443/"), expected);
    ASSERT_TRUE(ActionLink::parse(expected)) << "the link must pass the action-link gate";
    // A group is shared like a channel, and a record without a deleted field counts as live.
    EXPECT_TRUE(communityShareLink(bj::object{{"id", id}, {"type", "group"}, {"visibility", "public"}},
                                   "https://chat.example.org"));

    // Copies the valid record and changes one field, so that a refusal can only come from that
    // field.
    auto with = [&](const char* key, const bj::value& value) {
        bj::object changed = community;
        changed[key] = value;
        return bj::value(changed);
    };
    const std::vector<std::pair<const char*, bj::value>> refused{
        {"private", with("visibility", "private")},
        {"deleted", with("deleted", true)},
        {"direct chat", with("type", "direct")},
        {"upper-case id", with("id", bj::value(std::string(32, 'C')))},
        {"short id", with("id", bj::value(std::string(31, 'c')))},
        {"not an object", bj::value("x")},
    };
    for (const auto& [what, record] : refused) {
        EXPECT_EQ(communityShareLink(record, "https://chat.example.org"), std::nullopt) << what;
    }
    EXPECT_EQ(communityShareLink(community, "http://chat.example.org"), std::nullopt);
    EXPECT_EQ(communityShareLink(community, "https://user@chat.example.org"), std::nullopt);
}

TEST(PostLinksTest, SharedTextAndExportRule) {
    EXPECT_EQ(sharedMessageText("hi", QString("https://l")), "hi\n\nhttps://l");
    EXPECT_EQ(sharedMessageText("hi", QString()), "hi");
    EXPECT_EQ(sharedMessageText("hi", std::nullopt), "hi");

    // The modes otp and dh warn even when the flag is false. Without a mode the flag alone
    // decides.
    EXPECT_FALSE(needsExportWarning("cloud", false));
    EXPECT_TRUE(needsExportWarning(std::nullopt, true));
    EXPECT_TRUE(needsExportWarning("otp", false));
    EXPECT_TRUE(needsExportWarning("dh", false));
    EXPECT_FALSE(needsExportWarning(std::nullopt, false));
}

TEST(PostLinksTest, PlainPostActionButtonsAreAcceptedDistinctAndAtMostEight) {
    const std::string host = "https://" + action_link::publicLinkHost();
    QString text = QString::fromStdString(host + "/action/contact?username=rep ");
    text += QString::fromStdString(host + "/action/contact?username=rep " + host + "/action/contact?username=rep\n");
    text += QStringLiteral("https://example.com/page ");  // an ordinary address gets no button
    // With the repeated address counted once, these ten make eleven. The limit of eight keeps the
    // earliest in text order: rep at index 0, u0 at 1 and u6 at 7, while u7 to u9 drop out.
    for (int i = 0; i < 10; ++i) text += QString::fromStdString(host + "/action/contact?username=u" + std::to_string(i) + " ");
    const auto links = PostContent::plainActionLinks(text);
    ASSERT_EQ(links.size(), 8u);
    EXPECT_EQ(links[0].toStdString(), host + "/action/contact?username=rep");
    EXPECT_EQ(links[1].toStdString(), host + "/action/contact?username=u0");
    EXPECT_EQ(links[7].toStdString(), host + "/action/contact?username=u6");
    EXPECT_TRUE(PostContent::plainActionLinks("see https://example.com and /actions/x").empty());
}

}  // namespace
}  // namespace tavik

#include <gtest/gtest.h>

#include <string>

#include "tavik_messenger/media/remote_address.h"
#include "tavik_messenger/timeline/post_links.h"

namespace tavik {
namespace {

struct AddressCase {
    const char* text;
    bool image;  // passes the image gate
    bool video;  // passes the video gate
};

// Both gates, and the post document's own readers of the same rules, must agree on every address.
TEST(RemoteAddress, GatesAfterNormalisation) {
    const AddressCase cases[] = {
        // Accepted forms.
        {"https://img.example.com/a.png", true, false},
        {"https://img.example.com:443/a.png", true, false},
        {"https://img.example.com/a.png?size=large", true, false},
        {"https://IMG.Example.COM/clip.MP4", true, true},
        {"https://cdn.example.com/v/clip.mp4?t=10", true, true},
        // Schemes.
        {"http://img.example.com/a.png", false, false},
        {"ftp://img.example.com/a.png", false, false},
        {"file:///etc/passwd", false, false},
        {"data:image/png;base64,AAAA", false, false},
        {"//img.example.com/a.png", false, false},
        // Ports.
        {"https://img.example.com:8443/a.png", false, false},
        {"https://img.example.com:80/a.mp4", false, false},
        {"https://img.example.com:0/a.png", false, false},
        // User information, also empty names with a password.
        {"https://user@img.example.com/a.png", false, false},
        {"https://user:pw@img.example.com/a.mp4", false, false},
        {"https://:pw@img.example.com/a.png", false, false},
        // Fragment.
        {"https://img.example.com/a.png#x", false, false},
        // Host names that are no public names.
        {"https://localhost/a.png", false, false},
        {"https://intranet/a.png", false, false},
        {"https://printer.local/a.png", false, false},
        {"https://app.localhost/a.png", false, false},
        {"https://db.internal/a.png", false, false},
        {"https://img.example.com./a.png", false, false},
        // IP literals in every notation Qt reads; all become 127.0.0.1, ::1 and the like before the request.
        {"https://127.0.0.1/a.png", false, false},
        {"https://127.1/a.png", false, false},
        {"https://0x7f.1/a.png", false, false},
        {"https://0x7f000001/a.png", false, false},
        {"https://0177.0.0.1/a.png", false, false},
        {"https://2130706433/a.png", false, false},
        {"https://10.0.0.5/a.mp4", false, false},
        {"https://192.168.1.1/a.png", false, false},
        {"https://169.254.169.254/latest/meta-data", false, false},
        {"https://[::1]/a.png", false, false},
        {"https://[fe80::1]/a.png", false, false},
        {"https://[::ffff:127.0.0.1]/a.png", false, false},
        {"https://[fd00::1]/a.mp4", false, false},
        // Percent-escapes in the host are no valid host; in the path they are read as Qt sends them.
        {"https://%31%32%37.0.0.1/a.png", false, false},
        {"https://img.example.com/clip%2Emp4", true, true},
        {"https://img.example.com/clip%2emp4", true, true},
        {"https://img.example.com/clip.mp4%3Fx", true, false},
        {"https://img.example.com/clip?file=a.mp4", true, false},
        {"https://img.example.com/clip.mp4/", true, false},
        // Text that is no URL.
        {"https://img.example.com/a b.png", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(remote_address::imageUrl(text).has_value(), c.image) << c.text;
        EXPECT_EQ(remote_address::videoUrl(text).has_value(), c.video) << c.text;
        EXPECT_EQ(externalImageUri(c.text).has_value(), c.image) << c.text;
        EXPECT_EQ(externalVideoUri(c.text).has_value(), c.video) << c.text;
    }
}

TEST(RemoteAddress, TheRequestedUrlIsTheCheckedOne) {
    const auto url = remote_address::imageUrl(QStringLiteral("https://IMG.example.com:443/a%2Epng?q=1"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), QStringLiteral("img.example.com"));
    EXPECT_EQ(url->path(), QStringLiteral("/a.png"));
    EXPECT_EQ(url->query(), QStringLiteral("q=1"));
}

}  // namespace
}  // namespace tavik

// A bot's card in the list: the webhook address it shows never carries a user name or password, and a long
// one is shortened to the card rather than widening it past its page.
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include "support/dialog_window.h"
#include "tavik_messenger/bots/bot_card.h"
#include "tavik_messenger/bots/bot_record.h"

namespace tavik {
namespace {

namespace bj = boost::json;

bj::object botWith(const std::string& url) {
    return bj::object{{"id", "b1"}, {"name", "Helper"}, {"url", url}, {"enabled", true}};
}

class BotCardTest : public test::DialogWindowTest {};

TEST_F(BotCardTest, TheWebhookIsShownWithoutItsUserInfo) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://hooks.example.org/in?x=1", "https://hooks.example.org/in?x=1"},
        {"https://user:secret@hooks.example.org/in", "https://hooks.example.org/in"},
        {"https://user@hooks.example.org:8443/in", "https://hooks.example.org:8443/in"},
        // Not an address QUrl accepts: the part before the host goes all the same.
        {"https://us er:sec ret@hooks example/in", "https://hooks example/in"},
        {"user:secret@hooks.example.org", "hooks.example.org"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(bot_record::shownWebhook(botWith(c.url)), QString::fromUtf8(c.shown));
    }
}

TEST_F(BotCardTest, ALongAddressIsShortenedToTheCardAndItsMenuStaysInside) {
    open(480, 700);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    const std::string url = "https://name:hunter2@hooks.example.org/" + std::string(6000, 'a') + "/end";
    auto* card = new BotCard(botWith(url));
    column->addWidget(card);
    column->addStretch(1);
    navigator->push(page);
    ASSERT_TRUE(test::waitUntil([&] { return card->isVisible() && card->width() > 0; }));
    test::settle(30);
    shot("bot-card-long-webhook");

    EXPECT_LE(card->geometry().right(), page->width());
    QToolButton* menu = card->menuButton();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_LE(card->mapTo(page, menu->geometry().bottomRight()).x(), page->width());
    auto* subtitle = test::find<QLabel>(card, "botCardSubtitle");
    ASSERT_NE(subtitle, nullptr);
    const QString text = subtitle->text();
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("name:"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("https://hooks."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/end"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("…"))) << text.toStdString();
    EXPECT_LT(text.size(), 400);
    // Every line fits the label.
    for (const QString& line : text.split(u'\n'))
        EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(line), subtitle->width()) << line.toStdString();

    if (test::screenshotsEnabled()) {
        language("hi");
        card->retranslate();
        test::settle(30);
        shot("bot-card-long-webhook");
        language("en");
        card->retranslate();
    }

    // A wider window gives the address more room.
    const int before = text.size();
    window->resize(900, 700);
    ASSERT_TRUE(test::waitUntil([&] { return subtitle->text().size() > before; }));
    EXPECT_LE(card->geometry().right(), page->width());
}

}  // namespace
}  // namespace tavik

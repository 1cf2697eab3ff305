// Two accounts against the local server through the community screens: Alice creates a group and a
// channel from the catalogue, Bob finds them page by page and by search and joins, Alice makes Bob an admin
// and renames the group, Bob leaves, Alice deletes the channel and Bob's chat list drops it.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

#include <QListView>
#include <gtest/gtest.h>

#include "community_server_fixture.h"
#include "support/list_rows.h"
#include "tavik_messenger/communities/community_catalog_screen.h"
#include "tavik_messenger/communities/community_info_screen.h"

namespace tavik::test {
namespace {

class CommunityScreensServerTest : public CommunityServerTest {
public:
    Found<CommunityCatalogScreen> catalog() {
        return lookUp<CommunityCatalogScreen>(window.get(), "communityCatalog");
    }

    std::shared_ptr<Watched<std::optional<std::string>>> openCatalog(Account& who) {
        open(900, 700);
        auto shown = watch(showCommunityCatalog(navigator, who.directory));
        EXPECT_TRUE(waitUntil([&] { return catalog() != nullptr && !catalog()->loading(); }));
        return shown;
    }
    // The titles of the rows the catalogue shows now.
    QStringList shownRows() { return rowTexts(find<QListView>(window.get(), "catalogList")); }
    void search(const QString& query) {
        QLineEdit* field = need<QLineEdit>(window.get(), "catalogSearch.input");
        field->clear();
        type(field, query);
    }
    // Creates a community through the catalogue's create button; returns its conversation key.
    std::string createFromCatalog(Account& who, const QString& title, const QString& description, bool channel) {
        auto shown = openCatalog(who);
        click(find(window.get(), "catalogCreate"));
        EXPECT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        // Set rather than typed: the key simulation knows no Devanagari.
        need<QLineEdit>(top(), "communityEditTitle.input")->setText(title);
        need<QPlainTextEdit>(top(), "communityEditDescription")->setPlainText(description);
        if (channel) click(find<QToolButton>(top(), "communityEditType.channel"));
        shot("community-editor-create");
        click(find(top(), "communityEditSave"));
        EXPECT_TRUE(waitUntil([&] { return shown->done; }));
        window.reset();
        return shown->value && *shown->value ? **shown->value : std::string();
    }
    // Bob's catalogue: chooses the community titled `title` and confirms the join.
    std::string joinFromCatalog(Account& who, const QString& title) {
        auto shown = openCatalog(who);
        while (catalog()->hasMore()) {
            click(find(window.get(), "catalogMore"));
            EXPECT_TRUE(waitUntil([&] { return !catalog()->loading(); }));
        }
        auto* list = find<QListView>(window.get(), "catalogList");
        EXPECT_TRUE(clickRowAt(list, static_cast<int>(rowTexts(list).indexOf(title))));
        acceptQuestion();
        EXPECT_TRUE(waitUntil([&] { return shown->done; }));
        window.reset();
        return shown->value && *shown->value ? **shown->value : std::string();
    }

    Found<CommunityInfoScreen> info() { return lookUp<CommunityInfoScreen>(window.get(), "communityInfo"); }
    std::shared_ptr<Watched<void>> openInfo(Account& who, const std::string& key) {
        open(900, 700);
        auto shown = watch(showCommunityInfo(navigator, who.directory, key.substr(1)));
        EXPECT_TRUE(waitUntil([&] { return info() != nullptr && info()->chat().has_value(); }));
        settle();
        return shown;
    }
};

TEST_F(CommunityScreensServerTest, CreateFindJoinManageLeaveAndDelete) {
    server.state().catalogPageSize = 1;
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");

    const std::string group = createFromCatalog(alice, "Garden Club", "Seeds and soil", false);
    const std::string channel = createFromCatalog(alice, "Daily News", "Morning digest", true);
    ASSERT_FALSE(group.empty());
    ASSERT_FALSE(channel.empty());
    ASSERT_NE(alice.row(group), nullptr) << "the created group is not in Alice's list";
    EXPECT_EQ(alice.row(group)->type, "group");
    EXPECT_EQ(alice.row(group)->viewerRole, "owner");
    EXPECT_EQ(alice.row(channel)->type, "channel");

    // Bob's catalogue: one community per page, the next one behind the load-more button.
    {
        auto shown = openCatalog(bob);
        EXPECT_EQ(shownRows(), QStringList{"Garden Club"});
        ASSERT_TRUE(visible("catalogMore"));
        click(find(window.get(), "catalogMore"));
        ASSERT_TRUE(waitUntil([&] { return !catalog()->loading(); }));
        EXPECT_EQ(shownRows(), (QStringList{"Garden Club", "Daily News"}));
        EXPECT_FALSE(visible("catalogMore"));
        shot("community-catalog");
        // The search reads the description too, in any case; no match shows neither rows nor the empty text.
        search("DIGEST");
        EXPECT_EQ(shownRows(), QStringList{"Daily News"});
        search("club");
        EXPECT_EQ(shownRows(), QStringList{"Garden Club"});
        search("nothing like it");
        EXPECT_TRUE(shownRows().isEmpty());
        EXPECT_FALSE(visible("catalogEmpty"));
        window.reset();
    }
    EXPECT_EQ(bob.row(group), nullptr);
    EXPECT_EQ(joinFromCatalog(bob, "Garden Club"), group);
    EXPECT_EQ(joinFromCatalog(bob, "Daily News"), channel);
    ASSERT_NE(bob.row(group), nullptr) << "the joined group is not in Bob's list";
    EXPECT_EQ(bob.row(group)->viewerRole, "member");
    ASSERT_NE(bob.row(channel), nullptr);
    EXPECT_FALSE(bob.row(channel)->canWrite()) << "a plain member does not post in a channel";

    // Alice, the owner, makes Bob an admin from his row's menu and renames the group.
    {
        auto shown = openInfo(alice, group);
        EXPECT_EQ(text("infoName"), "Garden Club");
        EXPECT_EQ(text("infoMember.0.id"), "alice");
        EXPECT_EQ(text("infoMember.1.id"), "bob");
        EXPECT_FALSE(visible("infoMember.0.menu")) << "the owner's row carries no menu";
        ASSERT_TRUE(visible("infoMember.1.menu"));
        shot("community-page-owner");
        auto* makeAdmin = window->findChild<QAction*>("infoMember.1.admin");
        ASSERT_NE(makeAdmin, nullptr);
        makeAdmin->trigger();
        ASSERT_TRUE(waitUntil([&] { return text("infoMember.1.role") == l10n::tr("s331"); }));

        click(find(window.get(), "infoEdit"));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        auto* title = need<QLineEdit>(top(), "communityEditTitle.input");
        EXPECT_EQ(title->text(), "Garden Club");
        EXPECT_EQ(need(top(), "communityEditType")->isVisibleTo(dialog()), false);
        title->clear();
        type(title, "  Garden Friends ");
        shot("community-editor-edit");
        click(find(top(), "communityEditSave"));
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && text("infoName") == "Garden Friends"; }));
        window.reset();
    }
    EXPECT_EQ(alice.row(group)->title, "Garden Friends");

    // Bob sees himself as admin: he may edit, not delete, and changes nobody's role. He leaves.
    {
        auto shown = openInfo(bob, group);
        EXPECT_EQ(text("infoName"), "Garden Friends");
        EXPECT_TRUE(visible("infoEdit"));
        EXPECT_FALSE(visible("infoMember.0.menu"));
        EXPECT_FALSE(visible("infoMember.1.menu"));
        EXPECT_EQ(need<QPushButton>(window.get(), "infoRemove")->text(), l10n::tr("s361"));
        shot("community-page-member");
        click(find(window.get(), "infoRemove"));
        acceptQuestion();
        ASSERT_TRUE(waitUntil([&] { return shown->done; }));
        window.reset();
    }
    EXPECT_EQ(bob.row(group), nullptr) << "Bob's list still holds the group he left";
    EXPECT_FALSE(bob.directory->subscribed(group));

    // Alice deletes the channel; Bob's next fetch of the chat list drops it.
    {
        auto shown = openInfo(alice, channel);
        EXPECT_EQ(need<QPushButton>(window.get(), "infoRemove")->text(), l10n::tr("s359"));
        click(find(window.get(), "infoRemove"));
        acceptQuestion();
        ASSERT_TRUE(waitUntil([&] { return shown->done; }));
        window.reset();
    }
    EXPECT_EQ(alice.row(channel), nullptr);
    ASSERT_NE(bob.row(channel), nullptr);
    runTask(bob.directory->fetchChats());
    EXPECT_EQ(bob.row(channel), nullptr) << "the deleted channel stays in Bob's list";
}

TEST_F(CommunityScreensServerTest, ScreenshotsInHindi) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    language("hi");
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    const std::string group = createFromCatalog(alice, "बागवानी क्लब", "बीज और मिट्टी के बारे में बातें", false);
    createFromCatalog(alice, "Daily News", "Morning digest", true);
    EXPECT_EQ(joinFromCatalog(bob, "बागवानी क्लब"), group);
    {
        auto shown = openCatalog(bob);
        shot("community-catalog");
        window.reset();
    }
    {
        auto shown = openInfo(alice, group);
        shot("community-page-owner");
        window.reset();
    }
    {
        auto shown = openInfo(bob, group);
        shot("community-page-member");
        window.reset();
    }
}

}  // namespace
}  // namespace tavik::test

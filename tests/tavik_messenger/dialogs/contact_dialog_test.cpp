/*
 * Tests the form that adds, edits, deletes and shares a contact. The fixture plays the server: its
 * routes change and list one shared `contacts` object, and two fields make requests fail on
 * demand. A test opens the form, fills or clicks it, and then compares the watched result, the
 * recorded posts and what the directory reports. The result is true after a save or a deletion and
 * false after cancel. In a wide window the form is a dialog, in a narrow one a page on the
 * navigator.
 */
#include <gtest/gtest.h>

#include "support/dialog_column.h"
#include "dialogs_fixture.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/directory/contact_dialog.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::test {
namespace {

using directory_view::editContact;

class ContactDialogTest : public DialogsTest {
public:
    // The base setup comes first, because the seeding and the routes below build on what it
    // prepares. The seeded directory and the fake server both start with bob as Robert.
    void SetUp() override {
        DialogsTest::SetUp();
        seed(contactsModule({{"bob", "Robert"}}));
        bool saved = false;
        // The routes read the flags at the time of the request, so a test can turn a failure on or
        // off between two clicks on the same form. failSave is checked before `refusal` and wins
        // if both are set.
        transport->routes["POST /api/v1/contacts"] = [this](const RecordedRequest& r) {
            if (failSave) throw ApiException(400, "invalid_contact");
            if (refusal) throw *refusal;
            contacts[std::string(r.body->as_object().at("peer_id").as_string())] =
                r.body->as_object().at("name");
            return bj::object{};
        };
        // Shares failSave with saving but answers 500 instead of 400; the form shows the same
        // general error, s201, for both.
        transport->routes["POST /api/v1/contacts/delete"] = [this](const RecordedRequest& r) {
            if (failSave) throw ApiException(500, "broken");
            contacts.erase(r.body->as_object().at("peer_id").as_string());
            return bj::object{};
        };
        // Lists the object that the two routes above change, so a reload after a save or a
        // deletion sees its effect.
        transport->routes["GET /api/v1/contacts"] = [this](const RecordedRequest&) {
            bj::array list;
            for (const auto& [id, name] : contacts) list.push_back(bj::object{{"peer_id", id}, {"name", name}});
            return bj::object{{"contacts", list}};
        };
        (void)saved;
    }

    // An empty id means a new contact, and username and name then fill in the fields, as from a
    // contact link. It waits for a dialog window, so it suits wide windows only; in a narrow one
    // dialog() stays null.
    std::shared_ptr<Watched<bool>> openDialog(std::optional<std::string> id,
                                              std::optional<std::string> username = {},
                                              std::optional<std::string> name = {}) {
        auto editing = watch(editContact(navigator, dir, std::move(id), std::move(username), std::move(name)));
        EXPECT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        return editing;
    }

    bool failSave = false;
    // An exact error for the save route, used where the message depends on the error code.
    // Deleting ignores it.
    std::optional<ApiException> refusal;
    bj::object contacts{{"bob", "Robert"}};
};

TEST_F(ContactDialogTest, OpensForEachWayInWithTheRightFieldsAndActions) {
    struct Case {
        const char* name;
        std::optional<std::string> id, username, initialName;
        const char* title;
        QString idText, nameText;
        bool idEditable, copyLink, remove;
    };
    // The id can be edited only when none was passed in, and then there is no link to copy.
    // Deleting is offered only for a stored contact: "zed" is unknown, so it gets a copy button
    // but no delete button, and its id stands in as the name.
    const Case cases[] = {
        {"new contact", {}, {}, {}, "s185", "", "", true, false, false},
        {"a contact", "bob", {}, {}, "s196", "bob", "Robert", false, true, true},
        {"an id that is no contact yet", "zed", {}, {}, "s095", "zed", "zed", false, true, false},
        {"from a contact link", {}, "kim", "Kim K", "s185", "kim", "Kim K", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(900, 700);
        auto editing = openDialog(c.id, c.username, c.initialName);
        EXPECT_EQ(dialog()->windowTitle(), l10n::tr(c.title));
        EXPECT_EQ(input("contactId")->text(), c.idText);
        EXPECT_EQ(input("contactName")->text(), c.nameText);
        // A field can be locked by being disabled or by being read-only, so both must be ruled out
        // before it counts as editable.
        EXPECT_EQ(input("contactId")->isEnabled() && !input("contactId")->isReadOnly(), c.idEditable);
        EXPECT_EQ(visible("contactCopyLink"), c.copyLink);
        EXPECT_EQ(visible("contactDelete"), c.remove);
        EXPECT_TRUE(spansItsDialog(find(top(), "contactDialog")));
        if (std::string(c.name) == "a contact") shot("contact-dialog-edit");
        if (std::string(c.name) == "new contact") shot("contact-dialog-new");
        test::click(button("contactCancel"));
        ASSERT_TRUE(waitUntil([&] { return editing->done; }));
        EXPECT_FALSE(*editing->value);
        // Opening and cancelling must send nothing to the server, whichever way the form was
        // reached.
        EXPECT_TRUE(posts().empty());
        window.reset();
    }
}

TEST_F(ContactDialogTest, FailedSaveKeepsTheFormForAnotherTryAndBusyLocksEverything) {
    open(900, 700);
    auto editing = openDialog(std::nullopt);
    // The spaces are deliberate. The field still shows "  carol " after the failure, while both
    // requests below carry the trimmed "carol".
    type(input("contactId"), "  carol ");
    type(input("contactName"), " Carol Ann  ");
    failSave = true;
    test::click(button("contactSave"));
    ASSERT_TRUE(waitUntil([&] { return !shown("contactError").isEmpty(); }));
    EXPECT_EQ(shown("contactError"), l10n::tr("s201"));
    EXPECT_EQ(input("contactId")->text(), "  carol ");
    EXPECT_TRUE(button("contactSave")->isEnabled());
    EXPECT_FALSE(editing->done);

    failSave = false;
    // Holds the second save open, so that the locked state can be looked at for as long as needed.
    transport->gate = Gate::closedShared();
    test::click(button("contactSave"));
    ASSERT_TRUE(waitUntil([&] { return visible("contactProgress"); }));
    for (const char* name : {"contactSave", "contactCancel"}) EXPECT_FALSE(button(name)->isEnabled()) << name;
    EXPECT_FALSE(input("contactId")->isEnabled());
    EXPECT_FALSE(input("contactName")->isEnabled());
    // The error of the first try must be gone as soon as the next one starts.
    EXPECT_TRUE(shown("contactError").isEmpty());
    shot("contact-dialog-busy");
    press(dialog(), Qt::Key_Escape);
    settle();
    EXPECT_NE(dialog(), nullptr) << "Esc must wait while the contact is saved";
    transport->gate->open();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_TRUE(*editing->value);
    const std::string body = R"({"peer_id":"carol","name":"Carol Ann"})";
    // The refused try is recorded as well, so two equal posts are expected: the retry sends the
    // same body again.
    EXPECT_EQ(posts(), (std::vector<std::string>{"POST /api/v1/contacts " + body, "POST /api/v1/contacts " + body}));
    // Asks the directory rather than the fake server, so the saved name must have come back into
    // the client.
    EXPECT_EQ(dir->name("carol"), "Carol Ann");
}

// A contact saved without a name goes by its id; a refusal says which field to change.
TEST_F(ContactDialogTest, AnEmptyNameSavesTheIdAsTheNameAndARefusalNamesTheField) {
    struct Case {
        const char* name;
        QString typedName;
        std::optional<ApiException> refusal;
        const char* error;  // none: saved
        const char* savedName;
    };
    // An empty name and one of blanks alone both end as the id, "carol". A refused name gets its
    // own message, while an unknown user falls back to the general one.
    const Case cases[] = {
        {"empty name", "", std::nullopt, nullptr, "carol"},
        {"blank name", "   ", std::nullopt, nullptr, "carol"},
        {"name refused", "Carol", ApiException(400, "invalid_name"), "contact_name_refused", nullptr},
        {"unknown user", "Carol", ApiException(404, "user_not_found"), "s201", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that save leave carol in the object, so it is set back to bob alone before each
        // round.
        contacts = bj::object{{"bob", "Robert"}};
        refusal = c.refusal;
        open(900, 700);
        auto editing = openDialog(std::nullopt);
        type(input("contactId"), "carol");
        if (!c.typedName.isEmpty()) type(input("contactName"), c.typedName);
        test::click(button("contactSave"));
        if (c.error != nullptr) {
            ASSERT_TRUE(waitUntil([&] { return !shown("contactError").isEmpty(); }));
            EXPECT_EQ(shown("contactError"), l10n::tr(c.error));
            // A refusal leaves the form open, so the person can correct the field and try again.
            EXPECT_FALSE(editing->done);
        } else {
            ASSERT_TRUE(waitUntil([&] { return editing->done; }));
            EXPECT_TRUE(*editing->value);
            EXPECT_EQ(contacts.at("carol").as_string(), c.savedName);
        }
        window.reset();
    }
}

TEST_F(ContactDialogTest, NameStopsAtEightyCharactersCountingCharactersNotCodeUnits) {
    open(900, 700);
    auto editing = openDialog(std::nullopt);
    // Typing 85 letters keeps the first 80, and the counter shows the limit as reached.
    type(input("contactName"), QString(85, QChar('n')));
    EXPECT_EQ(input("contactName")->text(), QString(80, QChar('n')));
    EXPECT_EQ(shown("contactNameCounter"), "80/80");
    // A pasted name of emoji (two UTF-16 units each) keeps 80 of them, not 40.
    QString emoji;
    // Ninety emoji are 180 UTF-16 units. The limit of 80 characters keeps 160 units, so the check
    // below counts code points through toUcs4() and not the length of the QString.
    for (int i = 0; i < 90; ++i) emoji += QString::fromUtf8("😀");
    // Sets the text in one go instead of key by key, so the limit must also hold for text that
    // arrives whole.
    input("contactName")->setText(emoji);
    EXPECT_EQ(input("contactName")->text().toUcs4().size(), 80);
    EXPECT_EQ(shown("contactNameCounter"), "80/80");
    input("contactName")->setText("Ann");
    EXPECT_EQ(shown("contactNameCounter"), "3/80");
}

TEST_F(ContactDialogTest, DeleteAsksFirstAndADeclinedQuestionLeavesTheDialogAsItWas) {
    open(900, 700);
    auto editing = openDialog("bob");
    test::click(button("contactDelete"));
    // The question lies over the form, so its own button, and not dialog(), tells when it has
    // appeared and when it has gone.
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    EXPECT_EQ(shown("confirmText"), l10n::tr("s200", {"Robert"}));
    shot("contact-delete-question");
    test::click(button("confirmCancel"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") == nullptr; }));
    EXPECT_FALSE(editing->done);
    // Declining must undo the busy state too: the buttons work again, no progress shows and
    // nothing was sent.
    EXPECT_TRUE(button("contactSave")->isEnabled());
    EXPECT_FALSE(visible("contactProgress"));
    EXPECT_TRUE(posts().empty());

    // A failed deletion shows the error and keeps the dialog; the next try deletes.
    failSave = true;
    // The first round is refused and leaves the form usable; the second succeeds and closes it,
    // which is waited for after the loop. The question is asked anew each time.
    for (bool fail : {true, false}) {
        failSave = fail;
        test::click(button("contactDelete"));
        ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
        test::click(button("confirmAccept"));
        if (fail) {
            ASSERT_TRUE(waitUntil([&] { return !shown("contactError").isEmpty(); }));
            EXPECT_EQ(shown("contactError"), l10n::tr("s201"));
            EXPECT_TRUE(button("contactDelete")->isEnabled());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_TRUE(*editing->value);
    // Exactly two posts, one for each confirmed try; the declined question added none.
    EXPECT_EQ(posts(), (std::vector<std::string>(2, R"(POST /api/v1/contacts/delete {"peer_id":"bob"})")));
    EXPECT_FALSE(dir->contacts()->contains("bob"));
}

TEST_F(ContactDialogTest, CopyLinkPutsTheContactLinkOfThisServerOnTheClipboard) {
    // Given to seed() so that the directory knows its server. The copied link contains that
    // origin.
    auto api = std::make_shared<ApiTransport>("https://chat.example.org", "");
    struct Case {
        const char* name;
        std::string contactName;
        bool clipboardFails;
        std::optional<std::string> error;
    };
    // Each case ends in another way: link copied, clipboard refusing, or no link to be built. The
    // last name has 81 letters, one more than the form's own name field accepts, so it can only
    // come from seeded data.
    const Case cases[] = {
        {"copied", "Robert", false, std::nullopt},
        {"clipboard fails", "Robert", true, "s175"},
        {"a name the link grammar refuses", std::string(81, 'r'), false, "action_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(contactsModule({{"bob", c.contactName}}), api);
        // Emptied each round; otherwise the link of an earlier case could pass for a fresh copy.
        fakes.clipboard->text.reset();
        fakes.clipboard->fail = c.clipboardFails;
        open(900, 700);
        auto editing = openDialog("bob");
        test::click(button("contactCopyLink"));
        if (c.error) {
            ASSERT_TRUE(waitUntil([&] { return !shown("contactError").isEmpty(); }));
            EXPECT_EQ(shown("contactError"), l10n::tr(*c.error));
            EXPECT_FALSE(fakes.clipboard->text.has_value());
        } else {
            ASSERT_TRUE(waitUntil([&] { return fakes.clipboard->text.has_value(); }));
            // Built with the same function the action links use, so the test fixes the arguments,
            // not the spelling of the link.
            const auto expected = contactActionLink("bob", "Robert", "https://chat.example.org");
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(*fakes.clipboard->text, *expected);
            ASSERT_TRUE(waitUntil(
                [&] { return ui::SnackBar::of(window.get())->currentText() == l10n::tr("contact_link_copied"); }));
            EXPECT_TRUE(shown("contactError").isEmpty());
        }
        // Copying is no way out of the form: it stays open after success and after failure.
        EXPECT_FALSE(editing->done);
        window.reset();
    }
}

TEST_F(ContactDialogTest, OnANarrowWindowItIsAPageThatSavesAndCloses) {
    // At 600 wide the form becomes a page, so it is recognised by the navigator's depth of 2 and
    // the missing dialog. That is why openDialog() is not used here.
    open(600, 800);
    auto editing = watch(editContact(navigator, dir, "bob"));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(dialog(), nullptr);
    auto* name = need<QLineEdit>(window.get(), "contactName.input");
    name->clear();
    type(name, "Bobby");
    shot("contact-dialog-page");
    click(find(window.get(), "contactSave"));
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_TRUE(*editing->value);
    EXPECT_EQ(dir->name("bob"), "Bobby");
    // Waited for separately, because the result may be ready before the page has left the
    // navigator.
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
}

TEST_F(ContactDialogTest, EnterInAFieldSavesAsDialogAndAsPage) {
    // Enter must act like the save button in both layouts: 900 wide gives the dialog, 600 the
    // page.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "dialog" : "page");
        open(wide ? 900 : 600, 800);
        auto editing = watch(editContact(navigator, dir, std::nullopt));
        // Waits for the field instead of dialog(), since this has to work for the page as well.
        ASSERT_TRUE(waitUntil([&] { return input("contactName") != nullptr && input("contactName")->isVisible(); }));
        EXPECT_EQ(dialog() != nullptr, wide);
        type(input("contactId"), "kim");
        type(input("contactName"), "Kim");
        press(input("contactName"), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return editing->done; }));
        EXPECT_TRUE(*editing->value);
        EXPECT_EQ(dir->name("kim"), "Kim");
        transport->requests.clear();
    }
}

TEST_F(ContactDialogTest, ScreenshotsInHindi) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    language("hi");
    open(900, 700);
    auto editing = openDialog("bob");
    shot("contact-dialog-edit");
    test::click(button("contactDelete"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    shot("contact-delete-question");
    test::click(button("confirmCancel"));
    window.reset();
    open(900, 700);
    auto adding = openDialog(std::nullopt);
    // Makes the save fail, so the picture shows the empty form with its error line in Hindi.
    failSave = true;
    test::click(button("contactSave"));
    ASSERT_TRUE(waitUntil([&] { return !shown("contactError").isEmpty(); }));
    shot("contact-dialog-new");
}

}  // namespace
}  // namespace tavik::test

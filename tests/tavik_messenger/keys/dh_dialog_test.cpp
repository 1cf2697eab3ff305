// The key dialog on real widgets against the local server: where it starts, what each step offers, the
// field checks, the operations and their failures, and close requests.
#include "tavik_messenger/keys/dh_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "devserver/fault.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "support/fill.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/keys/key_dialog_fixture.h"
#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/keys/selectable_token.h"
#include "tavik_messenger/ui/page_bar.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using test::runTask;
using test::waitUntil;
using Step = DhDialog::Step;

// Long enough for the length check that refuses eleven code points in the create test. The failing
// unlock attempts below type a different text on purpose, so the two must not be made equal.
constexpr const char* kKeyPassword = "first key password";

// Expected texts are computed from a key rather than written out as literals, so a comparison with
// a label shows which key the label stands for.
QString fingerprintOf(const std::string& publicKey) {
    return QString::fromStdString(dh_helpers::publicFingerprint(publicKey));
}

// Shortcuts around whichever dialog is on screen. They look it up again on each call instead of
// keeping a pointer, so a test may close one dialog and open the next without refreshing anything.
class DhDialogTest : public test::KeyDialogTest {
protected:
    // A second controller over the account's file: the vault is stored, the identity locked.
    std::shared_ptr<DhController> lockedTwin(Account& a) {
        // The account needs a created vault first. No password is given here, so the twin stays
        // locked while a.dh stays unlocked, and a test can hold both states of one account side by
        // side.
        auto twin = DhController::create(a.client, a.transport);
        runTask(twin->initialize());
        return twin;
    }
    // The returned watch turns done when the dialog closes; tests that don't care about closing
    // drop it. Mind the argument order: action comes before legacy here, but after it in
    // showDhDialog.
    std::shared_ptr<test::Watched<void>> show(std::shared_ptr<DhController> dh, std::string peer,
                                              std::string action = "keys", bool legacy = false) {
        return test::watch(
            dh_dialog::showDhDialog(navigator, std::move(dh), std::move(peer), legacy, action));
    }
    // Null while no dialog is shown, which the tests that open several dialogs in a row wait for.
    // primary() and most test bodies dereference the result directly, so a dialog must be open by
    // then.
    DhDialog* dialog() const { return shown<DhDialog>("dhDialog"); }
    test::Found<QWidget> part(const QString& name) const { return KeyDialogTest::part(dialog(), name); }
    // A missing label and an empty one both read as an empty string, so a check for "no message"
    // accepts either.
    QString messageLine() const {
        QLabel* line = KeyDialogTest::part<QLabel>(dialog(), "dhMessage");
        return line != nullptr ? line->text() : QString();
    }
    // ASSERT_NE returns from this helper, not from the test: with a missing widget the failure is
    // recorded, the tap is skipped and the caller goes on.
    void press(const QString& name) {
        QWidget* w = part(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        tap(w);
    }
    void primary() { tap(dialog()->primaryButton()); }
    // Matches by prefix, so "/api/v1/keys/rotate" counts as well as "/api/v1/keys". The count
    // covers all requests the server has recorded, so tests compare it before and after an action
    // instead of expecting an absolute number.
    int keyRequests() const {
        int count = 0;
        for (const auto& r : server_.requests()) count += r.path.startsWith("/api/v1/keys") ? 1 : 0;
        return count;
    }
};

TEST_F(DhDialogTest, FailuresAreShownAsTheirOwnTextOrMappedByErrorCode) {
    struct Case {
        std::exception_ptr error;
        QString text;
    };
    // A DhError passes its own text through unchanged. Two API error codes have a text of their
    // own, while the code "internal" and a refused connection end at the same general text, s280.
    const Case cases[] = {
        {std::make_exception_ptr(DhError("the key layer's own words", "verify")),
         "the key layer's own words"},
        {std::make_exception_ptr(ApiException(403, "invalid_credentials")),
         l10n::tr("dh_account_password_wrong")},
        {std::make_exception_ptr(ApiException(409, "key_already_registered")), l10n::tr("s279")},
        {std::make_exception_ptr(ApiException(500, "internal")), l10n::tr("s280")},
        {std::make_exception_ptr(ConnectionError("refused")), l10n::tr("s280")},
    };
    for (const Case& c : cases) EXPECT_EQ(DhDialog::failureText(c.error), c.text);
}

// A stored key that is locked (every start) is unlocked first, whatever the dialog was opened for; the
// history and verify steps keep their own start.
TEST_F(DhDialogTest, StartsWhereTheActionSaysWithoutFetchingAnything) {
    Account& alice = account("alice");
    Account& fresh = account("carol");
    runTask(alice.dh->create(kKeyPassword));
    const std::shared_ptr<DhController> locked = lockedTwin(alice);
    struct Case {
        const char* action;
        std::shared_ptr<DhController> dh;
        Step step;
    };
    // The same action can start at different steps: "verify" gives Unlock with the locked twin and
    // Verify with alice.dh. The unknown action "anything" is treated like "keys", so it leads to
    // Unlock when locked and to Home otherwise.
    const Case cases[] = {{"history", locked, Step::History},
                          {"verify", locked, Step::Unlock},
                          {"verify", alice.dh, Step::Verify},
                          {"keys", locked, Step::Unlock},
                          {"anything", locked, Step::Unlock},
                          {"keys", fresh.dh, Step::Home},
                          {"anything", alice.dh, Step::Home}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const int before = keyRequests();
        // Built directly, without a window or navigator, so the starting step is decided by the
        // constructor alone.
        DhDialog d(c.dh, "bob", false, c.action);
        EXPECT_EQ(d.step(), c.step);
        EXPECT_EQ(find(d.body(), "peer-fingerprint"), nullptr);
        EXPECT_FALSE(d.peerKey().has_value());
        // A request started by the constructor would go out once the event loop runs, so the loop
        // is turned before the count is compared.
        test::settle(20);
        EXPECT_EQ(keyRequests(), before);
    }
}

TEST_F(DhDialogTest, HomeOffersWhatTheIdentityStateAllows) {
    Account& fresh = account("alice");
    Account& made = account("bob");
    runTask(made.dh->create(kKeyPassword));
    const std::shared_ptr<DhController> locked = lockedTwin(made);
    struct Case {
        const char* what;
        std::shared_ptr<DhController> dh;
        std::vector<const char*> present, absent;
    };
    // The first button differs by state: dh.s294 leads to Create and needs an account without a
    // vault, dh.s295 leads to Unlock and needs a locked one. Restore (dh.s297) and rotation are
    // offered in all three states, so neither depends on an open key.
    const Case cases[] = {
        {"no vault",
         fresh.dh,
         {"dh.s294", "dh.s297", "dh.dh_rotate_title"},
         {"dh.s295", "own-fingerprint", "dh.s303", "dh.s299", "dh.key_history"}},
        {"locked",
         locked,
         {"dh.s295", "dh.s297", "dh.dh_rotate_title"},
         {"dh.s294", "own-fingerprint", "dh.s299"}},
        {"unlocked",
         made.dh,
         {"dh.s297", "dh.s298", "own-fingerprint", "dh.s303", "dh.s299", "dh.dh_rotate_title"},
         {"dh.s294", "dh.s295"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DhDialog d(c.dh, "carol", false);
        // The locked case starts at Unlock, so one back step is needed before Home can be
        // inspected. allowBack() answers false because the dialog used the request itself; a true
        // answer would let it close.
        if (d.step() == Step::Unlock) {
            EXPECT_FALSE(d.allowBack()) << "back from unlock goes home";
        }
        ASSERT_EQ(d.step(), Step::Home);
        for (const char* name : c.present) EXPECT_NE(find(d.body(), name), nullptr) << name;
        for (const char* name : c.absent) EXPECT_EQ(find(d.body(), name), nullptr) << name;
        // No legacy conversation: the cloud allowance is never offered.
        EXPECT_EQ(find(d.body(), "dh.s288"), nullptr);
    }
    DhDialog unlocked(made.dh, "carol", false);
    EXPECT_EQ(need<SelectableToken>(unlocked.body(), "own-fingerprint")->text(),
              fingerprintOf(*made.dh->ownPublic()));
}

TEST_F(DhDialogTest, CreateChecksThePasswordsThenVerifiesAndPinsThePeerKey) {
    Account& alice = account("alice");
    Account& bob = account("bob");
    runTask(bob.dh->create("bob's key password"));
    openWindow();
    auto closed = show(alice.dh, "bob");
    ASSERT_NE(dialog(), nullptr);
    press("dh.s294");
    EXPECT_EQ(dialog()->step(), Step::Create);

    // Both kinds of refusal show the same text, s293, so the failing column tells them apart by
    // the field that carries the error. Length is checked first: "short" twice matches and still
    // fails at the password, while the last pair is long enough and fails at the confirmation
    // because its final letters differ.
    struct Entry {
        const char* password;
        const char* confirmation;
        const char* failing;
    };
    // Eleven code points, four of them outside the BMP, are still too short.
    const Entry refused[] = {{"", "", "dh.field.s290"},
                             {"short", "short", "dh.field.s290"},
                             {"1234567\U0001F600\U0001F600\U0001F600\U0001F600", "", "dh.field.s290"},
                             {"a long key password", "a long key passwort", "dh.field.s292"}};
    const int before = keyRequests();
    // The emoji entry has 7 + 4 = 11 code points, but 15 UTF-16 units and 23 UTF-8 bytes.
    // Measuring it with QString::size() or the byte length would give a larger number and could
    // let it through.
    for (const Entry& e : refused) {
        SCOPED_TRACE(e.password);
        typeInto(dialog(), "dh.field.s290", QString::fromUtf8(e.password));
        typeInto(dialog(), "dh.field.s292", QString::fromUtf8(e.confirmation));
        primary();
        // A refused entry starts no operation, so there is no busy state to wait for; turning the
        // loop gives a wrongly started one the chance to show.
        test::settle(20);
        EXPECT_EQ(fieldError(dialog(), e.failing), l10n::tr("s293"));
        EXPECT_EQ(dialog()->step(), Step::Create);
    }
    // The refusals come before the server is contacted and before a vault is stored, so four
    // failed attempts leave no trace.
    EXPECT_EQ(keyRequests(), before);
    EXPECT_FALSE(alice.dh->hasVault());

    typeInto(dialog(), "dh.field.s290", "a long key password");
    typeInto(dialog(), "dh.field.s292", "a long key password");
    primary();
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(dialog()->step(), Step::Success);
    ASSERT_TRUE(alice.dh->identity().has_value());
    EXPECT_EQ(KeyDialogTest::part<SelectableToken>(dialog(), "own-fingerprint")->text(),
              fingerprintOf(*alice.dh->ownPublic()));

    primary();  // verify the peer: the fetch starts at once
    // The fingerprint label exists only after the peer's key has arrived, so its appearance marks
    // the end of the fetch that the tap started.
    ASSERT_TRUE(waitUntil([&] { return part("peer-fingerprint") != nullptr; }));
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(dialog()->step(), Step::Verify);
    EXPECT_EQ(KeyDialogTest::part<SelectableToken>(dialog(), "peer-fingerprint")->text(),
              fingerprintOf(*bob.dh->ownPublic()));
    // No key of bob is pinned yet, so there is nothing the fetched one could differ from.
    EXPECT_EQ(part("dh.dh_peer_changed"), nullptr);
    // The primary button pins the key, so it stays disabled until the comparison box dh.s305 is
    // ticked. The tap on the disabled button must neither close the dialog nor pin anything.
    EXPECT_FALSE(dialog()->primaryButton()->isEnabled());
    primary();
    test::settle(20);
    EXPECT_FALSE(closed->done);
    EXPECT_FALSE(alice.dh->pinnedKey("bob").has_value());

    tap(part("dh.s305"));
    EXPECT_TRUE(dialog()->primaryButton()->isEnabled());
    // A second fetch unticks the comparison.
    press("dh.s303");
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_FALSE(KeyDialogTest::part<QCheckBox>(dialog(), "dh.s305")->isChecked());
    EXPECT_FALSE(dialog()->primaryButton()->isEnabled());
    tap(part("dh.s305"));
    primary();
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    // Both sides are optionals. Bob's is known to be set, so equality also proves that a key was
    // pinned, and that it is his.
    EXPECT_EQ(alice.dh->pinnedKey("bob"), bob.dh->ownPublic());
}

TEST_F(DhDialogTest, AChangedPeerKeyIsPointedOutWhenItDiffersFromThePinnedOne) {
    Account& alice = account("alice");
    Account& bob = account("bob");
    runTask(alice.dh->create(kKeyPassword));
    runTask(bob.dh->create("bob's key password"));
    // Pins bob's current key directly, as a finished verification would, so the first fetch below
    // finds the pinned key and the published key equal.
    runTask(alice.dh->trust("bob", *bob.dh->ownPublic()));
    openWindow();
    show(alice.dh, "bob", "verify");
    press("dh.s303");
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(part("dh.dh_peer_changed"), nullptr);

    // Bob restarts with a new key.
    runTask(bob.dh->rotate("correct horse battery", "bob's second password"));
    // The dialog stays open across bob's rotation. The second fetch must replace the key shown
    // before and compare the new one with the pin, which still holds the old key.
    press("dh.s303");
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_NE(part("dh.dh_peer_changed"), nullptr);
    EXPECT_EQ(KeyDialogTest::part<SelectableToken>(dialog(), "peer-fingerprint")->text(),
              fingerprintOf(*bob.dh->ownPublic()));
}

TEST_F(DhDialogTest, VerifyingWithoutAPeerFailsAndLeavesSuccessWithoutItsPrimary) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    openWindow();
    // Neither an empty name nor the user's own name is a peer to verify. Both must end in the
    // message s281.
    for (const std::string& peer : {std::string(), std::string("alice")}) {
        SCOPED_TRACE(peer);
        auto closed = show(alice.dh, peer, "verify");
        press("dh.s303");
        ASSERT_TRUE(waitIdle(dialog()));
        EXPECT_EQ(messageLine(), l10n::tr("s281"));
        // The first Escape goes from Verify to Home, the second closes the dialog. The close is
        // awaited so that the next round opens its own dialog.
        test::press(dialog(), Qt::Key_Escape);
        test::press(dialog(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    }
    // The success step is reached after create or rotate; its verify needs a peer.
    Account& bob = account("bob");
    auto closed = show(bob.dh, "");
    press("dh.s294");
    typeInto(dialog(), "dh.field.s290", "a long key password");
    typeInto(dialog(), "dh.field.s292", "a long key password");
    primary();
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(dialog()->step(), Step::Success);
    // On the success step the primary button leads on to verifying the peer. With no peer it would
    // lead nowhere, so it is disabled.
    EXPECT_FALSE(dialog()->primaryButton()->isEnabled());
}

TEST_F(DhDialogTest, UnlockRunsBesideTheLoopThenMovesToVerifyAndFetches) {
    Account& alice = account("alice");
    Account& bob = account("bob");
    runTask(alice.dh->create(kKeyPassword));
    runTask(bob.dh->create("bob's key password"));
    const std::shared_ptr<DhController> locked = lockedTwin(alice);
    openWindow();
    auto closed = show(locked, "bob", "verify");
    EXPECT_EQ(dialog()->step(), Step::Unlock);

    typeInto(dialog(), "dh.field.s290", "not the key password");
    primary();
    // The operation counts as running as soon as the tap returns, before the test waits for
    // anything.
    EXPECT_TRUE(dialog()->busy());
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(messageLine(), l10n::tr("s280"));
    EXPECT_EQ(dialog()->step(), Step::Unlock);
    // A failed attempt keeps the typed text, so the user can correct it rather than type it again.
    EXPECT_EQ(need<ui::TextField>(dialog()->body(), "dh.field.s290")->text(), "not the key password");
    EXPECT_FALSE(locked->identity().has_value());

    // While the key is derived the loop turns: the progress shows and a timer keeps firing.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // At a 5 ms interval the ticks measure whether the loop keeps turning. Work done on the GUI
    // thread would hold them back until it finished.
    timer.start(5);
    typeInto(dialog(), "dh.field.s290", kKeyPassword);
    primary();
    ASSERT_TRUE(dialog()->busy());
    EXPECT_TRUE(need<QProgressBar>(dialog(), "keyFlowProgress")->isVisible());
    // Close requests wait for the operation.
    test::press(dialog(), Qt::Key_Escape);
    clickBeside(dialog());
    EXPECT_FALSE(closed->done);
    ASSERT_TRUE(waitIdle(dialog()));
    timer.stop();
    // More than three ticks means that the loop came round at least four times while waiting for
    // the unlock to finish.
    EXPECT_GT(ticks, 3);
    EXPECT_EQ(dialog()->step(), Step::Verify);
    EXPECT_TRUE(locked->identity().has_value());
    // Fetched without a further tap.
    ASSERT_NE(part("peer-fingerprint"), nullptr);
    // Compared with the key itself and not just the fingerprint, so the dialog is known to hold
    // what it would pin.
    EXPECT_EQ(dialog()->peerKey(), bob.dh->ownPublic());
    EXPECT_FALSE(messageLine().size() > 0);
}

// A restart locks the key and changes no peer. Unlocking asks to verify only a peer whose key is not pinned
// or is no longer the one the server publishes; a dialog opened at unlock is done once the key is open.
TEST_F(DhDialogTest, UnlockAfterARestartKeepsAPinnedPeerVerified) {
    Account& alice = account("alice");
    Account& bob = account("bob");
    Account& erin = account("erin");
    Account& dave = account("dave");
    runTask(alice.dh->create(kKeyPassword));
    for (Account* peer : {&bob, &erin, &dave}) runTask(peer->dh->create("the peer's key password"));
    // Sets up the three relations the table needs: bob is pinned and unchanged, erin is pinned but
    // rotates afterwards so alice's pin is out of date, and dave is never pinned. This has to
    // happen before the twins are made, because they load the stored pins.
    runTask(alice.dh->trust("bob", *bob.dh->ownPublic()));
    runTask(alice.dh->trust("erin", *erin.dh->ownPublic()));
    // Copied before the rotation, because ownPublic() gives the new key afterwards. The last check
    // of the test uses it to prove that erin's key really changed.
    const std::string erinPinned = *erin.dh->ownPublic();
    runTask(erin.dh->rotate("correct horse battery", "erin's second password"));

    struct Case {
        const char* what;
        const char* peer;
        const char* action;
        bool viaHome;      // the user went home and pressed unlock there
        bool serverFails;  // the peer's key cannot be fetched
        std::optional<Step> step;  // none: the dialog closed
    };
    // Bob's dialog closes when the pin matches and also when the server can't be asked: a failed
    // fetch is no sign of a changed key. Going through Home first makes the dialog stay there,
    // since the user was already using it for more than the unlock.
    const Case cases[] = {
        {"pinned and unchanged", "bob", "keys", false, false, std::nullopt},
        {"opened to verify", "bob", "verify", false, false, std::nullopt},
        {"key server failing", "bob", "keys", false, true, std::nullopt},
        {"unlocked from home", "bob", "keys", true, false, Step::Home},
        {"pinned, changed on the server", "erin", "keys", false, false, Step::Verify},
        {"never pinned", "dave", "keys", false, false, Step::Verify},
    };
    openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new twin for each case, because the case before has unlocked its own.
        const std::shared_ptr<DhController> restarted = lockedTwin(alice);
        // A snapshot of the loaded state. Comparing it again after the unlock shows that neither
        // opening the key nor fetching the peer's key wrote a new pin.
        const std::string stored = json::compact(restarted->state());
        ASSERT_EQ(restarted->pinnedKey("bob"), bob.dh->ownPublic());
        // The fault is placed when the GET for the peer's key comes in, and it answers with 503.
        // Cases without serverFails pass through the observer untouched.
        server_.setRequestObserver([this, &c](const devserver::Request& r) {
            if (c.serverFails && r.method == "GET" && r.path == "/api/v1/keys")
                server_.injectFault("/api/v1/keys", devserver::Fault::reply(503, R"({"error":"unavailable"})"));
        });
        auto closed = show(restarted, c.peer, c.action);
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        ASSERT_EQ(dialog()->step(), Step::Unlock);
        // Back leads from Unlock to Home, and dh.s295 opens Unlock again. The dialog then
        // remembers Home as the place to return to.
        if (c.viaHome) {
            tap(dialog()->backButton());
            press("dh.s295");
        }
        typeInto(dialog(), "dh.field.s290", kKeyPassword);
        primary();
        if (!c.step) {
            ASSERT_TRUE(waitUntil([&] { return closed->done; }, 20000));
        } else {
            // Also stops waiting when the dialog closes, so a wrong close fails at the next
            // assertion instead of running into the timeout.
            ASSERT_TRUE(waitUntil([&] { return closed->done || (dialog() != nullptr && !dialog()->busy()); },
                                  20000));
            ASSERT_FALSE(closed->done) << "closed instead of staying";
            EXPECT_EQ(dialog()->step(), *c.step);
            EXPECT_EQ(messageLine(), QString());
        }
        // Removed before the next case, so a fault injected for one peer can't answer another's
        // request.
        server_.setRequestObserver({});
        server_.clearFaults();
        EXPECT_TRUE(restarted->identity().has_value());
        EXPECT_EQ(json::compact(restarted->state()), stored) << "nothing pinned anew";
        // An empty optional never equals Step::Verify, so the cases that end with a closed dialog
        // skip this block.
        if (c.step == Step::Verify) {
            const Account& peer = c.peer == std::string("erin") ? erin : dave;
            EXPECT_EQ(dialog()->peerKey(), peer.dh->ownPublic());
            // The "changed" notice needs a pin to differ from: erin has one and gets the notice,
            // dave has none and must not.
            EXPECT_EQ(part("dh.dh_peer_changed") != nullptr, restarted->pinnedKey(c.peer).has_value());
        }
        // Cases that stayed open are closed by hand: back until Home is reached, then once more to
        // leave.
        if (!closed->done) {
            while (dialog() != nullptr && dialog()->step() != Step::Home) tap(dialog()->backButton());
            tap(dialog()->backButton());
            ASSERT_TRUE(waitUntil([&] { return closed->done; }));
        }
        // The watch can be done before the widget is gone. Without this wait the next case might
        // find the old dialog.
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    }
    EXPECT_NE(erinPinned, *erin.dh->ownPublic());
}

TEST_F(DhDialogTest, CloseRequestsGoHomeFirstAsDialogAndAsPage) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    const std::shared_ptr<DhController> locked = lockedTwin(alice);

    // The two window widths lie on either side of the switch: 700 still gives a panel, 699 gives a
    // page on the navigator.
    openWindow(700, 600);
    auto boxed = show(locked, "bob");
    ASSERT_NE(panelOf(dialog()), nullptr);
    EXPECT_EQ(dialog()->step(), Step::Unlock);
    // Sent to the line edit rather than the dialog, since that is where the focus is while typing;
    // the key has to find its way up from there.
    test::press(need<ui::TextField>(dialog()->body(), "dh.field.s290")->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(dialog()->step(), Step::Home);
    EXPECT_FALSE(boxed->done);
    // At Home an Escape closes the dialog, so this click shows that a click outside is ignored
    // even where closing would be allowed.
    clickBeside(dialog());
    EXPECT_FALSE(boxed->done) << "a click beside the panel does not close it";
    test::press(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return boxed->done; }));

    openWindow(699, 800);
    auto page = show(locked, "bob");
    EXPECT_EQ(navigator->depth(), 2);
    // systemBack() returns false while the dialog handles the request by going home, from Unlock
    // here and from Restore below, and true once the page itself is left.
    EXPECT_FALSE(navigator->systemBack());
    EXPECT_EQ(dialog()->step(), Step::Home);
    press("dh.s297");
    EXPECT_EQ(dialog()->step(), Step::Restore);
    EXPECT_FALSE(navigator->systemBack());
    EXPECT_EQ(dialog()->step(), Step::Home);
    EXPECT_TRUE(navigator->systemBack());
    ASSERT_TRUE(waitUntil([&] { return page->done; }));
}

// Each step takes the keyboard focus into its first field, else its first button, also after a failed
// operation: Esc goes back and then closes without a click inside first.
TEST_F(DhDialogTest, EachStepTakesTheKeyboardFocusSoEscWorksWithoutAClick) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    const std::shared_ptr<DhController> locked = lockedTwin(alice);
    openWindow();
    auto showing = show(locked, "bob");
    ASSERT_EQ(dialog()->step(), Step::Unlock);
    // Waits, because the focus may arrive after the step has changed. A text field holds its focus
    // in an inner line edit, so a focused descendant counts too; isAncestorOf() is false for the
    // widget itself, hence the separate comparison.
    const auto focusIn = [this](const char* name) {
        return waitUntil([&] {
            QWidget* focused = QApplication::focusWidget();
            QWidget* target = dialog() != nullptr ? find(dialog()->body(), name) : nullptr;
            return focused != nullptr && target != nullptr && (focused == target || target->isAncestorOf(focused));
        });
    };
    // Sends the key to whatever holds the focus, as a real keyboard would. Sending it to the
    // dialog would pass even if the focus had been lost.
    const auto escape = [] {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "nothing has the keyboard focus";
        test::press(focused, Qt::Key_Escape);
    };
    EXPECT_TRUE(focusIn("dh.field.s290"));

    typeInto(dialog(), "dh.field.s290", "not the key password");
    primary();
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_FALSE(messageLine().isEmpty());
    // A running operation may take the focus away from the field, so it must be back there once
    // the attempt has failed.
    EXPECT_TRUE(focusIn("dh.field.s290"));

    escape();
    ASSERT_EQ(dialog()->step(), Step::Home);
    // Home has no fields, so the focus goes to its first button, which is unlock while the key is
    // locked.
    EXPECT_TRUE(focusIn("dh.s295"));
    press("dh.s297");
    ASSERT_EQ(dialog()->step(), Step::Restore);
    EXPECT_TRUE(focusIn("dh.field.s296"));
    escape();
    EXPECT_EQ(dialog()->step(), Step::Home);
    ASSERT_TRUE(focusIn("dh.s295"));
    escape();
    EXPECT_TRUE(waitUntil([&] { return showing->done; }));
}

TEST_F(DhDialogTest, LeavingRotateEmptiesItsFieldsAndUnticksTheWarning) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    openWindow();
    show(alice.dh, "bob");
    press("dh.dh_rotate_title");
    for (const char* field : {"dh.field.dh_account_password", "dh.field.dh_new_password", "dh.field.s292"})
        typeInto(dialog(), field, "typed before leaving");
    tap(part("dh.dh_loss_accept"));
    // Enabled by the tick on the loss warning. Coming back to the step must find the button
    // disabled again, or a rotation could start on consent given earlier.
    EXPECT_TRUE(dialog()->primaryButton()->isEnabled());
    tap(dialog()->backButton());
    EXPECT_EQ(dialog()->step(), Step::Home);
    press("dh.dh_rotate_title");
    for (const char* field : {"dh.field.dh_account_password", "dh.field.dh_new_password", "dh.field.s292"})
        EXPECT_TRUE(need<ui::TextField>(dialog()->body(), field)->text().isEmpty()) << field;
    EXPECT_FALSE(KeyDialogTest::part<QCheckBox>(dialog(), "dh.dh_loss_accept")->isChecked());
    EXPECT_FALSE(dialog()->primaryButton()->isEnabled());
}

TEST_F(DhDialogTest, RestoreRefusesLeadingSpaceAndTrimsTheEnd) {
    Account& first = account("alice");
    runTask(first.dh->create(kKeyPassword));
    const QString backup = QString::fromStdString(first.dh->backup());
    // The same user with separate storage, like a second device. It has no vault, so the key it
    // holds at the end can only come from the backup.
    Account& second = account("alice", 1);
    ASSERT_FALSE(second.dh->hasVault());
    openWindow();
    show(second.dh, "bob");
    press("dh.s297");
    // A leading space is reported at the field and nothing is stored, although the backup after it
    // is valid.
    typeInto(dialog(), "dh.field.s296", " " + backup);
    typeInto(dialog(), "dh.field.s290", kKeyPassword);
    primary();
    test::settle(20);
    EXPECT_EQ(fieldError(dialog(), "dh.field.s296"), l10n::tr("s145"));
    EXPECT_FALSE(second.dh->hasVault());

    // Spaces and a line break at the end, as copying often adds, are dropped before the backup is
    // read.
    typeInto(dialog(), "dh.field.s296", backup + "  \n ");
    primary();
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(messageLine(), QString());
    EXPECT_EQ(dialog()->step(), Step::Home);
    EXPECT_EQ(second.dh->ownPublic(), first.dh->ownPublic());
    // Restoring also opens the key, because the password was given along with the backup; no
    // separate unlock follows.
    EXPECT_TRUE(second.dh->identity().has_value());
    press("dh.s297");
    EXPECT_TRUE(need<ui::TextField>(dialog()->body(), "dh.field.s296")->text().isEmpty());
}

TEST_F(DhDialogTest, RotationMapsAWrongAccountPasswordThenOpensTheOldKeyFromHistory) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    // Taken before the rotation; the history is later expected to list and open exactly this key.
    const std::string oldKey = *alice.dh->ownPublic();
    openWindow();
    auto closed = show(alice.dh, "bob");
    // History is offered once there is an old key, so the button is absent before the first
    // rotation.
    EXPECT_EQ(part("dh.key_history"), nullptr);
    press("dh.dh_rotate_title");
    typeInto(dialog(), "dh.field.dh_account_password", "not the account password");
    typeInto(dialog(), "dh.field.dh_new_password", "second key password");
    typeInto(dialog(), "dh.field.s292", "second key password");
    tap(part("dh.dh_loss_accept"));
    primary();
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(messageLine(), l10n::tr("dh_account_password_wrong"));
    EXPECT_EQ(dialog()->step(), Step::Rotate);

    // Only the wrong field is typed again. The new password, its confirmation and the tick must
    // have survived the failure for this second attempt to succeed.
    typeInto(dialog(), "dh.field.dh_account_password", "correct horse battery");
    primary();
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(messageLine(), QString());
    EXPECT_EQ(dialog()->step(), Step::Success);
    EXPECT_NE(alice.dh->ownPublic(), oldKey);

    tap(dialog()->backButton());
    press("dh.key_history");
    QComboBox* choice = KeyDialogTest::part<QComboBox>(dialog(), "dh.history");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), fingerprintOf(oldKey));
    EXPECT_TRUE(test::cornerIsRound(choice)) << "a square drop-down beside the rounded password field";
    // The old key still opens with the password it was created with, not with the one chosen in
    // the rotation.
    typeInto(dialog(), "dh.field.s290", kKeyPassword);
    primary();
    ASSERT_TRUE(waitUntil([&] { return closed->done; }, 20000));
    // The opened key joins the history identities and the current identity stays the new one. The
    // dialog closes because its task is done.
    EXPECT_TRUE(alice.dh->historyIdentities().contains(oldKey));
}

TEST_F(DhDialogTest, CloudAllowanceOfALegacyConversationIsAskedBeforeItIsStored) {
    Account& alice = account("alice");
    account("bob");
    runTask(alice.dh->create(kKeyPassword));
    openWindow();
    // Only a legacy conversation offers it.
    DhDialog direct(alice.dh, "bob", false);
    EXPECT_EQ(find(direct.body(), "dh.s288"), nullptr);

    auto closed = show(alice.dh, "bob", "keys", true);
    // Cancel has to come first: it leaves the dialog open with nothing stored, so the question can
    // be asked again. Accepting stores the allowance and closes the dialog.
    for (const char* answer : {"confirmCancel", "confirmAccept"}) {
        SCOPED_TRACE(answer);
        press("dh.s288");
        QWidget* button = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Searched from the window because the question is not part of the dialog's body. The
            // button of an earlier question may still exist hidden, so only a visible one is
            // tapped.
            for (auto* b : window->findChildren<QPushButton*>(answer)) {
                if (b->isVisible()) button = b;
            }
            return button != nullptr;
        }));
        tap(button);
        if (std::string(answer) == "confirmCancel") {
            test::settle(50);
            EXPECT_FALSE(closed->done);
            EXPECT_FALSE(alice.dh->cloudAllowed("bob"));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    EXPECT_TRUE(alice.dh->cloudAllowed("bob"));
}

// How the server settled the pending rotation decides where the dialog goes: a cancelled one keeps the old
// key and goes home; one that went through after all needs the new key unlocked.
TEST_F(DhDialogTest, ARotationLeftPendingIsCancelledFromTheRotateStep) {
    struct Case {
        const char* user;
        bool appliedMeanwhile;
        const char* message;
        Step step;
    };
    const Case cases[] = {
        {"alice", false, "key_cancel_cancelled", Step::Home},
        {"carol", true, "key_cancel_applied", Step::Unlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A user for each case, so the second starts without the vault and the published key left
        // by the first.
        Account& alice = account(c.user);
        std::string pendingKey;
        // Records the new public key from the rotate request as it arrives. The server refuses
        // that request, so this is where the test learns the key it may have to publish itself.
        server_.setRequestObserver([&pendingKey](const devserver::Request& r) {
            if (r.path == "/api/v1/keys/rotate")
                pendingKey = json::stringOf(json::parseObject(r.body.toStdString()), "public_key");
        });
        runTask(alice.dh->create(kKeyPassword));
        const std::string key = *alice.dh->ownPublic();
        openWindow();
        show(alice.dh, "bob");
        press("dh.dh_rotate_title");
        EXPECT_EQ(part("dh.key_cancel_rotation"), nullptr);
        // The wrong account password is what makes the server refuse and leaves the rotation
        // pending.
        typeInto(dialog(), "dh.field.dh_account_password", "not the account password");
        typeInto(dialog(), "dh.field.dh_new_password", "second key password");
        typeInto(dialog(), "dh.field.s292", "second key password");
        tap(part("dh.dh_loss_accept"));
        primary();
        ASSERT_TRUE(waitIdle(dialog()));
        // The new vault was stored before the server refused: the rotation waits to be finished or cancelled.
        ASSERT_TRUE(alice.dh->rotationPending());
        EXPECT_NE(part("dh.dh_rotation_pending"), nullptr);
        ASSERT_FALSE(pendingKey.empty());
        // The refused answer was not the last word: the server published the new key after all.
        if (c.appliedMeanwhile) server_.state().publicKeys[c.user] = pendingKey;

        press("dh.key_cancel_rotation");
        ASSERT_TRUE(waitIdle(dialog()));
        EXPECT_EQ(dialog()->step(), c.step);
        EXPECT_EQ(messageLine(), l10n::tr(c.message));
        EXPECT_FALSE(alice.dh->rotationPending());
        // When the new key was published after all, the vault switches to it and stays locked
        // until its password is given. When it was not, the old key is kept and is still open.
        if (c.appliedMeanwhile) {
            EXPECT_FALSE(alice.dh->identity());
        } else {
            EXPECT_EQ(alice.dh->ownPublic(), key);
        }
        EXPECT_EQ(part("dh.key_cancel_rotation"), nullptr);
        // The observer holds a reference to this round's pendingKey, so it is removed before that
        // string goes out of scope.
        server_.setRequestObserver({});
    }
}

TEST_F(DhDialogTest, BackupStepCopiesTheBackupText) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    openWindow();
    show(alice.dh, "bob");
    press("dh.s299");
    EXPECT_EQ(KeyDialogTest::part<SelectableToken>(dialog(), "dh-backup")->text().toStdString(),
              alice.dh->backup());
    primary();
    // The clipboard's text is an optional that stays empty until something is copied, so the wait
    // can't be satisfied by leftover content.
    ASSERT_TRUE(waitUntil([&] { return clipboard->text.has_value(); }));
    EXPECT_EQ(*clipboard->text, alice.dh->backup());
    EXPECT_FALSE(dialog()->busy());
}

// On a window with room for a box, the key dialog is a panel inside the window: under the page's app bar,
// which stays in view, over the dimmed rest of the window, in both languages and at both usual sizes.
TEST_F(DhDialogTest, AsAPanelItStandsUnderTheAppBarOverTheDimmedWindow) {
    Account& alice = account("alice");
    runTask(alice.dh->create(kKeyPassword));
    for (const char* code : {"en", "hi"}) {
        runTask(l10n::selectLanguage(code));
        for (const QSize size : {QSize(800, 700), QSize(1280, 800)}) {
            SCOPED_TRACE(code + std::string(" ") + std::to_string(size.width()));
            openWindow(size.width(), size.height());
            auto* page = new QWidget;
            QVBoxLayout* layout = ui::makePageLayout(page);
            const ui::PageBar bar = ui::makePageBar(page);
            bar.title->setText(QStringLiteral("bob · DH cloud"));
            layout->addWidget(bar.bar);
            layout->addStretch(1);
            navigator->push(page);
            ASSERT_TRUE(waitUntil([&] { return bar.bar->isVisible(); }));
            auto closed = show(alice.dh, "bob");
            ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
            ui::BottomSheet* panel = panelOf(dialog());
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->window(), window.get()) << "inside the window, not a window of its own";
            const QRect box = panel->panel()->geometry();
            // Mapped into window coordinates, because the bar's own geometry is relative to its
            // page.
            const int barBottom = bar.bar->mapTo(window.get(), QPoint(0, bar.bar->height())).y();
            EXPECT_GE(box.top(), barBottom) << "the app bar stays in view";
            EXPECT_LE(box.bottom(), window->height());
            // The box takes its full width unless that would leave less than 48 pixels beside it:
            // the limit is 752 in the 800 pixel window and 1232 in the 1280 one.
            EXPECT_EQ(box.width(), std::min(key_flow::kBoxWidth, window->width() - 48));
            // The frame's bar and page stay inside the panel's rounded corners.
            EXPECT_FALSE(panel->panel()->mask().isEmpty());
            EXPECT_FALSE(panel->panel()->mask().contains(QPoint(0, 0))) << "a square corner";
            test::settle(30);
            const QImage shown = window->grab().toImage();
            // Halfway between the window's left edge and the panel, at the panel's middle height,
            // so the sample lies outside the box.
            const QPoint beside(box.left() / 2, box.center().y());
            // Grabbing the page alone draws it without the sheet above it, which gives the
            // undimmed grey at the same point. The margin of 20 grey levels keeps small drawing
            // differences from passing as dimming.
            EXPECT_LT(qGray(shown.pixel(beside)), qGray(page->grab().toImage().pixel(beside)) - 20)
                << "the window behind is dimmed";
            shot(dialog(), QStringLiteral("dh-panel-%1x%2").arg(size.width()).arg(size.height()));
            // One Escape is enough: alice's key is open, so the dialog started at Home.
            test::press(dialog(), Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return closed->done; }));
        }
    }
}

TEST_F(DhDialogTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    Account& alice = account("alice");
    Account& bob = account("bob");
    runTask(bob.dh->create("bob's key password"));
    for (const char* code : {"en", "hi"}) {
        runTask(l10n::selectLanguage(code));
        // A new user for each language, carolen and carolhi, because the walk starts at a home
        // step without a vault and ends with a rotated key.
        Account& fresh = account("carol" + std::string(code));
        openWindow();
        auto closed = show(fresh.dh, "bob", "keys", true);
        shot(dialog(), "dh-home-new");
        press("dh.s294");
        typeInto(dialog(), "dh.field.s290", "short");
        primary();
        shot(dialog(), "dh-create-error");
        typeInto(dialog(), "dh.field.s290", "a long key password");
        typeInto(dialog(), "dh.field.s292", "a long key password");
        primary();
        ASSERT_TRUE(waitIdle(dialog()));
        shot(dialog(), "dh-success");
        press("dh.s299");
        shot(dialog(), "dh-backup");
        // Back from any of these steps returns to Home, which is why the walk presses the next
        // button right after it.
        tap(dialog()->backButton());
        shot(dialog(), "dh-home-unlocked");
        press("dh.s303");
        ASSERT_TRUE(waitIdle(dialog()));
        tap(part("dh.s305"));
        shot(dialog(), "dh-verify");
        tap(dialog()->backButton());
        press("dh.s297");
        typeInto(dialog(), "dh.field.s296", "not a backup");
        primary();
        shot(dialog(), "dh-restore");
        tap(dialog()->backButton());
        press("dh.dh_rotate_title");
        typeInto(dialog(), "dh.field.dh_account_password", "correct horse battery");
        typeInto(dialog(), "dh.field.dh_new_password", "second key password");
        typeInto(dialog(), "dh.field.s292", "second key password");
        tap(part("dh.dh_loss_accept"));
        shot(dialog(), "dh-rotate");
        // The rotation is carried out, not just pictured: without an old key the history step
        // below would not be offered.
        primary();
        ASSERT_TRUE(waitIdle(dialog()));
        tap(dialog()->backButton());
        press("dh.key_history");
        shot(dialog(), "dh-history");
        tap(dialog()->backButton());
        tap(dialog()->backButton());
        ASSERT_TRUE(waitUntil([&] { return closed->done; }));

        // Narrow enough to show the dialog as a page. The account's own controller is unlocked by
        // now, so a locked twin is needed to start at Unlock.
        openWindow(480, 720);
        show(lockedTwin(fresh), "bob", "verify");
        typeInto(dialog(), "dh.field.s290", "wrong password!");
        primary();
        ASSERT_TRUE(waitIdle(dialog()));
        shot(dialog(), "dh-unlock-page");
    }
    (void)alice;
}

}  // namespace
}  // namespace tavik

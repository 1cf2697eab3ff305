// Two real programs chat through the local server, each in a desktop session of its own on one shared X
// display: a home, a runtime folder, a session bus and an unlocked keyring per person. Everything goes
// through the widgets, driven over the test build's hook: registration with "Stay signed in", a cloud chat,
// a DH chat whose keys both sides make and verify in the key dialog, and a one-time-pad chat whose pad both
// import through the file dialog; each side sees what the other typed. Then both programs end as the system
// ends them and start again in the same sessions: they sign in by themselves, the history of every chat is
// there and so is the text each left unsent in a composer. In the DH chat they also talk: each program has
// a PulseAudio server of its own whose microphone plays a tone of the person's own, and each speaker must
// play the other's tone during the call, nothing of it while the caller is muted, and nothing once hung up.
// Before the call alice records a voice message there, and bob's speaker plays her tone when he plays it.
// A second test types twenty messages back to back against a server that holds every answer a while: each
// arrives once, whole and in order. Others kill the sender at several moments of such a burst, or quit it
// while the server is stopped, and start it again: every text arrives once, whole and in order.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "child_process.h"
#include "support/sound_server.h"
#include "support/tone_check.h"
#include "user_desktop.h"
#include "virtual_display.h"

namespace tavik::e2e {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

constexpr char kPassword[] = "end to end account password";
constexpr char kAliceKeyPassword[] = "alice's key password";
constexpr char kBobKeyPassword[] = "bob's key password";
constexpr int kWait = 30000;
constexpr int kAliceHz = 440;
constexpr int kBobHz = 660;

QString setting(const char* name) {
    return qEnvironmentVariable(name);
}

bool until(const std::function<bool()>& done, int timeoutMs = kWait) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return true;
}

// A pad of `rows` rows for the two users and this server, in the pad file's format.
QByteArray padFile(const QString& padId, const QString& server, int rows) {
    QByteArray material(rows * 2 * 4132, Qt::Uninitialized);
    QRandomGenerator::securelySeeded().fillRange(reinterpret_cast<quint32*>(material.data()),
                                                 material.size() / 4);
    return QStringLiteral(R"({"format":"tavik-otp-v1","pad_id":"%1","rows":%2,"row_bytes":4132,)"
                          R"("users":["alice","bob"],"server":"%3","material":"%4"})")
        .arg(padId)
        .arg(rows)
        .arg(server, QString::fromLatin1(material.toBase64()))
        .toUtf8();
}

class TwoProcessChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = setting("TAVIK_E2E_WORK");
        ASSERT_FALSE(work_.isEmpty()) << "TAVIK_E2E_WORK names the test's work folder";
        QDir(work_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(work_));

        const QString certificate = QDir(work_).filePath(QStringLiteral("server.pem"));
        ASSERT_TRUE(startChild(
            server_, setting("TAVIK_E2E_DEVSERVER"),
            QStringList{QStringLiteral("--cert-out"), certificate} + serverOptions(),
            QProcessEnvironment::systemEnvironment(), QDir(work_).filePath(QStringLiteral("devserver.log"))))
            << "the local server did not start";
        origin_ = firstLine(server_, kWait);
        ASSERT_TRUE(origin_.startsWith(QLatin1String("https://127.0.0.1:"))) << origin_.toStdString();

        ASSERT_TRUE(display_.start(1920, 1080, QDir(work_).filePath(QStringLiteral("xvfb.log"))))
            << "Xvfb did not start (scripts/setup installs it)";
        const ProgramSettings settings{setting("TAVIK_E2E_PROGRAM"), display_.name(), origin_, certificate};
        ASSERT_TRUE(sockets_.isValid());
        alice_ = std::make_unique<UserDesktop>(QStringLiteral("alice"), QDir(work_).filePath("alice"),
                                               sockets_.filePath("alice"), settings);
        bob_ = std::make_unique<UserDesktop>(QStringLiteral("bob"), QDir(work_).filePath("bob"),
                                             sockets_.filePath("bob"), settings);
        ASSERT_TRUE(alice_->startSession()) << alice_->error().toStdString();
        ASSERT_TRUE(bob_->startSession()) << bob_->error().toStdString();
        // Each person's own sound devices; without PulseAudio the call part is left out, saying so.
        for (auto [person, sound, hz] : {std::tuple{alice_.get(), &aliceSound_, kAliceHz},
                                         std::tuple{bob_.get(), &bobSound_, kBobHz}}) {
            if (auto failure = sound->start(hz, false)) {
                noSound_ = *failure;
                break;
            }
            person->useSoundServer(sound->address());
        }
    }

    // Further options of the local server.
    virtual QStringList serverOptions() const { return {}; }

    void TearDown() override {
        // What the screen showed when it went wrong.
        if (HasFailure() && !display_.name().isEmpty()) (void)screenshot(QStringLiteral("failure.png"));
        alice_.reset();
        bob_.reset();
        server_.kill();
        server_.waitForFinished(5000);
    }

    // Starts the person's program and puts its window in their half of the screen.
    AssertionResult start(UserDesktop& person) {
        if (!person.startProgram())
            return AssertionFailure() << person.error().toStdString() << context(person);
        // The app sizes its window while it starts, before it shows its first screen.
        if (auto r = shown(person, "tavikApp"); !r) return r;
        const int x = &person == alice_.get() ? 0 : 965;
        if (!person.hook().place(x, 0, 955, 1040))
            return AssertionFailure() << "the window could not be placed" << context(person);
        return AssertionSuccess();
    }

    // Starts alice's program, then bob's.
    AssertionResult startBoth() {
        if (auto r = start(*alice_); !r) return r;
        return start(*bob_);
    }

    // Ends both programs as the system ends them; each must exit cleanly.
    void endBoth() {
        EXPECT_EQ(alice_->terminateProgram(kWait), 0) << alice_->log().toStdString();
        EXPECT_EQ(bob_->terminateProgram(kWait), 0) << bob_->log().toStdString();
    }

    // What the person's program shows and said, for a failure message.
    static std::string context(UserDesktop& person) {
        std::string text = "\n--- " + person.user().toStdString() + " shows: ";
        text += person.hook().names().join(' ').toStdString();
        text += "\n--- posts: " + person.hook().posts().join(" | ").toStdString();
        text += "\n--- " + person.user().toStdString() + "'s program said:\n" + person.log().toStdString();
        return text;
    }

    static bool visible(UserDesktop& person, const QString& name) {
        const auto state = person.hook().state(name);
        return state && state->value(QStringLiteral("visible")).toBool();
    }
    static bool checked(UserDesktop& person, const QString& name) {
        const auto state = person.hook().state(name);
        return state && state->value(QStringLiteral("checked")).toBool();
    }
    static QString textOf(UserDesktop& person, const QString& name) {
        const auto state = person.hook().state(name);
        return state ? state->value(QStringLiteral("text")).toString() : QString();
    }

    AssertionResult shown(UserDesktop& person, const QString& name, int timeoutMs = kWait) {
        if (until([&] { return visible(person, name); }, timeoutMs)) return AssertionSuccess();
        return AssertionFailure() << name.toStdString() << " did not show" << context(person);
    }
    AssertionResult gone(UserDesktop& person, const QString& name) {
        if (until([&] { return !visible(person, name); })) return AssertionSuccess();
        return AssertionFailure() << name.toStdString() << " did not go" << context(person);
    }
    AssertionResult tap(UserDesktop& person, const QString& name) {
        const bool ready = until([&] {
            const auto state = person.hook().state(name);
            return state && state->value(QStringLiteral("visible")).toBool() &&
                   state->value(QStringLiteral("enabled")).toBool();
        });
        if (ready && person.hook().click(name)) return AssertionSuccess();
        return AssertionFailure() << "cannot click " << name.toStdString() << context(person);
    }
    AssertionResult enter(UserDesktop& person, const QString& name, const QString& text) {
        if (!shown(person, name)) return shown(person, name, 0);
        if (!person.hook().type(name, text))
            return AssertionFailure() << "cannot type into " << name.toStdString() << context(person);
        return showsText(person, name, text);
    }
    AssertionResult showsText(UserDesktop& person, const QString& name, const QString& text) {
        if (until([&] { return textOf(person, name) == text; })) return AssertionSuccess();
        return AssertionFailure() << name.toStdString() << " shows \"" << textOf(person, name).toStdString()
                                  << "\", not \"" << text.toStdString() << "\"" << context(person);
    }
    AssertionResult seesPost(UserDesktop& person, const QString& text) {
        if (until([&] { return person.hook().posts().contains(text); })) return AssertionSuccess();
        return AssertionFailure() << person.user().toStdString() << " does not see \"" << text.toStdString()
                                  << "\"" << context(person);
    }

    // Registers through the connect form with "Stay signed in" ticked and waits for the chat list.
    AssertionResult registerThroughForm(UserDesktop& person) {
        if (auto r = tap(person, "mode.register"); !r) return r;
        if (auto r = enter(person, "accountField", person.user()); !r) return r;
        if (auto r = enter(person, "passwordField", kPassword); !r) return r;
        if (auto r = enter(person, "confirmationField", kPassword); !r) return r;
        if (!checked(person, "remember")) {
            if (auto r = tap(person, "remember"); !r) return r;
        }
        if (!until([&] { return checked(person, "remember"); }))
            return AssertionFailure() << "Stay signed in is not ticked" << context(person);
        if (auto r = tap(person, "connectButton"); !r) return r;
        if (auto r = shown(person, "velmoDirectory"); !r) return r;
        // A new account is asked once about the edition's preset bot; these people decline it.
        if (auto r = tap(person, "presetConsentCancel"); !r) return r;
        return gone(person, "presetConsentDialog");
    }

    // Both programs start and both people register, alice first.
    AssertionResult startAndRegisterBoth() {
        if (auto r = startBoth(); !r) return r;
        if (auto r = registerThroughForm(*alice_); !r) return r;
        return registerThroughForm(*bob_);
    }

    // Opens the new-chat dialog from the chat list's round button and fills in the peer and the title.
    AssertionResult fillNewChat(UserDesktop& person, const QString& peer, const QString& title) {
        if (auto r = tap(person, "velmoDirectory.fab"); !r) return r;
        if (auto r = enter(person, "newChatRecipient", peer); !r) return r;
        return enter(person, "newChatTitle", title);
    }

    // Starts a chat from the chat list's round button; the new chat opens.
    AssertionResult createChat(UserDesktop& person, const QString& peer, const QString& mode,
                               const QString& title) {
        if (auto r = fillNewChat(person, peer, title); !r) return r;
        if (auto r = tap(person, "newChatMode." + mode); !r) return r;
        if (auto r = tap(person, "newChatCreate"); !r) return r;
        if (auto r = gone(person, "newChatDialog"); !r) return r;
        return openChat(person, title);
    }

    // Opens the chat with this title from the chat list, once the list has it.
    AssertionResult openChat(UserDesktop& person, const QString& title) {
        if (!until([&] { return person.hook().rows("velmoDirectory.chats").contains(title); }))
            return AssertionFailure()
                   << "no chat \"" << title.toStdString() << "\" in the list: "
                   << person.hook().rows("velmoDirectory.chats").join(" | ").toStdString() << context(person);
        if (textOf(person, "appBar.title") != title && !person.hook().clickRow("velmoDirectory.chats", title))
            return AssertionFailure() << person.hook().lastError().toStdString() << context(person);
        if (auto r = showsText(person, "appBar.title", title); !r) return r;
        return shown(person, "composer.input");
    }

    // Types the text into the composer and sends it with Enter; it shows in the sender's own timeline.
    AssertionResult say(UserDesktop& person, const QString& text) {
        if (auto r = enter(person, "composer.input", text); !r) return r;
        if (!person.hook().press("composer.input", "Return"))
            return AssertionFailure() << person.hook().lastError().toStdString() << context(person);
        if (auto r = showsText(person, "composer.input", QString()); !r) return r;
        return seesPost(person, text);
    }

    // Types each text into the composer and sends it with Enter, without waiting for anything in between.
    AssertionResult sendBackToBack(UserDesktop& person, const QStringList& texts) {
        for (const QString& text : texts) {
            if (!person.hook().type("composer.input", text) || !person.hook().press("composer.input", "Return"))
                return AssertionFailure() << person.hook().lastError().toStdString() << context(person);
        }
        return AssertionSuccess();
    }

    // The speaker says the text and the listener sees it.
    AssertionResult sayTo(UserDesktop& speaker, UserDesktop& listener, const QString& text) {
        if (auto r = say(speaker, text); !r) return r;
        return seesPost(listener, text);
    }

    // Alice starts a chat with bob and bob opens it. With `firstWords`, alice says them before bob opens the
    // chat, and he sees them there.
    AssertionResult shareChat(const QString& mode, const QString& title, const QString& firstWords = {}) {
        if (auto r = createChat(*alice_, "bob", mode, title); !r) return r;
        if (!firstWords.isEmpty()) {
            if (auto r = say(*alice_, firstWords); !r) return r;
        }
        if (auto r = openChat(*bob_, title); !r) return r;
        return firstWords.isEmpty() ? AssertionSuccess() : seesPost(*bob_, firstWords);
    }

    // Picks a command from the open chat's menu in the app bar, by the words on it.
    AssertionResult chooseCommand(UserDesktop& person, const QString& command) {
        if (auto r = tap(person, "appBar.menu"); !r) return r;
        if (!until([&] { return person.hook().clickButton("actionsSheet", command); }))
            return AssertionFailure()
                   << "no command \"" << command.toStdString() << "\" in the menu" << context(person);
        return gone(person, "actionsSheet");
    }

    // Leaves the open chat for the chat list and opens the safety page of the settings.
    AssertionResult openSafetySettings(UserDesktop& person) {
        if (auto r = tap(person, "appBar.back"); !r) return r;
        if (auto r = chooseCommand(person, "Settings"); !r) return r;
        return tap(person, "settingsSafety");
    }

    // Makes the person's DH identity in the key dialog of the open chat; `fingerprint` is what it shows.
    AssertionResult createIdentity(UserDesktop& person, const QString& keyPassword, QString& fingerprint) {
        if (auto r = chooseCommand(person, "Encryption keys"); !r) return r;
        if (auto r = tap(person, "dh.s294"); !r) return r;
        if (auto r = enter(person, "dh.field.s290", keyPassword); !r) return r;
        if (auto r = enter(person, "dh.field.s292", keyPassword); !r) return r;
        if (auto r = tap(person, "keyFlowPrimary"); !r) return r;
        if (auto r = shown(person, "own-fingerprint"); !r) return r;
        fingerprint = textOf(person, "own-fingerprint");
        if (auto r = tap(person, "keyFlowBack"); !r) return r;
        if (auto r = tap(person, "keyFlowBack"); !r) return r;
        return gone(person, "dhDialog");
    }

    // Fetches the peer's key in the key dialog, compares its fingerprint with what the peer's own dialog
    // showed, and pins it.
    AssertionResult pinPeerKey(UserDesktop& person, const QString& expected) {
        if (auto r = chooseCommand(person, "Encryption keys"); !r) return r;
        if (auto r = tap(person, "dh.s303"); !r) return r;
        if (auto r = shown(person, "peer-fingerprint"); !r) return r;
        if (auto r = showsText(person, "peer-fingerprint", expected); !r) return r;
        if (auto r = tap(person, "dh.s305"); !r) return r;
        if (auto r = tap(person, "keyFlowPrimary"); !r) return r;
        return gone(person, "dhDialog");
    }

    // Imports the pad file from the home folder through the pad dialog and the file dialog, and chooses it
    // for the open chat.
    AssertionResult importPad(UserDesktop& person, const QString& fileName, const QString& padId) {
        if (auto r = chooseCommand(person, "One-time pad"); !r) return r;
        if (auto r = tap(person, "otpPick"); !r) return r;
        // The file dialog opens in the folder the program started in.
        if (auto r = enter(person, "fileNameEdit", fileName); !r) return r;
        if (!person.hook().press("fileNameEdit", "Return"))
            return AssertionFailure() << person.hook().lastError().toStdString() << context(person);
        if (auto r = enter(person, "otpPassword", "pad password of " + person.user()); !r) return r;
        if (auto r = tap(person, "keyFlowPrimary"); !r) return r;
        if (auto r = shown(person, "otpPad." + padId); !r) return r;
        if (auto r = tap(person, "otpSelect"); !r) return r;
        if (auto r = shown(person, "otpSelected"); !r) return r;
        if (auto r = tap(person, "keyFlowBack"); !r) return r;
        return gone(person, "otpDialog");
    }

    // Closes a key dialog with its back button, step by step.
    AssertionResult closeKeyDialog(UserDesktop& person, const QString& dialog) {
        const bool closed = until([&] {
            if (!visible(person, dialog)) return true;
            const auto back = person.hook().state("keyFlowBack");
            if (back && back->value("visible").toBool() && back->value("enabled").toBool())
                person.hook().click("keyFlowBack");
            QThread::msleep(300);
            return false;
        });
        if (closed) return AssertionSuccess();
        return AssertionFailure() << dialog.toStdString() << " did not close" << context(person);
    }

    // After a start the DH identity is sealed: the key dialog opens at its unlock step.
    AssertionResult unlockIdentity(UserDesktop& person, const QString& keyPassword) {
        if (auto r = chooseCommand(person, "Encryption keys"); !r) return r;
        if (auto r = enter(person, "dh.field.s290", keyPassword); !r) return r;
        if (auto r = tap(person, "keyFlowPrimary"); !r) return r;
        // The peer stays verified across the restart: once the key is open, nothing is left to ask.
        return gone(person, "dhDialog");
    }

    // After a start the pads are sealed too: the pad dialog opens one with its password.
    AssertionResult openPad(UserDesktop& person) {
        if (auto r = chooseCommand(person, "One-time pad"); !r) return r;
        if (auto r = tap(person, "otpOpen"); !r) return r;
        if (auto r = enter(person, "otpPassword", "pad password of " + person.user()); !r) return r;
        if (auto r = tap(person, "keyFlowPrimary"); !r) return r;
        if (auto r = gone(person, "otpPassword"); !r) return r;
        return closeKeyDialog(person, "otpDialog");
    }

    // The chat's history shows every one of the texts.
    AssertionResult showsHistory(UserDesktop& person, const QString& title, const QStringList& texts) {
        if (auto r = openChat(person, title); !r) return r;
        for (const QString& text : texts) {
            if (auto r = seesPost(person, text); !r) return r;
        }
        return AssertionSuccess();
    }

    // What each speaker plays over the next `windowMs` milliseconds at most (each recording fresh, so
    // nothing stale is counted), judged by its stretches of `stretchMs`: for a side that should hear the
    // other's tone, the share of 100 ms blocks with it over its best stretch; for a side that should not,
    // over its quietest. A busy machine's speaker falls behind now and then, so no check judges a whole
    // window; the listening ends once both sides are settled. Alice's speaker (bob's tone), then bob's.
    std::pair<double, double> heard(int stretchMs, int windowMs, bool aliceHearsBob, bool bobHearsAlice) {
        if (!aliceSound_.startMonitor() || !bobSound_.startMonitor()) return {-1, -1};
        const qsizetype limit = qsizetype(test::SoundServer::kMonitorRate) * 2 * windowMs / 1000;
        const auto blocks = static_cast<std::size_t>(stretchMs / test::ToneCheck{}.blockMs);
        const auto judge = [&](test::SoundServer& speaker, int hz, bool tone) {
            const auto pcm = speaker.monitorSoFar().left(limit);
            const auto shares = test::stretchShares(
                test::samplesOf(pcm), test::ToneCheck{test::SoundServer::kMonitorRate, double(hz)}, blocks);
            return shares ? (tone ? shares->best : shares->worst) : (tone ? 0.0 : 1.0);
        };
        const auto settled = [](double share, bool tone) {
            return tone ? share >= test::kHeardShare : share <= 0.1;
        };
        std::pair<double, double> shares;
        until(
            [&] {
                shares = {judge(aliceSound_, kBobHz, aliceHearsBob),
                          judge(bobSound_, kAliceHz, bobHearsAlice)};
                const bool full =
                    aliceSound_.monitorSoFar().size() >= limit && bobSound_.monitorSoFar().size() >= limit;
                return full ||
                       (settled(shares.first, aliceHearsBob) && settled(shares.second, bobHearsAlice));
            },
            windowMs + 5000);
        aliceSound_.stopMonitor();
        bobSound_.stopMonitor();
        return shares;
    }

    // Whole seconds of the voice time (m:ss) that ends the label's text; -1 when it ends in none.
    static int shownSeconds(const QString& text) {
        static const QRegularExpression time(QStringLiteral("(\\d+):(\\d\\d)$"));
        const auto match = time.match(text);
        return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
    }

    // Seconds of `hz` that the speaker plays from just before `act` runs until `enough` of them are heard or
    // `ms` milliseconds have passed (the recording starts fresh, so nothing stale is counted); -1 when the
    // speaker cannot be recorded or `act` fails.
    static double toneHeard(test::SoundServer& speaker, int hz, double enough, int ms,
                            const std::function<bool()>& act) {
        if (!speaker.startMonitor()) return -1;
        if (!act()) {
            speaker.stopMonitor();
            return -1;
        }
        const test::ToneCheck check{test::SoundServer::kMonitorRate, double(hz)};
        const auto seconds = [&](const QByteArray& pcm) {
            const auto samples = test::samplesOf(pcm);
            const auto blocks = samples.size() / std::size_t(check.rate * check.blockMs / 1000);
            return test::blocksWithTone(samples, check) * double(blocks) * check.blockMs / 1000;
        };
        const qsizetype bytes = qsizetype(check.rate) * 2 * ms / 1000;
        until(
            [&] {
                const QByteArray pcm = speaker.monitorSoFar();
                return pcm.size() >= bytes || seconds(pcm) >= enough;
            },
            ms + 5000);
        return seconds(speaker.stopMonitor().left(bytes));
    }

    // Alice records a voice message of at least a second in the open chat and sends it; bob plays it from
    // his timeline and his speaker carries her tone for most of its length.
    AssertionResult sendVoice(UserDesktop& alice, UserDesktop& bob) {
        if (auto r = tap(alice, "composer.voice"); !r) return r;
        if (auto r = tap(alice, "voiceRecorder.record"); !r) return r;
        if (!until([&] { return shownSeconds(textOf(alice, "voiceRecorder.elapsed")) >= 1; }))
            return AssertionFailure()
                   << "alice's recorder shows \"" << textOf(alice, "voiceRecorder.elapsed").toStdString()
                   << "\", not a second of recording; its error: \""
                   << textOf(alice, "voiceRecorder.error").toStdString() << "\"" << context(alice);
        // The same button stops the recording; only a stopped one can be sent.
        if (auto r = tap(alice, "voiceRecorder.record"); !r) return r;
        if (auto r = tap(alice, "voiceRecorder.send"); !r) return r;
        if (auto r = gone(alice, "voiceRecorder"); !r) return r;
        if (auto r = shown(bob, "voiceBubble"); !r) return r;
        if (auto r = shown(bob, "voicePlayer"); !r) return r;
        const int seconds = shownSeconds(textOf(bob, "voicePlayer.label"));
        if (seconds < 1)
            return AssertionFailure()
                   << "bob's voice player shows \"" << textOf(bob, "voicePlayer.label").toStdString()
                   << "\", not a voice of a second or more" << context(bob);
        // Most of the voice must be alice's tone. The first play downloads the voice and opens the sound
        // module, so the speaker is heard a while after the click.
        const double needed = test::kHeardShare * seconds;
        const int withinMs = seconds * 1000 + 5000;
        const double heard = toneHeard(bobSound_, kAliceHz, needed, withinMs,
                                       [&] { return bool(tap(bob, "voicePlayer.toggle")); });
        if (heard < 0)
            return AssertionFailure()
                   << "bob's speaker could not be recorded or his play button clicked" << context(bob);
        if (heard < needed)
            return AssertionFailure()
                   << "within " << withinMs
                   << " ms of bob's click on play his speaker plays alice's tone for " << heard
                   << " s of her voice message of " << seconds << " s or more, not " << needed
                   << " s; his player shows \"" << textOf(bob, "voicePlayer.error").toStdString() << "\""
                   << context(bob);
        return AssertionSuccess();
    }

    AssertionResult inCall(UserDesktop& person) {
        if (until([&] { return textOf(person, "callPanel.headline").startsWith(QStringLiteral("In call")); }))
            return AssertionSuccess();
        return AssertionFailure() << person.user().toStdString() << "'s call bar shows \""
                                  << textOf(person, "callPanel.headline").toStdString() << " "
                                  << textOf(person, "callPanel.error").toStdString() << "\"" << context(person);
    }

    // Alice calls bob in the open chat and bob accepts; each hears the other, alice mutes, then hangs up.
    AssertionResult talk(UserDesktop& alice, UserDesktop& bob) {
        if (auto r = chooseCommand(alice, "Start a call"); !r) return r;
        if (auto r = tap(bob, "callPanel.accept"); !r) return r;
        if (auto r = inCall(bob); !r) return r;
        if (auto r = inCall(alice); !r) return r;
        const auto [aliceHearsBob, bobHearsAlice] = heard(3000, 15000, true, true);
        if (aliceHearsBob < test::kHeardShare || bobHearsAlice < test::kHeardShare)
            return AssertionFailure() << "over the best three seconds of fifteen alice hears bob in "
                                      << aliceHearsBob * 100 << " % of the blocks, bob hears alice in "
                                      << bobHearsAlice * 100 << " %";
        if (auto r = tap(alice, "callPanel.mute"); !r) return r;
        if (const auto [stillBob, stillAlice] = heard(2000, 10000, true, false);
            stillAlice > 0.1 || stillBob < test::kHeardShare)
            return AssertionFailure() << "with alice muted bob hears her in " << stillAlice * 100
                                      << " % of the blocks of his quietest two seconds and she hears him in "
                                      << stillBob * 100 << " % of her best";
        if (auto r = tap(alice, "callPanel.end"); !r) return r;
        if (auto r = gone(alice, "callPanel"); !r) return r;
        if (auto r = gone(bob, "callPanel"); !r) return r;
        if (const auto [afterBob, afterAlice] = heard(1000, 5000, false, false);
            afterBob > 0.1 || afterAlice > 0.1)
            return AssertionFailure() << "after the hang-up the speakers still play the tones (" << afterBob * 100
                                      << " %, " << afterAlice * 100 << " %)";
        return AssertionSuccess();
    }

    AssertionResult screenshot(const QString& name) {
        const QString path = QDir(work_).filePath(name);
        if (display_.screenshot(path)) return AssertionSuccess();
        return AssertionFailure() << "no screenshot at " << path.toStdString();
    }

    QString work_;
    // Runtime folders and bus sockets: the build folder's path may be too long for a socket's.
    QTemporaryDir sockets_{QDir::tempPath() + QStringLiteral("/tavik-e2e-XXXXXX")};
    QProcess server_;
    QString origin_;
    VirtualDisplay display_;
    std::unique_ptr<UserDesktop> alice_;
    std::unique_ptr<UserDesktop> bob_;
    test::SoundServer aliceSound_, bobSound_;
    std::optional<std::string> noSound_;
};

// A server that holds every answer a while, so that each send is still running when the next is typed.
class TwoProcessSlowServerTest : public TwoProcessChatTest {
protected:
    QStringList serverOptions() const override { return {QStringLiteral("--answer-delay"), QStringLiteral("250")}; }

    // The person's shown posts of the fast round ("Quick …"), top to bottom.
    static QStringList quickPosts(UserDesktop& person) {
        return person.hook().posts().filter(QStringLiteral("Quick "));
    }
};

TEST_F(TwoProcessSlowServerTest, TwentyMessagesTypedBackToBackArriveOnceEachWholeAndInOrder) {
    UserDesktop& alice = *alice_;
    UserDesktop& bob = *bob_;
    ASSERT_TRUE(startAndRegisterBoth());
    ASSERT_TRUE(shareChat("cloud", "Fast talk"));

    // Typed and sent without waiting for anything in between.
    QStringList typed;
    for (int i = 1; i <= 20; ++i) typed << QStringLiteral("Quick %1 of 20").arg(i);
    ASSERT_TRUE(sendBackToBack(alice, typed));
    // Nothing waits in the composer for the server.
    EXPECT_EQ(textOf(alice, "composer.input").toStdString(), "") << context(alice);

    for (UserDesktop* person : {&bob, &alice}) {
        const bool whole = until([&] { return quickPosts(*person) == typed; }, 60000);
        EXPECT_TRUE(whole) << person->user().toStdString() << " sees: "
                           << quickPosts(*person).join(" | ").toStdString() << context(*person);
    }
    // And no second copy comes after.
    QThread::msleep(1500);
    EXPECT_EQ(quickPosts(bob).join(" | ").toStdString(), typed.join(" | ").toStdString());
}

// A server slow enough that a burst of three texts is still being sent a few seconds later.
class TwoProcessSlowerServerTest : public TwoProcessSlowServerTest {
protected:
    QStringList serverOptions() const override { return {QStringLiteral("--answer-delay"), QStringLiteral("1000")}; }
};

// What the user typed survives the program's end at any moment: after the restart each text arrives exactly
// once, whole and in the order typed. The server holds each answer a second, so the kills fall right after
// the last Enter, before the first answer, between two sends and while the outbox is being delivered.
TEST_F(TwoProcessSlowerServerTest, TextsTypedBeforeAKillArriveOnceEachWholeAndInOrder) {
    UserDesktop& alice = *alice_;
    UserDesktop& bob = *bob_;
    ASSERT_TRUE(startAndRegisterBoth());
    ASSERT_TRUE(shareChat("cloud", "Fast talk"));

    QStringList typed;
    for (const int killAfterMs : {0, 300, 1500, 2800}) {
        SCOPED_TRACE(killAfterMs);
        QStringList burst;
        for (int i = 1; i <= 3; ++i) burst << QStringLiteral("Quick %1 before a kill at %2 ms").arg(i).arg(killAfterMs);
        ASSERT_TRUE(sendBackToBack(alice, burst));
        typed << burst;
        if (killAfterMs == 0) {
            // The hook hands keys over after it answers: killed as soon as the last Enter has been taken.
            QDeadlineTimer deadline(10000);
            while (!quickPosts(alice).contains(burst.last()) && !deadline.hasExpired()) QThread::msleep(2);
            ASSERT_TRUE(quickPosts(alice).contains(burst.last())) << context(alice);
        }
        QThread::msleep(killAfterMs);
        alice.killProgram();
        ASSERT_TRUE(start(alice));
        // The saved session signs in by itself.
        ASSERT_TRUE(shown(alice, "velmoDirectory"));
        ASSERT_TRUE(openChat(alice, "Fast talk"));
        const bool whole = until([&] { return quickPosts(bob) == typed; }, 60000);
        EXPECT_TRUE(whole) << "bob sees: " << quickPosts(bob).join(" | ").toStdString() << context(alice);
        // Her own view opens at its end: the latest burst, in order, after the ones before it.
        EXPECT_TRUE(until([&] {
            const QStringList seen = quickPosts(alice);
            return seen.size() >= burst.size() && seen.size() <= typed.size() &&
                   typed.mid(typed.size() - seen.size()) == seen;
        })) << "alice sees: " << quickPosts(alice).join(" | ").toStdString() << context(alice);
        EXPECT_EQ(textOf(alice, "composer.input").toStdString(), "");
    }
    // And no second copy comes after.
    QThread::msleep(2500);
    EXPECT_EQ(quickPosts(bob).join(" | ").toStdString(), typed.join(" | ").toStdString());
}

// A quit while the server does not answer at all waits for nothing but the local store: the program ends at
// once, and what was typed goes out after the next start, once each and in order.
TEST_F(TwoProcessChatTest, TextsTypedWhileTheServerHangsSurviveAQuit) {
    UserDesktop& alice = *alice_;
    UserDesktop& bob = *bob_;
    ASSERT_TRUE(startAndRegisterBoth());
    ASSERT_TRUE(shareChat("cloud", "Stalled talk", "Before the hang"));
    const auto quickPosts = [](UserDesktop& person) { return person.hook().posts().filter(QStringLiteral("Hung ")); };

    ASSERT_EQ(::kill(static_cast<pid_t>(server_.processId()), SIGSTOP), 0);
    QStringList typed;
    for (int i = 1; i <= 5; ++i) typed << QStringLiteral("Hung %1 of 5").arg(i);
    ASSERT_TRUE(sendBackToBack(alice, typed));
    // Each shows at once, in order, and the composer is free.
    EXPECT_TRUE(until([&] { return quickPosts(alice) == typed; }, 5000))
        << "alice sees: " << quickPosts(alice).join(" | ").toStdString() << context(alice);
    EXPECT_EQ(textOf(alice, "composer.input").toStdString(), "");
    QThread::msleep(3000);
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_EQ(alice.terminateProgram(kWait), 0) << alice.log().toStdString();
    EXPECT_LT(quitting.elapsed(), 15000) << "the quit waited for the server";
    ASSERT_EQ(::kill(static_cast<pid_t>(server_.processId()), SIGCONT), 0);

    ASSERT_TRUE(start(alice));
    ASSERT_TRUE(shown(alice, "velmoDirectory"));
    EXPECT_TRUE(until([&] { return quickPosts(bob) == typed; }, 60000))
        << "bob sees: " << quickPosts(bob).join(" | ").toStdString() << context(bob);
    QThread::msleep(2500);
    EXPECT_EQ(quickPosts(bob).join(" | ").toStdString(), typed.join(" | ").toStdString());
    endBoth();
}

TEST_F(TwoProcessChatTest, TwoProgramsChatInEveryProtectionAndKeepHistoryAndDraftsAcrossARestart) {
    UserDesktop& alice = *alice_;
    UserDesktop& bob = *bob_;
    ASSERT_TRUE(startAndRegisterBoth());

    // Cloud: the server carries the text as it is.
    ASSERT_TRUE(shareChat("cloud", "Cloud talk", "Hello Bob, cloud here"));
    ASSERT_TRUE(sayTo(bob, alice, "Hi Alice, cloud answer"));

    // DH: each makes an identity, each checks and pins the other's key, then the sealed texts go both ways.
    ASSERT_TRUE(shareChat("dh", "Sealed talk"));
    QString aliceFingerprint, bobFingerprint;
    ASSERT_TRUE(createIdentity(alice, kAliceKeyPassword, aliceFingerprint));
    ASSERT_TRUE(createIdentity(bob, kBobKeyPassword, bobFingerprint));
    ASSERT_EQ(aliceFingerprint.size(), 64) << context(alice);
    ASSERT_EQ(bobFingerprint.size(), 64) << context(bob);
    ASSERT_NE(aliceFingerprint, bobFingerprint);
    ASSERT_TRUE(pinPeerKey(alice, bobFingerprint));
    ASSERT_TRUE(pinPeerKey(bob, aliceFingerprint));
    ASSERT_TRUE(sayTo(alice, bob, "Sealed hello from Alice"));
    ASSERT_TRUE(sayTo(bob, alice, "Sealed answer from Bob"));

    // A voice message and a call in the sealed chat, heard at the speakers.
    if (noSound_) {
        std::printf("[  SKIPPED ] the voice message and the call: no sound server could start: %s\n",
                    noSound_->c_str());
    } else {
        EXPECT_TRUE(sendVoice(alice, bob));
        EXPECT_TRUE(talk(alice, bob));
    }

    // One-time pad: both import the same pad file.
    QByteArray idBytes(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(idBytes.data()), 4);
    const QString padId = QString::fromLatin1(idBytes.toHex());
    // Each has a copy of the pad in their home, as shared in person.
    const QString pad = QStringLiteral("alice-and-bob.pad");
    const QByteArray padText = padFile(padId, origin_, 16);
    for (UserDesktop* person : {&alice, &bob}) {
        QFile out(QDir(person->home()).filePath(pad));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(padText), padText.size());
    }
    ASSERT_TRUE(shareChat("otp", "Pad talk"));
    ASSERT_TRUE(importPad(alice, pad, padId));
    ASSERT_TRUE(importPad(bob, pad, padId));
    ASSERT_TRUE(sayTo(alice, bob, "Padded hello from Alice"));
    ASSERT_TRUE(sayTo(bob, alice, "Padded answer from Bob"));

    // Text left in the composers when the programs end.
    ASSERT_TRUE(openChat(alice, "Cloud talk"));
    ASSERT_TRUE(enter(alice, "composer.input", "Alice's unsent words"));
    ASSERT_TRUE(enter(bob, "composer.input", "Bob's unsent words"));
    EXPECT_TRUE(screenshot(QStringLiteral("chatting.png")));

    endBoth();

    // Both start again in the same sessions and sign in by themselves.
    ASSERT_TRUE(startBoth());
    ASSERT_TRUE(shown(alice, "velmoDirectory.chats"));
    ASSERT_TRUE(shown(bob, "velmoDirectory.chats"));
    EXPECT_FALSE(visible(alice, "presetConsentDialog"));
    EXPECT_FALSE(visible(bob, "presetConsentDialog"));
    EXPECT_FALSE(visible(alice, "connectButton"));
    EXPECT_FALSE(visible(bob, "connectButton"));

    ASSERT_TRUE(showsHistory(alice, "Cloud talk", {"Hello Bob, cloud here", "Hi Alice, cloud answer"}));
    EXPECT_TRUE(showsText(alice, "composer.input", "Alice's unsent words"));
    ASSERT_TRUE(openChat(bob, "Pad talk"));
    EXPECT_TRUE(showsText(bob, "composer.input", "Bob's unsent words"));
    // Keys and pads were sealed at the end of the last run: each person opens theirs again.
    ASSERT_TRUE(openPad(bob));
    EXPECT_TRUE(showsHistory(bob, "Pad talk", {"Padded hello from Alice", "Padded answer from Bob"}));
    ASSERT_TRUE(openChat(alice, "Sealed talk"));
    ASSERT_TRUE(unlockIdentity(alice, kAliceKeyPassword));
    EXPECT_TRUE(showsHistory(alice, "Sealed talk", {"Sealed hello from Alice", "Sealed answer from Bob"}));
    ASSERT_TRUE(openChat(bob, "Sealed talk"));
    ASSERT_TRUE(unlockIdentity(bob, kBobKeyPassword));
    EXPECT_TRUE(showsHistory(bob, "Sealed talk", {"Sealed hello from Alice", "Sealed answer from Bob"}));
    ASSERT_TRUE(openChat(alice, "Pad talk"));
    ASSERT_TRUE(openPad(alice));
    EXPECT_TRUE(showsHistory(alice, "Pad talk", {"Padded hello from Alice", "Padded answer from Bob"}));
    EXPECT_TRUE(showsHistory(bob, "Cloud talk", {"Hello Bob, cloud here", "Hi Alice, cloud answer"}));

    // The restarted programs still talk to each other.
    ASSERT_TRUE(openChat(alice, "Cloud talk"));
    ASSERT_TRUE(say(bob, "Back again"));
    EXPECT_TRUE(seesPost(alice, "Back again"));
    EXPECT_TRUE(screenshot(QStringLiteral("restarted.png")));

    endBoth();
}

// Blocking holds at the server: once alice blocks bob his message to her waits and he is told why, and he
// cannot start another chat with her; unblocking lets both through. Then bob deletes his account: the form
// says so (not that the session ended), nothing of his account stays in his home, and signing in again
// says the account is scheduled for deletion.
TEST_F(TwoProcessChatTest, BlockingHoldsUntilUnblockedAndADeletedAccountLeavesNothingBehind) {
    const QString blocked = QStringLiteral(
        "Not delivered: this person has blocked you. The message is sent if they unblock you.");
    const QString chatBlocked = QStringLiteral("The chat could not be created: this person has blocked you.");
    const QString deletionNotice =
        QStringLiteral("Your account is scheduled for deletion. You have been signed out.");
    const QString signInRefused =
        QStringLiteral("This account is scheduled for deletion and can no longer sign in.");
    UserDesktop& alice = *alice_;
    UserDesktop& bob = *bob_;
    ASSERT_TRUE(startAndRegisterBoth());
    ASSERT_TRUE(shareChat("cloud", "Cloud talk", "Before the block"));

    // Alice blocks bob from the chat's safety menu.
    ASSERT_TRUE(tap(alice, "appBar.menu"));
    ASSERT_TRUE(until([&] { return alice.hook().clickButton("actionsSheet", "Safety"); })) << context(alice);
    ASSERT_TRUE(tap(alice, "actionsSheet.item.block"));
    ASSERT_TRUE(tap(alice, "confirmAccept"));
    ASSERT_TRUE(gone(alice, "confirm"));

    // Bob's message waits, and his conversation says why; a new chat with her is refused the same way.
    ASSERT_TRUE(enter(bob, "composer.input", "Are you there?"));
    ASSERT_TRUE(bob.hook().press("composer.input", "Return")) << context(bob);
    ASSERT_TRUE(showsText(bob, "conversation.bannerText", blocked));
    ASSERT_TRUE(fillNewChat(bob, "alice", "Second try"));
    ASSERT_TRUE(tap(bob, "newChatCreate"));
    ASSERT_TRUE(showsText(bob, "newChatError", chatBlocked));
    ASSERT_TRUE(tap(bob, "newChatCancel"));
    ASSERT_TRUE(gone(bob, "newChatDialog"));
    EXPECT_FALSE(alice.hook().posts().contains("Are you there?")) << context(alice);

    // Alice unblocks him on the safety page of her settings: the waiting message arrives, a new chat can be
    // made.
    ASSERT_TRUE(openSafetySettings(alice));
    ASSERT_TRUE(tap(alice, "unblock"));
    ASSERT_TRUE(shown(alice, "safetyNoBlocks"));
    ASSERT_TRUE(tap(alice, "safetyBack"));
    ASSERT_TRUE(tap(alice, "settingsBack"));
    ASSERT_TRUE(openChat(alice, "Cloud talk"));
    ASSERT_TRUE(seesPost(alice, "Are you there?"));
    ASSERT_TRUE(createChat(bob, "alice", "cloud", "Second try"));
    ASSERT_TRUE(say(bob, "Unblocked at last"));
    ASSERT_TRUE(openChat(alice, "Second try"));
    ASSERT_TRUE(seesPost(alice, "Unblocked at last"));

    // Bob deletes his account from his settings.
    const auto accountFiles = [](UserDesktop& person) {
        QStringList found;
        QDirIterator files(person.home(), {QStringLiteral("account-*.json")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) found << files.next();
        return found;
    };
    ASSERT_EQ(accountFiles(bob).size(), 1) << accountFiles(bob).join(' ').toStdString();
    ASSERT_TRUE(openSafetySettings(bob));
    ASSERT_TRUE(tap(bob, "safetyDelete"));
    ASSERT_TRUE(enter(bob, "deleteAccountPassword.input", kPassword));
    ASSERT_TRUE(tap(bob, "deleteAccountConfirm"));
    ASSERT_TRUE(tap(bob, "deleteAccountSubmit"));
    ASSERT_TRUE(shown(bob, "connectButton"));
    EXPECT_TRUE(showsText(bob, "message", deletionNotice));
    EXPECT_TRUE(until([&] { return accountFiles(bob).isEmpty(); }))
        << accountFiles(bob).join(' ').toStdString();
    EXPECT_EQ(accountFiles(alice).size(), 1);
    EXPECT_TRUE(screenshot(QStringLiteral("deleted.png")));

    ASSERT_TRUE(enter(bob, "accountField", "bob"));
    ASSERT_TRUE(enter(bob, "passwordField", kPassword));
    ASSERT_TRUE(tap(bob, "connectButton"));
    EXPECT_TRUE(showsText(bob, "message", signInRefused));

    endBoth();
}

}  // namespace
}  // namespace tavik::e2e

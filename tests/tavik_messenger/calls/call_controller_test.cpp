// The call controller's states and steps against a scripted server and a fake CallMedia; the signals are
// sealed and opened by real key layers.
#include "tavik_messenger/calls/call_fixture.h"
#include "tavik_messenger/calls/ring_tone.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::test {
namespace {

// Expected errors are looked up by key, so a reworded text does not break a test; two keys with
// the same wording would pass for each other.
std::string text(const std::string& key) {
    return l10n::tr(key).toStdString();
}

// No error becomes an empty string, which lets a table of cases write "" for a start that must
// succeed.
std::string errorOf(const CallController& c) {
    return c.error() ? c.error()->toStdString() : "";
}

using Strings = std::vector<std::string>;

TEST_F(CallControllerTest, OutgoingCallIsPlacedAnsweredConnectedAndHungUp) {
    make();
    controller->start(kDhChat, "bob");
    drain();
    // start() returns at once and keeps its failure in error(), so the text is printed here;
    // without it a failed start would only show as a missing call.
    ASSERT_FALSE(controller->busy()) << errorOf(*controller);
    ASSERT_TRUE(controller->call());
    EXPECT_EQ(actions(), (Strings{"GET ice", "POST start"}));
    // The JSON object keeps its insertion order, so begin() is the first field the controller
    // wrote: this pins the place of the device in the body, not just its presence.
    const bj::object start = bodyOf("start");
    EXPECT_EQ(start.begin()->key(), "device");
    EXPECT_EQ(start.at("device"), bj::value(controller->deviceId()));
    // The client makes the call id itself and sends it with the start. It has to exist before the
    // request, because the offer in the same body is already sealed for it.
    const std::string id(start.at("id").as_string());
    // The offer is sealed for bob in this chat and this call.
    EXPECT_EQ(runTask(bob.dh->decodeCall(kDhChat, "alice", id, "offer", start.at("signal").as_object())),
              sdpOf("alice-offer"));
    EXPECT_EQ(controller->call()->at("state"), "ringing");
    EXPECT_EQ(controller->peer(), "bob");
    EXPECT_FALSE(controller->incoming());
    // The empty server list is the fixture's reply to the ice request; the controller adds the
    // rest. setup is the first log entry because the fake counts prepare() without logging it.
    EXPECT_EQ(media->log.front(), R"(setup {"iceServers":[],"sdpSemantics":"unified-plan"})");

    // The first poll that finds the owned call sends a heartbeat; bob's answer is applied once.
    bj::object answered = record(id, "active", true);
    answered["callee_device"] = std::string(32, 'b');
    // Each side names the other one when sealing and opening: bob encodes for "alice", and alice's
    // layer will decode the same signal as one from "bob".
    answered["answer"] = runTask(bob.dh->encodeCall(kDhChat, "alice", id, "answer", sdpOf("bob-answer")));
    list = {answered};
    // Both polls get the same record with the same answer. The second one must notice that the
    // remote description is set, and as the test's clock stands still it sends no second heartbeat
    // either.
    pollNow();
    pollNow();
    EXPECT_EQ(media->count("remote answer bob-answer"), 1);
    EXPECT_TRUE(controller->remoteSet());
    EXPECT_EQ(actions(), (Strings{"GET ice", "POST start", "POST heartbeat"}));

    // These are the callbacks the controller handed to setup(); calling one plays the part of the
    // media stack.
    media->events.connected(true);
    EXPECT_TRUE(controller->connected());
    controller->toggleMute();
    EXPECT_TRUE(controller->muted());
    EXPECT_EQ(media->log.back(), "mute");

    runTask(controller->end());
    EXPECT_EQ(actions().back(), "POST end");
    EXPECT_FALSE(controller->call());
    EXPECT_FALSE(controller->connected());
    EXPECT_EQ(media->log.back(), "release");
    // Muting outlives the call; the next setup starts unmuted.
    EXPECT_TRUE(controller->muted());
}

// The caller learns of the answer only by polling: while its call waits for the answer it polls at the
// answer pace, and at the normal pace again once the answer is applied.
TEST_F(CallControllerTest, PlacedCallPollsAtTheAnswerPaceUntilTheAnswerIsApplied) {
    // Only the answer pace is short. The normal interval stays at one hour, so any timer poll seen
    // within this test comes from the 20 ms pace.
    make(std::chrono::milliseconds(20));
    // Counts just the list requests, the ones that actions() leaves out.
    const auto polls = [this] {
        return std::count_if(server->requests.begin(), server->requests.end(),
                             [](const RecordedRequest& r) { return r.path.starts_with("/api/v1/calls?"); });
    };
    // The condition is never true, so the wait lasts for the whole span and the timers get their
    // chance to fire.
    const auto idle = [](std::chrono::milliseconds span) { waitUntil([] { return false; }, span); };
    const auto atRest = polls();
    // At 20 ms about ten polls would fit into this span, so an unchanged count shows that the
    // short pace is not used without a call.
    idle(std::chrono::milliseconds(200));
    EXPECT_EQ(polls(), atRest) << "no call: the normal pace";

    controller->start(kDhChat, "bob");
    drain();
    ASSERT_TRUE(controller->call()) << errorOf(*controller);
    const std::string id(controller->call()->at("id").as_string());
    list = {record(id, "ringing", true)};
    const auto ringing = polls();
    // Five polls need about 100 ms at the answer pace and five hours at the normal one; the long
    // deadline only allows for a slow machine.
    EXPECT_TRUE(waitUntil([&] { return polls() >= ringing + 5; }, std::chrono::seconds(5)))
        << "the call waits for its answer: the answer pace";

    bj::object answered = record(id, "active", true);
    answered["callee_device"] = std::string(32, 'b');
    answered["answer"] = runTask(bob.dh->encodeCall(kDhChat, "alice", id, "answer", sdpOf("bob-answer")));
    list = {answered};
    // Nothing polls by hand here: the timer's own poll has to fetch the answer and apply it.
    ASSERT_TRUE(waitUntil([&] { return controller->remoteSet(); }, std::chrono::seconds(5)));
    // Lets the poll that applied the answer run to its end before the count is taken.
    drain();
    const auto applied = polls();
    // One more poll is allowed, since a timer armed at the short pace may still fire once. Staying
    // at that pace would give about fifteen polls in 300 ms.
    idle(std::chrono::milliseconds(300));
    EXPECT_LE(polls(), applied + 1) << "the answer is applied: the normal pace again";
}

TEST_F(CallControllerTest, FailedStartsShowTheirTextClearBusyAndEndOnlyCallsTheServerMayKnow) {
    // arrange prepares the fault before the controller is made; actions is the exact list of
    // requests after start(), in order, with polls left out. An empty error means that the start
    // succeeds.
    struct Case {
        const char* name;
        std::string chat;
        std::function<void(CallControllerTest&)> arrange;
        std::string error;
        Strings actions;
    };
    // The two failures differ in what they tell: a 409 is the server's answer and is final, while
    // a broken connection leaves open whether the request arrived, so the same request is worth
    // one repeat.
    const auto conflict = std::make_exception_ptr(ApiException(409, "busy"));
    const auto offline = std::make_exception_ptr(ConnectionError("offline"));
    const std::vector<Case> cases = {
        // The mode lookup refuses a chat the directory does not know: the very first step.
        {"unknown chat", std::string(32, 'f'), [](CallControllerTest&) {}, text("s152"), {}},
        {"no microphone", kDhChat, [](CallControllerTest& t) { t.media->failSetup = true; }, text("s365"),
         {"GET ice", "POST end"}},
        {"no candidates", kDhChat, [](CallControllerTest& t) { t.media->failDescription = true; },
         text("s365"), {"GET ice", "POST end"}},
        {"conflict is not retried", kDhChat,
         [conflict](CallControllerTest& t) { t.scripted["start"].push_back(fails(conflict)); }, text("s364"),
         {"GET ice", "POST start", "POST end"}},
        {"connection failure is retried once", kDhChat,
         [offline](CallControllerTest& t) { t.scripted["start"].push_back(fails(offline)); }, "",
         {"GET ice", "POST start", "POST start"}},
        {"second connection failure gives up", kDhChat,
         [offline](CallControllerTest& t) {
             // Each request takes one entry from the queue, so two entries fail both the first try
             // and its retry. With a single entry the retry would reach the fixture's normal
             // answer and succeed.
             t.scripted["start"].push_back(fails(offline));
             t.scripted["start"].push_back(fails(offline));
         },
         text("s365"), {"GET ice", "POST start", "POST start", "POST end"}},
        // A new session whose identity is still locked: the key check refuses the dh chat, in a call's words.
        {"identity locked", kDhChat, [](CallControllerTest& t) { t.alice.reopen(); }, text("call_key_locked"),
         {"POST end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // make() waits until the request list is no longer empty, so requests left from the round
        // before would end that wait ahead of the new controller's first poll.
        server->requests.clear();
        scripted.clear();
        // The order matters: arrange sets its failure flags on the new media object, and make()
        // then hands media and alice's key layer to the controller as they are at that moment.
        media = std::make_shared<FakeCallMedia>();
        c.arrange(*this);
        make();
        // The retry check below reads the requests by index, so the first poll made by make() must
        // not stay in the list: index 0 has to be the ice request, and 1 and 2 the two starts.
        server->requests.clear();
        controller->start(c.chat, "bob");
        drain();
        EXPECT_FALSE(controller->busy());
        if (c.error == "*") EXPECT_FALSE(errorOf(*controller).empty());
        else EXPECT_EQ(errorOf(*controller), c.error);
        EXPECT_EQ(actions(), c.actions);
        // Picks out the start that succeeded on its retry: of the three-entry lists only "GET ice,
        // POST start, POST start" has equal last entries. The conflict case ends with "POST end",
        // and giving up takes four entries.
        if (c.actions.size() == 3 && c.actions[1] == c.actions[2]) {
            // The retry is the same request: same call id and body.
            EXPECT_EQ(json::compact(*server->requests[1].body), json::compact(*server->requests[2].body));
            EXPECT_TRUE(controller->call());
        } else {
            EXPECT_FALSE(controller->call());
            EXPECT_EQ(media->open, false);
        }
        runTask(controller->dispose());
        controller.reset();
    }
}

// The media stack (libraries, certificate) is loaded when a call comes near, not for an account that only
// polls: before a placed call opens its media, and while an incoming call rings, before the accept.
TEST_F(CallControllerTest, MediaStackIsReadiedOnlyWhenACallComesNear) {
    make();
    // With the poll inside make() this is at least the second one, so neither the first poll nor a
    // later one may load the stack.
    pollNow();
    EXPECT_EQ(media->prepared, 0) << "an account without calls loaded the call stack";

    list = {incomingCall()};
    pollNow();
    ASSERT_TRUE(controller->incoming());
    // The fake raises this counter only until the first setup, and no accept has been made, so the
    // ring alone must have caused it.
    EXPECT_GE(media->preparedBeforeSetup, 1) << "the ring did not ready the stack for the accept";
    runTask(controller->dispose());
    controller.reset();

    // A new fake starts again with an empty log and zero counters; on the old one the ring's
    // prepare() would already satisfy the check for the placed call.
    media = std::make_shared<FakeCallMedia>();
    // Emptied before make(), whose first poll would otherwise pick up the ringing call again.
    list = {};
    make();
    controller->start(kDhChat, "bob");
    drain();
    ASSERT_TRUE(controller->call()) << errorOf(*controller);
    EXPECT_GE(media->preparedBeforeSetup, 1) << "a placed call opened its media on an unready stack";
}

TEST_F(CallControllerTest, IncomingCallRingsOnceIsAcceptedAnsweredAndKeptAlive) {
    make();
    const bj::object ringing = incomingCall();
    const std::string id(ringing.at("id").as_string());
    list = {ringing};
    pollNow();
    EXPECT_TRUE(controller->incoming());
    EXPECT_EQ(controller->peer(), "bob");
    // The same record comes a second time and must neither show another notice nor restart the
    // tone.
    pollNow();
    EXPECT_EQ(desktop->callNotices, (Strings{"incoming bob"}));
    // The fake logs the size of the WAV it is given: 32000 samples of 2 bytes and a 44-byte header
    // make 64044.
    EXPECT_EQ(media->count("ring 64044"), 1);
    // Not owned before the accept: no heartbeat.
    EXPECT_TRUE(actions().empty());

    controller->accept();
    drain();
    ASSERT_FALSE(controller->busy()) << errorOf(*controller);
    // The order is the protocol: the media configuration first, then the accept that claims the
    // call for this device, and only then the sealed answer.
    EXPECT_EQ(actions(), (Strings{"GET ice", "POST accept", "POST answer"}));
    EXPECT_EQ(desktop->callNotices, (Strings{"incoming bob", "dismiss"}));
    EXPECT_EQ(media->count("remote offer bob-offer"), 1);
    // Bob's layer opens what alice sent, so the answer was sealed for bob, for this call id and as
    // an answer, not merely copied into the body.
    EXPECT_EQ(runTask(bob.dh->decodeCall(kDhChat, "alice", id, "answer", bodyOf("answer").at("signal").as_object())),
              sdpOf("alice-answer"));
    EXPECT_TRUE(controller->remoteSet());
    // The state comes from the record the server returned for the answer; the media have not
    // reported a connection at this point.
    EXPECT_EQ(controller->call()->at("state"), "active");

    // Owned now: a heartbeat at the next poll, then not again within 8 seconds.
    list = {*controller->call()};
    pollNow();
    // The heartbeat is timed by the test's clock. Sent at 0 s, it is not due at 7 s and is due
    // again at 8 s, so the limit itself already counts.
    now += std::chrono::seconds(7);
    pollNow();
    auto heartbeats = [this] {
        const Strings all = actions();
        return std::count(all.begin(), all.end(), "POST heartbeat");
    };
    EXPECT_EQ(heartbeats(), 1);
    now += std::chrono::seconds(1);
    pollNow();
    EXPECT_EQ(heartbeats(), 2);

    // Bob hangs up: the record leaves the live states and the media go.
    bj::object ended = *controller->call();
    // The last record is reused with only its state changed, so nothing but the state can be what
    // ends the call.
    ended["state"] = "ended";
    list = {ended};
    pollNow();
    EXPECT_FALSE(controller->call());
    EXPECT_EQ(media->log.back(), "release");
}

// Every refusal of an incoming call's signal or keys before the accept leaves the call ringing with the
// key layer's text, and the server hears nothing.
TEST_F(CallControllerTest, AcceptChecksTheSignalAndTheKeysBeforeTheServerHearsOfIt) {
    // call builds the record after make() and may change the fixture while doing so, as the last
    // case does with the key directory. The error "changed" is a marker: it accepts any text that
    // is not empty.
    struct Case {
        const char* name;
        std::function<bj::object(CallControllerTest&)> call;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"plain signal in a dh chat",
         [](CallControllerTest& t) {
             bj::object r = t.incomingCall();
             // Encoding for the cloud chat gives an unsealed signal, while the record still names
             // the dh chat. Accepting it would let a dh call fall back to plain signals.
             r["offer"] = runTask(t.bob.dh->encodeCall(kCloudChat, "alice", std::string(r.at("id").as_string()),
                                                       "offer", sdpOf("bob")));
             return r;
         },
         text("s161")},
        {"signal of another call",
         [](CallControllerTest& t) {
             bj::object r = t.incomingCall();
             // Bob seals this correctly, but for a fresh id, so only the binding to the call id
             // can refuse it.
             r["offer"] = runTask(t.bob.dh->encodeCall(kDhChat, "alice", ids::newId(), "offer", sdpOf("bob")));
             return r;
         },
         text("s163")},
        {"answer signal in place of the offer",
         [](CallControllerTest& t) {
             bj::object r = t.incomingCall();
             // Chat, peer and call id all match; only the kind of signal is wrong, so an answer
             // cannot be played back as an offer.
             r["offer"] = runTask(t.bob.dh->encodeCall(kDhChat, "alice", std::string(r.at("id").as_string()),
                                                       "answer", sdpOf("bob")));
             return r;
         },
         text("s163")},
        {"SDP without a DTLS fingerprint",
         [](CallControllerTest& t) {
             bj::object r = t.incomingCall();
             // The seal is right, so this refusal comes from the check of the opened SDP. The
             // fingerprint is what ties the DTLS media to the signal that was sealed.
             r["offer"] = runTask(t.bob.dh->encodeCall(kDhChat, "alice", std::string(r.at("id").as_string()),
                                                       "offer", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"));
             return r;
         },
         text("s163")},
        {"offer that is no envelope",
         [](CallControllerTest& t) {
             bj::object r = t.incomingCall();
             r["offer"] = bj::array{1, 2};
             return r;
         },
         text("s159")},
        {"peer's published key changed",
         [](CallControllerTest& t) {
             // The offer opens with the pinned key, but the key check of the answer finds bob's key replaced.
             bj::object r = t.incomingCall();
             // Alice's key stands in as any key that differs from the one pinned for bob. Bob's
             // own layer is untouched, so his offer still opens.
             t.keys->keys["bob"] = t.keys->keys["alice"];
             return r;
         },
         "changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller starts without a call; the record is put into the list after make(), so
        // that the poll below is the one that makes it ring.
        list = {};
        make();
        list = {c.call(*this)};
        pollNow();
        ASSERT_TRUE(controller->incoming());
        server->requests.clear();
        controller->accept();
        drain();
        EXPECT_FALSE(controller->busy());
        if (c.error == "changed") EXPECT_FALSE(errorOf(*controller).empty());
        else EXPECT_EQ(errorOf(*controller), c.error);
        // Fetching the ice servers is allowed, as it tells the server nothing about this call. Any
        // POST would mean that the accept was sent before the checks were through.
        EXPECT_TRUE(actions().empty() || actions() == Strings{"GET ice"});
        EXPECT_TRUE(controller->incoming());
        EXPECT_FALSE(media->open);
        // It rings again at the next poll.
        pollNow();
        EXPECT_EQ(desktop->callNotices.back(), "incoming bob");
        runTask(controller->dispose());
        controller.reset();
        // Puts the real key back, because the directory is shared by the rounds and a replaced key
        // would make later cases fail for the wrong reason.
        keys->keys["bob"] = bob.dh->ownPublic().value_or("");
        desktop->callNotices.clear();
    }
}

// The closing request depends on how far the accept came: a refused accept leaves a call that was
// never taken, so it is rejected, while a failure after the accept ends it.
TEST_F(CallControllerTest, FailuresAfterTheAcceptEndTheCall) {
    struct Case {
        const char* name;
        std::function<void(CallControllerTest&)> arrange;
        std::string error;
        Strings actions;
    };
    const auto conflict = std::make_exception_ptr(ApiException(409, "not_ringing"));
    const auto offline = std::make_exception_ptr(ConnectionError("offline"));
    const std::vector<Case> cases = {
        {"accept refused", [conflict](CallControllerTest& t) { t.scripted["accept"].push_back(fails(conflict)); },
         text("s366"), {"GET ice", "POST accept", "POST reject"}},
        {"answer lost twice",
         [offline](CallControllerTest& t) {
             // A lost answer is sent again once, so both tries must fail before the call is given
             // up.
             t.scripted["answer"].push_back(fails(offline));
             t.scripted["answer"].push_back(fails(offline));
         },
         text("s367"), {"GET ice", "POST accept", "POST answer", "POST answer", "POST end"}},
        {"no candidates", [](CallControllerTest& t) { t.media->failDescription = true; }, text("s367"),
         {"GET ice", "POST accept", "POST end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media = std::make_shared<FakeCallMedia>();
        scripted.clear();
        list = {};
        make();
        list = {incomingCall()};
        pollNow();
        server->requests.clear();
        // The fault is set once the call rings, so it can only meet the accept.
        c.arrange(*this);
        controller->accept();
        drain();
        EXPECT_EQ(errorOf(*controller), c.error);
        EXPECT_EQ(actions(), c.actions);
        EXPECT_FALSE(controller->call());
        EXPECT_FALSE(media->open);
        runTask(controller->dispose());
        controller.reset();
    }
}

TEST_F(CallControllerTest, PollKeepsOrDropsTheTrackedCallByTheServersRecord) {
    // answer turns the tracked record into the list for the next poll; kept says whether the
    // controller still has the call afterwards.
    struct Case {
        const char* name;
        std::function<bj::array(const bj::object& tracked)> answer;
        bool kept;
    };
    // A list without the call proves nothing and keeps it. A record that is there decides: the
    // call stays only in a live state and while no other device has taken it.
    const std::vector<Case> cases = {
        {"absent from the list", [](const bj::object&) { return bj::array{}; }, true},
        {"still ringing", [](const bj::object& r) { return bj::array{r}; }, true},
        {"declined",
         [](const bj::object& r) {
             bj::object d = r;
             d["state"] = "declined";
             return bj::array{d};
         },
         false},
        {"accepted by another device of mine",
         [](const bj::object& r) {
             bj::object d = r;
             d["state"] = "connecting";
             // "connecting" is a live state, so the foreign device id alone is the reason to drop
             // the call here.
             d["callee_device"] = std::string(32, 'e');
             return bj::array{d};
         },
         false},
        {"state unknown to the client",
         [](const bj::object& r) {
             bj::object d = r;
             // A state the client does not know counts as not live, so the call is dropped and
             // does not ring on without end.
             d["state"] = "transferred";
             return bj::array{d};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list = {};
        make();
        const bj::object ringing = incomingCall();
        list = {ringing};
        pollNow();
        ASSERT_TRUE(controller->incoming());
        list = c.answer(ringing);
        pollNow();
        EXPECT_EQ(controller->call().has_value(), c.kept);
        // Ringing stops with the call.
        EXPECT_EQ(desktop->callNotices.back(), c.kept ? "incoming bob" : "dismiss");
        runTask(controller->dispose());
        controller.reset();
        // back() looks at the last notice only, so one from an earlier round must not be there to
        // satisfy the check.
        desktop->callNotices.clear();
    }
}

TEST_F(CallControllerTest, FailingPollsGiveUpACallOnlyAfterThirtyFiveWholeSeconds) {
    make();
    controller->start(kDhChat, "bob");
    drain();
    ASSERT_TRUE(controller->call());
    // Only the list request fails. The other requests are still answered, which is why the final
    // "POST end" can go out.
    listFailure = std::make_exception_ptr(ConnectionError("offline"));
    // The age is counted in whole seconds and must exceed 35: 35.000 s and 35.999 s both count as
    // 35 and keep the call, and 36.000 s is the first age that drops it.
    now += std::chrono::seconds(35);
    pollNow();
    EXPECT_TRUE(controller->call());
    now += std::chrono::milliseconds(999);
    pollNow();
    EXPECT_TRUE(controller->call());
    now += std::chrono::milliseconds(1);
    pollNow();
    EXPECT_FALSE(controller->call());
    EXPECT_EQ(errorOf(*controller), text("s362"));
    EXPECT_EQ(actions().back(), "POST end");
}

// An answer that does not open ends the call with the key layer's text: a poll that failed on it quietly
// would leave the caller connecting until the server gave up.
TEST_F(CallControllerTest, AnswerThatDoesNotOpenEndsTheCall) {
    // answer returns a value and not an object, so that a case can send a plain string in the
    // place of the envelope.
    struct Case {
        const char* name;
        std::function<bj::value(CallControllerTest&, const std::string& id)> answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"sealed for another call (replayed)",
         [](CallControllerTest& t, const std::string&) -> bj::value {
             // Well sealed by the right peer, but under a new id, so it does not belong to the
             // call that alice placed.
             return runTask(t.bob.dh->encodeCall(kDhChat, "alice", ids::newId(), "answer", sdpOf("bob")));
         },
         text("s163")},
        {"not an object", [](CallControllerTest&, const std::string&) -> bj::value { return "v=0"; }, text("s159")},
        {"an object that is no envelope",
         [](CallControllerTest&, const std::string&) -> bj::value { return bj::object{{"sdp", "v=0"}}; },
         text("s159")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media = std::make_shared<FakeCallMedia>();
        list = {};
        make();
        controller->start(kDhChat, "bob");
        drain();
        const std::string id(controller->call()->at("id").as_string());
        bj::object answered = record(id, "active", true);
        answered["callee_device"] = std::string(32, 'b');
        answered["answer"] = c.answer(*this, id);
        list = {answered};
        // The poll handles the bad answer itself and ends the call; it must not pass the exception
        // on, or runTask() would fail the test here.
        pollNow();
        EXPECT_EQ(errorOf(*controller), c.error);
        EXPECT_FALSE(controller->call());
        EXPECT_EQ(actions().back(), "POST end");
        // count() compares whole entries, and this is the one the replayed SDP would leave, as its
        // session name is just "bob".
        EXPECT_EQ(media->count("remote answer bob"), 0);
        runTask(controller->dispose());
        controller.reset();
    }
}

TEST_F(CallControllerTest, MediaFailuresEndTheCallWithTheirText) {
    // Connection and certificate failures share one text. A lost connection has the same text as a
    // call given up after failing polls.
    const std::pair<CallMedia::Failure, const char*> cases[] = {{CallMedia::Failure::Connection, "s363"},
                                                                {CallMedia::Failure::Certificate, "s363"},
                                                                {CallMedia::Failure::Lost, "s362"}};
    for (const auto& [failure, textKey] : cases) {
        SCOPED_TRACE(textKey);
        make();
        controller->start(kDhChat, "bob");
        drain();
        ASSERT_TRUE(controller->call());
        server->requests.clear();
        // The callback cannot wait for a request, so the end of the call is sent in the background
        // and drain() lets it finish.
        media->events.failed(failure);
        drain();
        EXPECT_EQ(errorOf(*controller), text(textKey));
        EXPECT_FALSE(controller->call());
        EXPECT_EQ(actions(), (Strings{"POST end"}));
        runTask(controller->dispose());
        controller.reset();
    }
}

TEST_F(CallControllerTest, DisposeSendsTheFinalRequestBeforeItCompletesAndWaitsNoLongerThanItsLimit) {
    make();
    list = {incomingCall()};
    pollNow();
    // Well within the 500 ms limit set in make(), so dispose() has to wait for the reply and not
    // cut it off.
    server->delay = std::chrono::milliseconds(100);
    server->requests.clear();
    runTask(controller->dispose());
    // The reject was answered before the owner may close the transport.
    EXPECT_EQ(actions(), (Strings{"POST reject"}));
    EXPECT_FALSE(controller->call());
    controller.reset();

    make();
    controller->start(kDhChat, "bob");
    drain();
    // Closed only after the call stands, so the final request is the one that is held.
    server->gate = Gate::closedShared();  // the server never answers
    const auto before = std::chrono::steady_clock::now();
    runTask(controller->dispose());
    const auto waited = std::chrono::steady_clock::now() - before;
    // The limit is 500 ms; the lower bound leaves 50 ms for an early timer, and the upper one is
    // wide for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(actions().back(), "POST end");
    // The held request ends while this fixture, whose handler answers it, still exists.
    server->gate->open();
    drain();
    controller.reset();
}

// The owner disposes and drops the controller while a start, an accept or a poll waits for the server:
// the operation ends on the kept-alive controller, notifies nobody, releases the media, and then the
// controller goes.
TEST_F(CallControllerTest, DisposedAndDroppedMidOperationTheOperationEndsQuietly) {
    // Each round holds one kind of operation at its first request: a start and an accept run on
    // their own, while a poll returns a task that the test must finish itself.
    for (const std::string operation : {"start", "accept", "poll"}) {
        SCOPED_TRACE(operation);
        list = {};
        media = std::make_shared<FakeCallMedia>();
        make();
        if (operation == "accept") {
            // The call has to ring before the gate closes, or there would be nothing to accept.
            list = {incomingCall()};
            pollNow();
        }
        server->gate = Gate::closedShared();
        std::optional<QCoro::Task<void>> polling;
        if (operation == "start") controller->start(kDhChat, "bob");
        if (operation == "accept") controller->accept();
        if (operation == "poll") polling.emplace(controller->poll());
        drain();
        // Starting the operation may already have told the listener something, so only notices
        // after this point count.
        const int heard = notices;
        const std::weak_ptr<CallController> weak = controller;
        // dispose() is begun but not awaited, then the last outside reference goes while the
        // request is still held. From here on only the running operations keep the controller
        // alive.
        auto disposing = controller->dispose();
        controller.reset();
        server->gate->open();
        runTask(std::move(disposing));
        if (polling) runTask(std::move(*polling));
        drain();
        EXPECT_EQ(notices, heard);
        EXPECT_FALSE(media->open);
        // Once the operations are done nothing may hold the controller; a reference kept by a
        // callback or a timer would show here as a leak.
        EXPECT_TRUE(weak.expired());
        server->gate.reset();
    }
}

TEST(RingToneTest, HalfASecondOfToneThenSilenceInTheVoiceWavForm) {
    const auto samples = ring_tone::samples();
    ASSERT_EQ(samples.size(), 32000u);
    // Exact values, because a change of pitch, loudness or sample rate would alter them; the tone
    // starts from zero.
    EXPECT_EQ((std::vector<std::int16_t>(samples.begin(), samples.begin() + 5)),
              (std::vector<std::int16_t>{0, 481, 948, 1387, 1784}));
    // The tone fills the first 8000 of 32000 samples. With half a second of tone that is 16000
    // samples a second, so the whole pattern lasts two seconds.
    EXPECT_TRUE(std::all_of(samples.begin() + 8000, samples.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(ring_tone::wav().size(), 64044u);
}

}  // namespace
}  // namespace tavik::test

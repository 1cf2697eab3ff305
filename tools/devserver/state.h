#pragma once

// Everything the local server knows, in memory only. Endpoint groups read and change it through their
// handlers; in-process tests may read it directly.

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devserver/password_hash.h"
#include "message_pipeline/core/bytes.h"

namespace tavik::devserver {

struct Request;

struct User {
    std::string id;
    // What the user signs in with: the user name, or the e-mail address or phone number it registered.
    std::string login;
    // "username", "email" or "phone".
    std::string loginKind;
    PasswordHash password;
    // Accounts registered by e-mail or phone wait for a verification this server never sends.
    bool verified = true;
    // Scheduled for deletion: no session, no sign-in.
    bool deletionPending = false;
};

struct Session {
    std::string userId;
    std::int64_t expiresAt = 0;
};

struct Attachment {
    std::string ownerId;
    std::string chatId;
    std::int64_t size = 0;
    std::string sha256;
    std::optional<std::string> kind;
    Bytes data;
    std::int64_t nextIndex = 0;
    bool complete = false;
    // Set when a message naming the attachment is posted: whether that message was end-to-end encrypted
    // (it carried transforms), and who it went to (a user id or "community:" + chat id). Only the owner and
    // those recipients may download it.
    bool encrypted = false;
    std::set<std::string> recipients;
};

// One member of a community.
struct Member {
    // "owner", "admin" or "member".
    std::string role;
    bool muted = false;
    // The last message sequence when the user joined; older messages are not the user's incoming ones.
    std::int64_t joinedSequence = 0;
};

// A direct chat between two users, or a community (a group or a channel).
struct Chat {
    std::string id;
    // "direct", "group" or "channel".
    std::string type;
    // "cloud", "dh" or "otp"; communities are always "cloud".
    std::string mode;
    std::string title;
    std::string description;
    std::string creatorId;
    // The other user of a direct chat; empty for a community.
    std::string peerId;
    // Communities: "public" (listed in the catalog, open to join) or "private".
    std::string visibility;
    bool deleted = false;
    // Creation order; the catalog pages by it.
    std::int64_t serial = 0;
    // Communities only, by user id.
    std::map<std::string, Member> members;

    bool isCommunity() const { return type == "group" || type == "channel"; }
    // A direct chat's creator or peer, or a member of a community that still exists.
    bool hasMember(const std::string& userId) const;
    // The user may post: either user of a direct chat; in a community any member of a group, and only the
    // owner and admins of a channel.
    bool canWrite(const std::string& userId) const;
};

// A user's deletion mark of one conversation: messages up to `through` are hidden for that user.
struct DeletionMark {
    // Empty for a conversation without a chat.
    std::string chatId;
    std::string peerId;
    std::int64_t revision = 0;
    std::int64_t through = 0;
};

// The use of one one-time pad at this server: the chat it is bound to and, per direction (the index of the
// writing user among the chat's two users in ascending order), the writer installation and its rows.
struct OtpPadUse {
    std::string chatId;
    std::int64_t rows = 0;
    struct Direction {
        // Empty until the first reservation registers a writer.
        std::string writerId;
        // Rows 1..used are handed out; a row is never handed out again.
        std::int64_t used = 0;
        // Row -> the client message id it was reserved for.
        std::map<std::int64_t, std::string> reservedFor;
    };
    Direction directions[2];
};

// One audio call between the two users of a direct chat.
struct Call {
    std::string id;
    std::string chatId;
    std::string caller;
    std::string callee;
    std::string callerDevice;
    // Empty until the callee accepts on one of its devices.
    std::string calleeDevice;
    // Live: "ringing", "connecting", "active"; final: "missed", "declined", "cancelled", "ended",
    // "disconnected".
    std::string state;
    std::string mode;
    boost::json::object offer;
    std::optional<boost::json::object> answer;
    std::int64_t created = 0;
    // Creation order, for the list.
    std::int64_t serial = 0;
    // Last sign of life of each side's owning device, in seconds.
    std::int64_t callerSeen = 0;
    std::int64_t calleeSeen = 0;

    bool live() const { return state == "ringing" || state == "connecting" || state == "active"; }
};

// A community's permission for one webhook bot: asked by the bot's owner, approved by the community's owner.
struct BotGrant {
    std::string id;  // chosen by the requesting client
    std::string botId;
    std::string ownerId;  // the bot's owner
    std::string name;     // the bot's name when it was requested; shown once the bot is gone
    // "pending", "granted" or "revoked".
    std::string state;
    bool reply = false;
};

struct PushSubscription {
    std::string userId;
    boost::json::object subscription;
};

struct State {
    // What GET /api/v1/auth/options offers; registration by e-mail or phone is refused while off.
    struct AccountOptions {
        bool email = false;
        bool phone = false;
    } accountOptions;

    // Every registration, by user name too, waits for a verification instead of signing in.
    bool verifyRegistrations = false;
    // The safety consent: asked only while enabled; `version` is the text a user accepts.
    struct SafetyPolicy {
        bool enabled = false;
        std::string version = "2026-01";
    } safetyPolicy;

    std::int64_t tokenLifetimeSeconds = 30 * 24 * 3600;
    std::int64_t maxAttachmentBytes = 11 * 1024 * 1024;
    std::string version = "0.1.0";

    std::map<std::string, User> users;              // by user id
    std::map<std::string, std::string> logins;      // login text -> user id
    std::map<std::string, Session> sessions;        // token -> session
    std::map<std::string, Attachment> attachments;  // by attachment id
    // By user id: device id -> its last heartbeat, with "user_id" added. Device ids are chosen by the
    // clients, so one user's heartbeat never reaches another user's record.
    std::map<std::string, std::map<std::string, boost::json::object>> devices;

    // Every message in sequence order: the message at index i has "sequence" i + 1.
    std::vector<boost::json::object> messages;
    std::map<std::string, std::size_t> messageIndex;  // id -> index
    // Processing of received texts: off unless a test turns it on; results by message id.
    bool incomingProcessing = false;
    std::map<std::string, boost::json::object> incomingResults;
    // Preparation of outgoing texts: off unless turned on (its route then answers 404). `style` is what a
    // preparation does: "upper" offers the text in capitals (texts without case need none), "not_required"
    // lets every text go out unchanged, "unavailable" never has a result.
    struct OutgoingPreparation {
        bool enabled = false;
        std::string style = "upper";
    } outgoingPreparation;

    std::map<std::string, Chat> chats;  // by chat id
    std::int64_t lastChatSerial = 0;
    // By user id: peer id -> display name.
    std::map<std::string, std::map<std::string, std::string>> contacts;
    // By user id: conversation key -> the newest mark.
    std::map<std::string, std::map<std::string, DeletionMark>> deletions;
    // What GET /api/v1/notifications/config answers: a push platform is offered when its key is true.
    boost::json::object notificationConfig;
    std::map<std::string, PushSubscription> pushSubscriptions;  // by subscription id
    // Published DH public keys (130 lowercase hex) by user id.
    std::map<std::string, std::string> publicKeys;
    // Key rotations a client resolved as not applied, as user, previous key and new key joined by "/": a late
    // request for one of them must not apply it afterwards.
    std::set<std::string> cancelledRotations;
    std::map<std::string, OtpPadUse> otpPads;  // by pad id

    std::map<std::string, Call> calls;  // by call id
    std::int64_t lastCallSerial = 0;
    // What GET /api/v1/calls/ice answers.
    boost::json::object iceConfiguration{{"iceServers", boost::json::array{}}};
    // A ringing call nobody answers becomes "missed"; a live call whose owning device stays silent this long
    // becomes "disconnected" (the clients send a heartbeat every 8 s).
    std::int64_t callRingSeconds = 45;
    std::int64_t callSilenceSeconds = 30;

    // By user id: the accepted consent version.
    std::map<std::string, std::string> consents;
    // By user id: the reports the user sent, one per client report id, in arrival order.
    std::map<std::string, std::vector<boost::json::object>> reports;
    // By user id: the users the user blocked.
    std::map<std::string, std::set<std::string>> blocks;
    // Refusal 403 "user_blocked" when `recipient` has blocked `sender`: a blocked user can neither write to
    // the one who blocked him nor start a chat with them.
    void refuseIfBlocked(const std::string& sender, const std::string& recipient) const;
    // By user id: the user's webhook bots in creation order.
    std::map<std::string, std::vector<boost::json::object>> bots;
    // Bot API tokens handed out at creation and rotation, to the owner's user id and the bot id ("owner/id").
    // Rotation and deletion remove a bot's token, so it is refused from then on.
    std::map<std::string, std::string> botTokens;
    // Accepted account-link requests ({"username", "purpose"}); this server never sends the link.
    std::vector<boost::json::object> linkRequests;

    // What the community info reports as "group_bots_enabled"; while off, no grant is requested or in effect.
    bool groupBots = false;
    // By chat id: one grant per bot, in the order the bots were first requested there. A new request of a bot
    // replaces its grant.
    std::map<std::string, std::vector<BotGrant>> botGrants;
    // Every grant id ever accepted: a repeated request with one of them is not a new grant.
    std::set<std::string> botGrantIds;
    // Communities per catalog page when the request names no limit; tests lower it to see paging.
    std::int64_t catalogPageSize = 20;

    // Whether the user may read the message: as its sender or its recipient, or as a member of the
    // community it was posted to.
    bool canSee(const User& user, const boost::json::object& message) const;

    // Appends a message whose "id" is set and whose "sequence" is nextSequence(), and indexes it.
    void storeMessage(boost::json::object message);
    std::int64_t nextSequence() const { return static_cast<std::int64_t>(messages.size()) + 1; }
    // Forgets every message.
    void forgetMessages();
    // Turns the preparation of outgoing texts on in `style`, or off.
    void prepareOutgoing(std::string style) { outgoingPreparation = {true, std::move(style)}; }
    void stopPreparingOutgoing() { outgoingPreparation = {}; }
    // The user accepted consent `version`.
    void acceptConsent(const std::string& userId, std::string version) {
        consents[userId] = std::move(version);
    }

    // A new random token for the user, valid for tokenLifetimeSeconds.
    std::string issueToken(const std::string& userId);
    // The signed-in user of a request with a valid, unexpired bearer token; Refusal 401 "unauthorized"
    // otherwise.
    const User& requireUser(const Request& request) const;
};

std::int64_t nowSeconds();
// `bytes` bytes from the secure random source as lowercase hex.
std::string randomHex(std::size_t bytes);

}  // namespace tavik::devserver

// The gate every received DH or cloud message passes: DhController::decode on untrusted message records, as
// "bob" who has pinned "alice"'s key and shares a dh and a cloud chat with her. Sealed text comes out only for a
// genuine message, bound to exactly the chat, sender, recipient and client message id it was sealed for and
// to an "id" (when there is one) that hashes sender and client message id; it is never plain text from a
// DH chat or from a pinned peer outside a chat, nor sealed text in a cloud chat, and every chat names its
// own two members.
//
// The identities are fixed, so genuine records written once stay genuine: with TAVIK_DH_DECODE_SEEDS=<folder>
// the target writes the records of kGenuine there and stops.
#include <qcoro/qcorofuture.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "memory_client_storage.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/keys/dh_controller.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

const std::string kOrigin = "https://keys.test";
const std::string kPassword = "correct horse battery";
const std::string kDhChat(32, 'a');
const std::string kCloudChat(32, 'b');
// Decodings are cached per message text; a fresh controller now and then keeps the cache small.
constexpr int kDecodesPerController = 20000;

struct Genuine {
    std::string chat;
    std::string sender;
    std::string recipient;
    std::string clientMessageId;
    std::string text;
};

const Genuine kGenuine[] = {
    {kDhChat, "alice", "bob", std::string(32, '1'), "hello bob"},
    {kDhChat, "bob", "alice", std::string(32, '2'), "hello alice"},
    {"", "alice", "bob", std::string(32, '3'), "outside a chat"},
};

// Runs a task to its end on a nested event loop (key derivation runs on a worker).
template <typename T>
T run(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto driver = [](QCoro::Task<T> t, std::optional<T>* v, std::exception_ptr* e, bool* d,
                     QEventLoop* l) -> QCoro::Task<void> {
        try {
            v->emplace(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
        l->quit();
    }(std::move(task), &value, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void runVoid(QCoro::Task<void>&& task) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task));
    run(std::move(wrapped));
}

DhIdentity identityOf(std::uint8_t fill) {
    const crypto::P256PrivateKey key = crypto::P256PrivateKey::fromScalar(Bytes(32, fill));
    return DhIdentity::fromJwkNow(key.toJwk(), key.publicKey().hex());
}

// The key server: every user's published key; nothing else is asked of it.
class KeyServer : public MessageTransport {
public:
    std::map<std::string, std::string> keys;
    QCoro::Task<bj::object> request(std::string method, std::string path, std::optional<bj::value> body) override {
        const std::string prefix = "/api/v1/keys?user_id=";
        if (method == "GET" && path.starts_with(prefix)) {
            const auto it = keys.find(path.substr(prefix.size()));
            if (it == keys.end()) throw ApiException(404, "not_found");
            co_return bj::object{{"_id", it->first},
                                 {"public_key", it->second},
                                 {"fingerprint", dh_helpers::publicFingerprint(it->second)}};
        }
        if (method == "POST" && path == "/api/v1/keys" && body && body->is_object()) co_return bj::object{};
        if (path.starts_with("/api/v1/messages?"))
            co_return bj::object{{"next_cursor", 0}, {"messages", bj::array{}}, {"has_more", false}};
        throw ApiException(404, "not_found");
    }
    bool syncMetadata() const override { return false; }
};

bj::object directChat(const std::string& id, const std::string& mode) {
    return {{"id", id}, {"type", "direct"}, {"mode", mode}, {"creator_id", "alice"}, {"peer_id", "bob"}};
}

std::string idFor(std::string_view sender, std::string_view clientMessageId) {
    std::string material(sender);
    material.push_back('\0');
    material += clientMessageId;
    return hex::encode(crypto::sha256(toBytes(material)));
}

struct World {
    std::unique_ptr<QCoreApplication> app;
    DhIdentity alice = identityOf(0x11);
    DhIdentity bob = identityOf(0x22);
    std::shared_ptr<KeyServer> server = std::make_shared<KeyServer>();
    std::shared_ptr<fuzz::MemoryClientStorage> storage = std::make_shared<fuzz::MemoryClientStorage>();
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DhController> dh;
    int decodes = 0;

    World() {
        static int argc = 1;
        static char name[] = "dh_decode_fuzz";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        server->keys = {{"alice", alice.publicHex()}, {"bob", bob.publicHex()}};
        const DhKeyVault vault =
            run(bob.seal(kPassword, server_identity::serverIdentity(kOrigin), "bob"));
        const bj::object chats{{kDhChat, directChat(kDhChat, "dh")}, {kCloudChat, directChat(kCloudChat, "cloud")}};
        const bj::object document{
            {"version", 1}, {"cursor", 0}, {"outbox", bj::array{}}, {"messages", bj::array{}}, {"user_id", "bob"},
            {"modules",
             bj::object{{"directory-v1", bj::object{{"chats", chats}}},
                        {DhController::kModuleName,
                         bj::object{{"version", 1}, {"peers", bj::object{}}, {"vault", vault.toJson()}}}}}};
        storage->stored = json::compact(document);
        client = ReliableClient::create(storage, server, nullptr, "bob");
        runVoid(client->load());
        fresh();
        runVoid(dh->trust("alice", alice.publicHex()));
    }

    void fresh() {
        dh = DhController::create(client, server, kOrigin);
        runVoid(dh->unlock(kPassword));
        decodes = 0;
    }

    // The record of a genuine message, sealed by its sender (or left plain).
    bj::object seal(const Genuine& g, bool plain = false) const {
        const bool fromAlice = g.sender == "alice";
        MessagePipeline::Options options;
        if (!plain) {
            options.outgoingTransforms.push_back(std::make_shared<DhTransform>(
                g.chat, fromAlice ? alice : bob, g.sender, g.recipient,
                fromAlice ? bob.publicHex() : alice.publicHex()));
            options.requiredOutgoingTransforms = {std::string(DhTransform::kId)};
        }
        const MessagePipeline pipeline(std::move(options));
        const MessageEnvelope envelope =
            run(pipeline.prepare(MessageDraft::fromText(g.text, "text/plain; charset=utf-8"),
                                 MessageContext{g.chat, g.sender, g.recipient, g.clientMessageId}));
        bj::object record{{"id", idFor(g.sender, g.clientMessageId)}, {"sequence", 1},
                          {"sender_id", g.sender},   {"recipient_id", g.recipient},
                          {"client_message_id", g.clientMessageId}, {"content", envelope.toJson()}};
        if (!g.chat.empty()) record["chat_id"] = g.chat;
        return record;
    }
};

World& world() {
    static World w;
    return w;
}

std::optional<QString> decoded(QFuture<l10n::LocalizedText> future) {
    if (!future.isFinished()) {
        QEventLoop loop;
        auto waiting = [](QFuture<l10n::LocalizedText> f, QEventLoop* l) -> QCoro::Task<void> {
            try {
                co_await f;
            } catch (...) {
            }
            l->quit();
        }(future, &loop);
        if (!future.isFinished()) loop.exec();
    }
    try {
        return future.result().text();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool sealed(const bj::object& message) {
    const bj::object* content = json::objectAt(message, "content");
    const bj::value* transforms = content != nullptr ? content->if_contains("transforms") : nullptr;
    if (transforms == nullptr || !transforms->is_array()) return false;
    for (const bj::value& t : transforms->get_array()) {
        if (t.is_object() && json::textOf(t.get_object(), "id") == DhTransform::kId) return true;
    }
    return false;
}

void writeSeeds(const char* folder) {
    int n = 0;
    for (const Genuine& g : kGenuine) {
        std::ofstream(std::filesystem::path(folder) / ("genuine_" + std::to_string(++n)), std::ios::binary)
            << json::compact(world().seal(g));
    }
    // Plain ones: readable in the cloud chat, refused in the dh chat.
    for (const std::string& chat : {kCloudChat, kDhChat}) {
        const Genuine g{chat, "alice", "bob", std::string(32, '4'), "plain"};
        std::ofstream(std::filesystem::path(folder) / ("plain_" + std::to_string(++n)), std::ios::binary)
            << json::compact(world().seal(g, true));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* folder = std::getenv("TAVIK_DH_DECODE_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    const std::optional<bj::object> input = fuzz::inputObject(data, size);
    if (!input) return 0;
    const bj::object& message = *input;
    World& w = world();
    if (++w.decodes > kDecodesPerController) w.fresh();
    const std::optional<QString> text = decoded(w.dh->decode(message));
    if (!text) return 0;

    const std::string chat = json::stringOf(message, "chat_id");
    const std::string sender = json::stringOf(message, "sender_id");
    const std::string recipient = json::stringOf(message, "recipient_id");
    const std::string peer = sender == "bob" ? recipient : sender;
    // A chat's messages are between its two members.
    if ((chat == kDhChat || chat == kCloudChat) && peer != "alice") __builtin_trap();
    if (!sealed(message)) {
        // Plain text only in the cloud chat, or outside a chat with someone whose key is not pinned.
        if (!(chat == kCloudChat || (chat.empty() && peer != "alice"))) __builtin_trap();
        return 0;
    }
    if (chat == kCloudChat) __builtin_trap();
    const std::string cmid = json::stringOf(message, "client_message_id");
    if (const bj::value* id = message.if_contains("id");
        id != nullptr && (!id->is_string() || id->get_string() != idFor(sender, cmid)))
        __builtin_trap();
    for (const Genuine& g : kGenuine) {
        if (g.chat == chat && g.sender == sender && g.recipient == recipient && g.clientMessageId == cmid &&
            text->toStdString() == g.text)
            return 0;
    }
    __builtin_trap();
}

// The key server's answer to "what is this user's public key", through DhController::fetchKey as "bob" asks
// for "alice". A key comes out only when the answer names exactly the asked user, its fingerprint is the
// key's own and the key is a point of the curve; "none" only for the server's 404; every other answer is
// refused with one of our errors.
//
// Input: a JSON object is the answer; any other text makes the server fail with the status of its first
// byte (404 among them).
#include <QCoreApplication>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "finished_task.h"
#include "fuzz_application.h"
#include "fuzz_input.h"
#include "memory_client_storage.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "tavik_messenger/keys/dh_controller.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

const std::string kAsked = "alice";

class KeyServer : public MessageTransport {
public:
    std::optional<bj::object> answer;
    int status = 0;
    QCoro::Task<bj::object> request(std::string method, std::string path, std::optional<bj::value>) override {
        if (method != "GET" || path != "/api/v1/keys?user_id=" + kAsked) __builtin_trap();
        if (!answer) throw ApiException(status, "refused");
        bj::object copy = *answer;
        co_return copy;
    }
    bool syncMetadata() const override { return false; }
};

struct World {
    std::shared_ptr<KeyServer> server = std::make_shared<KeyServer>();
    std::shared_ptr<DhController> dh;

    World() {
        fuzz::needApplication("key_answer_fuzz");
        auto client =
            ReliableClient::create(std::make_shared<fuzz::MemoryClientStorage>(), server, nullptr, "bob");
        dh = DhController::create(client, server, "https://keys.test");
    }
};

World& world() {
    static World w;
    return w;
}

bool genuine(const bj::object& answer, const std::string& key) {
    const bj::value* given = answer.if_contains("public_key");
    const bj::value* id = answer.if_contains("_id");
    const bj::value* fingerprint = answer.if_contains("fingerprint");
    if (!given || !given->is_string() || given->get_string() != key) return false;
    if (!id || !id->is_string() || id->get_string() != kAsked) return false;
    try {
        crypto::P256PublicKey::fromHex(key);
        return fingerprint && fingerprint->is_string() &&
               fingerprint->get_string() == dh_helpers::publicFingerprint(key);
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = world();
    w.server->answer = fuzz::inputObject(data, size);
    w.server->status = 300 + data[0] % 256;
    std::optional<std::string> key;
    try {
        key = fuzz::finished(w.dh->fetchKey(kAsked));
    } catch (const Error&) {
        return 0;  // refused
    }
    if (!key) {
        if (w.server->answer || w.server->status != 404) __builtin_trap();
        return 0;
    }
    if (!w.server->answer || !genuine(*w.server->answer, *key)) __builtin_trap();
    return 0;
}

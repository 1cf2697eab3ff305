// Answers of the server that drive a client flow through its transport: the safety options or policy
// before consent, an attachment's description and chunks, and the results of incoming processing. A
// scripted transport hands the flow the fuzzed answers in order. Each flow either ends with the system's
// own error (or the transport's, passed on) or with the outcome the answers decide: consent is asked only
// for a policy that names its version, a download keeps exactly the bytes of the chunks it asked for, and
// every watched message ends with its own result object or none.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "finished_task.h"
#include "fuzz_application.h"
#include "fuzz_input.h"
#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/attachments/file_download.h"
#include "tavik_messenger/incoming/incoming_processing.h"
#include "tavik_messenger/safety/safety_consent.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// Answers in order: an object is the decoded body of a 2xx answer, an integer from 0 to 999 the status of
// a failed one; anything else, or none left, is a connection failure.
std::optional<int> statusOf(const bj::value& answer) {
    if (!answer.is_int64() || answer.get_int64() < 0 || answer.get_int64() > 999) return std::nullopt;
    return static_cast<int>(answer.get_int64());
}

class ScriptedTransport final : public MessageTransport {
public:
    explicit ScriptedTransport(const bj::array& answers) : answers_(answers.begin(), answers.end()) {}

    QCoro::Task<bj::object> request(std::string method, std::string path,
                                    std::optional<bj::value> body) override {
        calls.push_back({std::move(method), std::move(path), std::move(body)});
        if (answers_.empty()) throw ConnectionError("no answer");
        const bj::value answer = std::move(answers_.front());
        answers_.pop_front();
        if (answer.is_object()) co_return answer.get_object();
        if (const auto status = statusOf(answer)) throw ApiException(*status, "scripted");
        throw ConnectionError("no answer");
    }
    bool syncMetadata() const override { return false; }

    struct Call {
        std::string method;
        std::string path;
        std::optional<bj::value> body;
    };
    std::vector<Call> calls;

private:
    std::deque<bj::value> answers_;
};

bool isTrueIn(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    return v != nullptr && v->is_bool() && v->get_bool();
}

// What the first answer should make of the consent, computed from the answer alone.
void safetyConsent(const bj::array& answers, std::uint8_t flags) {
    const bool registration = flags & 1;
    const bool accept = flags & 2;
    const bool mounted = !(flags & 4);
    auto transport = std::make_shared<ScriptedTransport>(answers);
    int asked = 0;
    std::optional<std::string> accepted;
    safety_ui::ConsentPrompt seen;
    safety_ui::ConsentDialog dialog = [&](safety_ui::ConsentPrompt prompt) -> QCoro::Task<bool> {
        ++asked;
        seen = prompt;
        co_return accept;
    };
    safety_ui::ConsentOptions options;
    options.registration = registration;
    options.onAccepted = [&](const std::string& version) { accepted = version; };
    options.mounted = [mounted] { return mounted; };

    std::optional<bool> result;
    std::optional<int> apiStatus;
    bool consentError = false;
    bool connection = false;
    try {
        result = fuzz::finished(safety_ui::ensureSafetyConsent(transport, dialog, options));
    } catch (const safety_ui::SafetyConsentError&) {
        consentError = true;
    } catch (const ApiException& e) {
        apiStatus = e.status();
    } catch (const ConnectionError&) {
        connection = true;
    }

    if (transport->calls.size() != 1 || transport->calls[0].method != "GET" || transport->calls[0].body)
        __builtin_trap();
    if (transport->calls[0].path !=
        (registration ? "/api/v1/safety/options" : "/api/v1/safety/policy"))
        __builtin_trap();

    const bj::value* first = answers.empty() ? nullptr : &answers[0];
    const std::optional<int> status = first ? statusOf(*first) : std::nullopt;
    if (first == nullptr || (!first->is_object() && !status)) {
        if (!connection || asked != 0) __builtin_trap();
        return;
    }
    if (status) {
        const bool notFound = *status == 404;
        if (notFound != (result == std::optional<bool>(true))) __builtin_trap();
        if (!notFound && apiStatus != *status) __builtin_trap();
        if (asked != 0 || accepted) __builtin_trap();
        return;
    }
    const bj::object& policy = first->get_object();
    if (!isTrueIn(policy, "enabled") || isTrueIn(policy, "accepted")) {
        if (result != std::optional<bool>(true) || asked != 0 || accepted) __builtin_trap();
        return;
    }
    const bj::value* version = policy.if_contains("version");
    if (version == nullptr || !version->is_string()) {
        // Letting the user through here would skip the consent.
        if (!consentError || asked != 0 || accepted) __builtin_trap();
        return;
    }
    if (!mounted) {
        if (result != std::optional<bool>(false) || asked != 0 || accepted) __builtin_trap();
        return;
    }
    if (asked != 1 || seen.version != version->get_string() || seen.registration != registration ||
        seen.transport != transport)
        __builtin_trap();
    if (result != std::optional<bool>(accept)) __builtin_trap();
    if (accept != accepted.has_value() || (accepted && *accepted != version->get_string())) __builtin_trap();
}

bool sameInt(const bj::object& o, std::string_view key, std::int64_t expected) {
    const bj::value* v = o.if_contains(key);
    return v != nullptr && json::isInteger(*v) && v->to_number<std::int64_t>() == expected;
}

// The download of a descriptor whose size the input picks: up to a little over two chunks.
void download(const bj::array& answers, const std::uint8_t* head) {
    const std::int64_t size =
        1 + static_cast<std::int64_t>((head[0] << 8 | head[1]) % (2 * file_download::kChunkBytes + 64));
    const bool encrypted = head[2] & 1;
    const std::size_t stopAfter = head[2] >> 1;  // 0: never stop
    FileDescriptor descriptor;
    descriptor.id = std::string(32, 'a');
    descriptor.size = size;
    descriptor.sha256 = std::string(64, 'b');
    descriptor.encrypted = encrypted;
    auto transport = std::make_shared<ScriptedTransport>(answers);
    std::size_t wantedAsked = 0;
    auto wanted = [&] { return stopAfter == 0 || ++wantedAsked < stopAfter; };

    std::optional<std::optional<Bytes>> result;
    std::string refusal;
    bool passedOn = false;
    try {
        result = fuzz::finished(file_download::downloadStored(transport, descriptor, "c1", wanted));
    } catch (const StateError& e) {
        refusal = e.what();
    } catch (const ApiException&) {
        passedOn = true;
    } catch (const ConnectionError&) {
        passedOn = true;
    }
    if (!refusal.empty() && refusal != "File mismatch" && refusal != "Chunk mismatch") __builtin_trap();

    const std::string base = "/api/v1/attachments?id=" + descriptor.id;
    const auto& calls = transport->calls;
    if (calls.empty() || calls[0].path != base) __builtin_trap();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].method != "GET" || calls[i].body) __builtin_trap();
        if (i > 0 && calls[i].path != base + "&index=" + std::to_string(i - 1)) __builtin_trap();
    }
    const std::size_t chunks =
        (static_cast<std::size_t>(size) + file_download::kChunkBytes - 1) / file_download::kChunkBytes;
    // Never asks past the last chunk.
    if (calls.size() > chunks + 1) __builtin_trap();
    if (passedOn) {
        // Only an answer the transport failed can end it this way: the one of the last request.
        const std::size_t last = calls.size() - 1;
        if (last < answers.size() && answers[last].is_object()) __builtin_trap();
        return;
    }
    if (!result) return;
    if (!*result) {
        if (stopAfter == 0) __builtin_trap();
        return;
    }

    // Kept: the description matched and every chunk was asked for once, in order.
    const Bytes& kept = **result;
    if (kept.size() != static_cast<std::size_t>(size) || calls.size() != chunks + 1) __builtin_trap();
    const bj::object& meta = answers[0].get_object();
    if (!sameInt(meta, "size", size) || json::textOf(meta, "kind") != "file" ||
        json::textOf(meta, "sha256") != descriptor.sha256 || json::textOf(meta, "chat_id") != "c1" ||
        !meta.contains("encrypted") || meta.at("encrypted") != bj::value(encrypted))
        __builtin_trap();
    Bytes joined;
    for (std::size_t n = 0; n < chunks; ++n) {
        const bj::object& chunk = answers[n + 1].get_object();
        if (!sameInt(chunk, "index", static_cast<std::int64_t>(n))) __builtin_trap();
        const Bytes piece = base64::decode(std::string_view(chunk.at("data").get_string()));
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    if (joined != kept) __builtin_trap();
}

// One watched batch polled with the first answer, then with the second: every holder ends with its own
// result object or none, an unchanged result tells nobody, and only a 404 or "enabled": false disables.
void incomingResults(const bj::array& answers) {
    const std::vector<std::string> ids = {"m1", "m2", "m3"};
    auto transport = std::make_shared<ScriptedTransport>(answers);
    auto processing = IncomingProcessing::create(transport);
    std::vector<std::shared_ptr<IncomingResult>> holders;
    std::vector<int> changes(ids.size(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        holders.push_back(processing->watch(ids[i]));
        QObject::connect(holders[i].get(), &IncomingResult::changed, [&changes, i] { ++changes[i]; });
    }

    for (std::size_t round = 0; round < 2; ++round) {
        std::vector<std::optional<bj::object>> before;
        for (const auto& holder : holders) before.push_back(holder->value());
        const bool wasDisabled = processing->disabled();
        const std::vector<int> changesBefore = changes;
        try {
            fuzz::finished(processing->poll());
        } catch (...) {
            __builtin_trap();  // a poll never fails
        }
        if (processing->busy()) __builtin_trap();
        if (wasDisabled) {
            if (transport->calls.size() != round || changes != changesBefore) __builtin_trap();
            continue;
        }
        if (transport->calls.size() != round + 1) __builtin_trap();
        const auto& call = transport->calls.back();
        if (call.method != "POST" || call.path != IncomingProcessing::kPath || !call.body ||
            json::compact(*call.body) != R"({"ids":["m1","m2","m3"]})")
            __builtin_trap();

        const bj::value* answer = round < answers.size() ? &answers[round] : nullptr;
        const bool notFound = answer != nullptr && statusOf(*answer) == 404;
        const bool switchedOff = answer != nullptr && answer->is_object() &&
                                 answer->get_object().contains("enabled") &&
                                 answer->get_object().at("enabled") == bj::value(false);
        if (processing->disabled() != (notFound || switchedOff)) __builtin_trap();
        if (answer == nullptr || !answer->is_object() || switchedOff) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (holders[i]->value() != before[i] || changes[i] != changesBefore[i]) __builtin_trap();
            }
            continue;
        }
        const bj::value* results = answer->get_object().if_contains("results");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::optional<bj::object> expected;
            if (results != nullptr && results->is_object()) {
                if (const bj::value* r = results->get_object().if_contains(ids[i]); r && r->is_object())
                    expected = r->get_object();
            }
            if (holders[i]->value() != expected) __builtin_trap();
            const bool changed = json::compact(expected ? bj::value(*expected) : bj::value(nullptr)) !=
                                 json::compact(before[i] ? bj::value(*before[i]) : bj::value(nullptr));
            if (changes[i] - changesBefore[i] != (changed ? 1 : 0)) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The incoming poll keeps a timer.
    fuzz::needApplication("client_answers_fuzz");

    // Byte 0: which flow; bytes 1-3: its options; the rest: {"answers": [...]}.
    if (size < 4) return 0;
    const std::optional<bj::object> input = fuzz::inputObject(fuzz::inputText(data + 4, size - 4));
    if (!input) return 0;
    const bj::value* list = input->if_contains("answers");
    if (list == nullptr || !list->is_array()) return 0;
    const bj::array& answers = list->get_array();
    switch (data[0] % 3) {
        case 0:
            safetyConsent(answers, data[1]);
            break;
        case 1:
            download(answers, data + 1);
            break;
        default:
            incomingResults(answers);
            break;
    }
    return 0;
}

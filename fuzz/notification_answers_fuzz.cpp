// The server's answers as the notifications read them: the push configuration and the subscription's answer
// at registration, and the history page fetched to fill in a metadata-only message before its notice. The
// input is {"config", "subscribe", "history", "message"}; a member that is no object makes that request fail.
// A registration keeps exactly the id the server gave and only when it offered the platform; the history is
// asked for the message's own sequence; and a notice shows the fetched record only when it is the same
// message (same id), else the message as it arrived, never anything else.
#include <QUrlQuery>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finished_task.h"
#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/notifications/preview.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

struct Answers {
    bj::object input;
    std::vector<std::string> paths;
};

class AnswerTransport : public MessageTransport {
public:
    explicit AnswerTransport(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
    QCoro::Task<bj::object> request(std::string method, std::string path, std::optional<bj::value>) override {
        answers_->paths.push_back(method + " " + path);
        const char* key = path == "/api/v1/notifications/config"      ? "config"
                          : path == "/api/v1/notifications/subscribe" ? "subscribe"
                          : path.starts_with("/api/v1/history?")      ? "history"
                                                                      : "";
        const bj::value* answer = answers_->input.if_contains(key);
        if (answer == nullptr || !answer->is_object()) throw ApiException(500, "server_error");
        co_return answer->get_object();
    }
    bool syncMetadata() const override { return true; }

private:
    std::shared_ptr<Answers> answers_;
};

// A host-less bridge with notices granted and on, a web push subscription, and a log of what it showed.
class PushBridge : public NotificationBridge {
public:
    explicit PushBridge(std::vector<NotificationPreview>* shown) : shown_(shown) {}
    bool hasHost() const override { return false; }
    QCoro::Task<NotificationState> activate(std::string, WakeCallback) override { co_return granted(); }
    QCoro::Task<NotificationState> state() override { co_return granted(); }
    QCoro::Task<NotificationState> enable() override { co_return granted(); }
    QCoro::Task<void> disable() override { co_return; }
    QCoro::Task<void> configure() override { co_return; }
    QCoro::Task<bj::object> subscription() override { co_return bj::object{{"platform", "web"}, {"endpoint", "e"}}; }
    QCoro::Task<void> show(NotificationPreview preview) override {
        shown_->push_back(std::move(preview));
        co_return;
    }
    void dispose() override {}

private:
    static NotificationState granted() { return {kPermissionGranted, true}; }
    std::vector<NotificationPreview>* shown_;
};

QCoro::Task<std::string> noDevice() {
    throw StateError("no device id");
    co_return std::string();
}

std::optional<NotificationPreview> previewOf(const bj::object& message) {
    try {
        return preview::notificationPreview(message);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool offered(const bj::object& input) {
    const bj::value* config = input.if_contains("config");
    if (config == nullptr || !config->is_object()) return false;
    const bj::value* web = config->get_object().if_contains("web");
    return web != nullptr && web->is_bool() && web->get_bool();
}

void checkRegistration(const Notifications& notices, const Answers& answers) {
    const bj::value* subscribe = answers.input.if_contains("subscribe");
    const bj::value* id = subscribe != nullptr && subscribe->is_object()
                              ? subscribe->get_object().if_contains("id")
                              : nullptr;
    const bool taken = offered(answers.input) && id != nullptr && id->is_string();
    if (notices.subscriptionId().has_value() != taken) __builtin_trap();
    if (taken && *notices.subscriptionId() != std::string_view(id->get_string())) __builtin_trap();
}

// The history request of a metadata-only message: its conversation, the page that starts at its sequence.
void checkHistoryPath(const std::string& path, const bj::object& message) {
    const std::string prefix = "GET /api/v1/history?";
    if (!path.starts_with(prefix)) __builtin_trap();
    const QUrlQuery query(QString::fromStdString(path.substr(prefix.size())));
    const std::string chat = json::stringOf(message, "chat_id");
    const std::string key = chat.empty() ? "peer_id" : "chat_id";
    const std::string value = chat.empty() ? json::stringOf(message, "sender_id") : chat;
    if (query.queryItemValue(QString::fromStdString(key), QUrl::FullyDecoded).toStdString() != value)
        __builtin_trap();
    bool ok = false;
    const qlonglong after = query.queryItemValue(QStringLiteral("after")).toLongLong(&ok);
    const auto sequence = json::optionalInt(message, "sequence");
    if (!ok || !sequence || static_cast<__int128>(after) + 1 != *sequence) __builtin_trap();
    if (query.queryItemValue(QStringLiteral("limit")) != QStringLiteral("1")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto answers = std::make_shared<Answers>();
    std::optional<bj::object> input = fuzz::inputObject(data, size);
    if (!input) return 0;
    answers->input = std::move(*input);
    std::vector<NotificationPreview> shown;
    const auto notices =
        Notifications::create(std::make_shared<AnswerTransport>(answers), "https://push.example", "me",
                              std::make_unique<PushBridge>(&shown), noDevice);
    fuzz::finished(notices->activate({}));
    if (!notices->active()) __builtin_trap();
    checkRegistration(*notices, *answers);

    const bj::value* message = answers->input.if_contains("message");
    if (message == nullptr || !message->is_object()) return 0;
    answers->paths.clear();
    fuzz::finished(notices->show(message->get_object()));
    if (shown.size() > 1) __builtin_trap();
    std::optional<NotificationPreview> expected = previewOf(message->get_object());
    for (const std::string& path : answers->paths) {
        checkHistoryPath(path, message->get_object());
        // The fetched record stands in only for the same message.
        const bj::value* history = answers->input.if_contains("history");
        const bj::value* list = history != nullptr && history->is_object()
                                    ? history->get_object().if_contains("messages")
                                    : nullptr;
        if (list != nullptr && list->is_array() && list->get_array().size() == 1 &&
            list->get_array().front().is_object()) {
            const bj::object& record = list->get_array().front().get_object();
            const bj::value* id = record.if_contains("id");
            const bj::value* wanted = message->get_object().if_contains("id");
            if (id != nullptr && wanted != nullptr && id->is_string() && *id == *wanted)
                expected = previewOf(record);
        }
    }
    if (answers->paths.size() > 1) __builtin_trap();
    if (expected.has_value() != (shown.size() == 1)) __builtin_trap();
    if (expected && shown.front() != *expected) __builtin_trap();
    return 0;
}

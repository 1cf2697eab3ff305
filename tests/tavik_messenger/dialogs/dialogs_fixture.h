#pragma once

// A window with a navigator, the fake platform services, and an account "me" whose directory talks to a
// scripted transport (routes by method and path, an optional gate to hold answers back).

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "support/dialog_window.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/directory/directory_controller.h"

namespace tavik::test {

namespace bj = boost::json;

// Answers by "METHOD /path"; an unrouted request fails with 404.
class RoutedTransport : public FakeMessageTransport {
public:
    using Answer = std::function<bj::object(const RecordedRequest&)>;
    std::map<std::string, Answer> routes;

    RoutedTransport() {
        handler = [this](const RecordedRequest& r) -> bj::object {
            const auto it = routes.find(r.method + " " + r.path);
            if (it == routes.end()) throw ApiException(404, "not_found");
            return it->second(r);
        };
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : requests)
            out.push_back(r.method + " " + r.path + (r.body ? " " + json::compact(*r.body) : ""));
        return out;
    }
};

class DialogsTest : public DialogWindowTest {
public:
    void SetUp() override {
        fakes.registerIn(registry);
        usePlatformServices(&registry);
        seed({});
    }
    void TearDown() override {
        DialogWindowTest::TearDown();
        dir.reset();
        usePlatformServices(nullptr);
    }

    // Replaces the account by one holding this directory module, over `over` (the routed transport when null).
    void seed(bj::object module, std::shared_ptr<MessageTransport> over = nullptr, bj::array messages = {}) {
        const std::int64_t cursor = messages.empty() ? 0 : messages.back().at("sequence").as_int64();
        bj::object document{{"version", 1}, {"cursor", cursor}, {"outbox", bj::array{}}, {"messages", messages},
                            {"user_id", "me"}};
        if (!module.empty()) document["modules"] = bj::object{{"directory-v1", module}};
        storage->stored = json::compact(document);
        dir.reset();
        client = ReliableClient::create(storage, nullptr, nullptr, "me");
        runTask(client->load());
        dir = DirectoryController::create(client, over ? over : transport);
    }

    // The front dialog (a question over a dialog is in front of it), else null; hides the base's first one.
    ui::AdaptiveDialog* dialog() const {
        ui::AdaptiveDialog* front = nullptr;
        for (auto* d : window->findChildren<ui::AdaptiveDialog*>()) {
            if (d->isVisible()) front = d;
        }
        return front;
    }
    QWidget* top() const {
        if (ui::AdaptiveDialog* d = dialog()) return d;
        return window.get();
    }
    void shot(const QString& name) {
        settle(30);
        screenshot(top(), name + "-" + QString::fromStdString(l10n::language()));
    }

    Found<QPushButton> button(const char* name) { return lookUp<QPushButton>(top(), name); }
    Found<QLineEdit> input(const char* name) { return lookUp<QLineEdit>(top(), QString(name) + ".input"); }
    // A label's text while it is shown, else empty.
    QString shown(const char* name) {
        auto* label = find<QLabel>(top(), name);
        return label != nullptr && label->isVisible() ? label->text() : QString();
    }
    bool visible(const char* name) {
        QWidget* widget = find(top(), name);
        return widget != nullptr && widget->isVisible();
    }
    std::vector<std::string> posts() const {
        std::vector<std::string> out;
        for (const std::string& line : transport->lines()) {
            if (line.starts_with("POST")) out.push_back(line);
        }
        return out;
    }

    platform::PlatformRegistry registry;
    FakePlatform fakes;
    std::shared_ptr<FakeClientStorage> storage = std::make_shared<FakeClientStorage>();
    std::shared_ptr<RoutedTransport> transport = std::make_shared<RoutedTransport>();
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DirectoryController> dir;
};

// A stored plain message without chat id: a conversation of the days before chat ids.
inline bj::object legacyMessage(std::int64_t sequence, const std::string& sender) {
    return {{"id", "m" + std::to_string(sequence)},
            {"sequence", sequence},
            {"sender_id", sender},
            {"recipient_id", "me"},
            {"content", bj::object{{"version", 1},
                                   {"content_type", "text/plain; charset=utf-8"},
                                   {"body", "aGk="},
                                   {"transforms", bj::array{}}}}};
}

inline bj::object contactsModule(bj::object contacts) { return {{"contacts", std::move(contacts)}}; }

}  // namespace tavik::test

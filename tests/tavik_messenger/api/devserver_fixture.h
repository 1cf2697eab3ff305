#pragma once

// A local server over TLS on 127.0.0.1 (any free port) in the test's own event loop, with its certificate
// trusted by the transports of the test, and helpers to tell failures apart.

#include <gtest/gtest.h>

#include <QSslCertificate>

#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include <QString>

#include "devserver/dev_server.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik::test {

// What a call ended in: "ok", "api" (with status and error code), "timeout", "connection", "format",
// "type", "argument" or the type name of anything else; `text` is the message.
struct Outcome {
    std::string kind;
    int status = 0;
    std::string text;
};

inline Outcome outcomeOf(std::exception_ptr error) {
    if (!error) return {"ok", 0, {}};
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return {"api", e.status(), e.error()};
    } catch (const TimeoutError& e) {
        return {"timeout", 0, e.what()};
    } catch (const ConnectionError& e) {
        return {"connection", 0, e.what()};
    } catch (const FormatError& e) {
        return {"format", 0, e.what()};
    } catch (const TypeError& e) {
        return {"type", 0, e.what()};
    } catch (const ArgumentError& e) {
        return {"argument", 0, e.what()};
    } catch (const std::exception& e) {
        return {typeid(e).name(), 0, e.what()};
    }
}

template <class T>
Outcome outcomeOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return outcomeOf(std::current_exception());
    }
    return {"ok", 0, {}};
}

class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        origin_ = server_.listen();
        ApiTransport::setTestTrustedCertificate(server_.certificate());
    }
    void TearDown() override { ApiTransport::setTestTrustedCertificate(QSslCertificate()); }

    std::unique_ptr<ApiTransport> transport(std::string token = {}, ApiTransport::Limits limits = {}) {
        return std::make_unique<ApiTransport>(origin_, std::move(token), limits);
    }

    // Registers `name` and returns a transport signed in as that user.
    std::unique_ptr<ApiTransport> signedIn(const std::string& name = "alice") {
        auto anonymous = transport();
        const auto answer =
            runTask(anonymous->authenticate(name, "correct horse battery", std::nullopt, true));
        return transport(std::string(answer.at("token").as_string()));
    }

    // The account's reliable client over `transport`, on its account file in `folder`, loaded.
    std::shared_ptr<ReliableClient> loadedClient(const std::string& user,
                                                 std::shared_ptr<ApiTransport> transport,
                                                 const QString& folder) {
        auto storage = runTask(storage_io::openAccountStorage(origin_, user, folder));
        auto client = ReliableClient::create(storage, transport, transport, user);
        runTask(client->load());
        return client;
    }

    devserver::DevServer server_;
    std::string origin_;
};

}  // namespace tavik::test

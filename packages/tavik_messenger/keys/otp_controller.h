#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tavik_messenger/l10n/localized_text.h"

namespace tavik {

class ApiTransport;
class ReliableClient;

// The server's last word on one pad in one chat; kept in memory only. Missing or mistyped counts read as
// none, and only a JSON true counts for the flags.
struct OtpPadStatus {
    std::optional<std::int64_t> used;  // after a reservation made here: the row just reserved
    std::optional<std::int64_t> remaining;
    bool writerOwned = false;       // the server holds this installation's writer id as the pad's writer
    bool writerRegistered = false;  // the server holds some writer for the pad

    static OtpPadStatus fromJson(const boost::json::object& answer);
    bool operator==(const OtpPadStatus&) const = default;
};

// The one-time pads of one signed-in account: imported pads sealed under a password in the "otp-v1" module,
// pads opened for this run, the pad each chat sends with, row reservations at the server and the booking of
// every row a decoded message used, so that no row is accepted twice.
//
// Lives on the event loop, in a shared_ptr (made by `create`). Each operation, and each pipeline handed out,
// holds the controller (and through it the client and the transport) until it has ended, so the owner may
// drop it at any time: running and queued work completes on the kept-alive controller.
class OtpController : public std::enable_shared_from_this<OtpController> {
    struct Private {
        explicit Private() = default;
    };

public:
    static constexpr const char* kModule = "otp-v1";
    static constexpr int kGapItems = 12;
    static constexpr std::size_t kLabelUnits = 80;

    // `serverOrigin` is the transport's base origin: pads of another server are refused.
    static std::shared_ptr<OtpController> create(std::shared_ptr<ReliableClient> client,
                                                 std::shared_ptr<MessageTransport> transport,
                                                 std::string serverOrigin);
    // The same, with the session's transport and its origin.
    static std::shared_ptr<OtpController> create(std::shared_ptr<ReliableClient> client,
                                                 std::shared_ptr<ApiTransport> transport);
    OtpController(Private, std::shared_ptr<ReliableClient> client,
                  std::shared_ptr<MessageTransport> transport, std::string serverOrigin);
    ~OtpController();
    OtpController(const OtpController&) = delete;
    OtpController& operator=(const OtpController&) = delete;

    ReliableClient& client() const { return *client_; }

    // pad id -> stored record ("server", "label", "users", "rows", "fingerprint", "writer_id", "vault",
    // "received"); empty when the module holds none.
    const boost::json::object& pads() const;
    std::optional<std::string> selected(const std::string& chatId) const;
    // The chat sends with this pad from now on; StateError (s003) when the peer is not one of its users.
    QCoro::Task<void> select(std::string chatId, std::string peerId, std::string padId);
    // Stores and opens a pad file, or opens it when the same pad is already stored (then `password` must be
    // the one it was first imported with, and the stored label stays).
    QCoro::Task<void> importPad(std::string text, std::string password, std::string label);
    // Opens a stored pad; a wrong password fails in the vault's decryption and changes nothing.
    QCoro::Task<void> unlock(std::string padId, std::string password);
    // Forgets every opened pad and what observe() has seen; stored pads, selections and status stay.
    void lock();

    // The pipeline of a one-time-pad chat: one row reserved at the server per message. StateError (s010) when
    // the chat has no selected pad or that pad is not opened. Clears lastReserveError().
    MessagePipeline outgoing(const std::string& chatId,
                             std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors = {});
    // The display text of a stored message (a MessageRecord); books its row before the text is released.
    QCoro::Task<l10n::LocalizedText> decode(boost::json::object message);
    // Books the rows of every stored one-time-pad message not yet seen since the last lock(); failures are
    // left for the next call. Does nothing while no pad is opened.
    QCoro::Task<void> observe();
    // POST /api/v1/otp/status; a failure keeps the old entry and is raised.
    QCoro::Task<void> refreshStatus(std::string chatId, std::string padId);

    // Row statistics of one direction (0 or 1) of a stored pad; an unknown pad has none.
    int received(const std::string& padId, int direction) const;
    std::int64_t highWater(const std::string& padId, int direction) const;
    QString gaps(const std::string& padId, int direction) const;

    const std::optional<QString>& lastReserveError() const { return lastReserveError_; }
    const std::map<std::string, OtpPad>& unlocked() const { return unlocked_; }
    const std::map<std::string, OtpPadStatus>& status() const { return status_; }

private:
    QCoro::Task<void> doSelect(std::string chatId, std::string peerId, std::string padId);
    QCoro::Task<void> doImport(std::string text, std::string password, std::string label);
    QCoro::Task<void> doUnlock(std::string padId, std::string password);
    QCoro::Task<void> doConsume(std::string padId, int direction, std::int64_t row, std::string message,
                                std::string digest);
    QCoro::Task<std::int64_t> reserve(OtpPad pad, MessageContext context);
    // The server's answer, its "row" checked to be an integer; sets lastReserveError on every failure.
    QCoro::Task<boost::json::object> requestRow(OtpPad pad, MessageContext context);
    QCoro::Task<void> consume(std::string padId, int direction, std::int64_t row, std::string message,
                              std::string digest);

    std::shared_ptr<ContextualMessageTransform> transform(const OtpPad& pad);
    std::string vaultServer(const boost::json::object& record) const;
    const boost::json::object* record(const std::string& padId) const;
    boost::json::object copy() const;
    QCoro::Task<void> save(boost::json::object next);
    // Rows of `direction` that a message of this account already carries or may still carry: booked, in the
    // outbox, stored, or reserved in this run.
    bool rowTaken(const std::string& padId, int direction, std::int64_t row) const;

    std::shared_ptr<ReliableClient> client_;
    std::shared_ptr<MessageTransport> transport_;
    std::string serverOrigin_;
    boost::json::object state_;
    std::map<std::string, OtpPad> unlocked_;
    std::map<std::string, OtpPadStatus> status_;
    std::optional<QString> lastReserveError_;
    std::set<std::string> seen_;
    // pad id -> "<direction>:<row>" handed out by the server in this run.
    std::map<std::string, std::set<std::string>> reserved_;
    async::SerialQueue queue_;
};

}  // namespace tavik

#pragma once
// The end-to-end gatekeeper of one signed-in account: its DH identity and vaults, pinned peer keys, each
// chat's protection mode, the outgoing pipelines and the decoding of stored messages and call signals.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QString>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/client/frozen_json.h"
#include "message_pipeline/core/async/single_flight.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/localized_text.h"

namespace tavik {

class ApiTransport;
class IncomingProcessing;
class MessageTransport;
class OtpController;
class ReliableClient;

//
// Lives in a shared_ptr (made by `create`); each operation, detached decodings included, holds the controller
// (and through it the client, the transport and the pad controller) until it has ended, so the owner may drop
// it at any time.
class DhController : public std::enable_shared_from_this<DhController> {
    struct Private {
        explicit Private() = default;
    };

public:
    static constexpr const char* kModuleName = "qvd-dh-p256";

    // Vaults are bound to the identity of the transport's origin.
    static std::shared_ptr<DhController> create(std::shared_ptr<ReliableClient> client,
                                                std::shared_ptr<ApiTransport> transport);
    // For a transport without its own key calls: the key endpoints go through `request`. `origin` is the
    // server's origin ("https://host[:port]").
    static std::shared_ptr<DhController> create(std::shared_ptr<ReliableClient> client,
                                                std::shared_ptr<MessageTransport> transport,
                                                std::string origin);
    DhController(Private, std::shared_ptr<ReliableClient> client, std::shared_ptr<ApiTransport> transport);
    DhController(Private, std::shared_ptr<ReliableClient> client, std::shared_ptr<MessageTransport> transport,
                 std::string origin);
    ~DhController();
    DhController(const DhController&) = delete;
    DhController& operator=(const DhController&) = delete;

    // The account's pad controller, made by the constructor from the same client and transport.
    OtpController& otp() const { return *otp_; }

    ReliableClient& client() const { return *client_; }
    MessageTransport& transport() const { return *transport_; }
    const std::string& server() const { return server_; }

    // State and identity.
    QCoro::Task<void> initialize();
    QCoro::Task<std::optional<std::string>> fetchKey(std::string userId);
    std::optional<std::string> ownPublic() const;
    bool hasVault() const;
    bool requiresDh() const;
    bool rotationPending() const;
    std::string backup() const;
    std::vector<boost::json::object> archivedVaults() const;
    QCoro::Task<void> create(std::string password);
    QCoro::Task<void> unlock(std::string password);
    QCoro::Task<void> restore(std::string backupText, std::string password);
    QCoro::Task<void> rotate(std::string accountPassword, std::string keyPassword);
    QCoro::Task<std::string> cancelRotation();
    QCoro::Task<void> unlockHistory(std::string publicKey, std::string password);
    const std::optional<DhIdentity>& identity() const { return identity_; }
    const std::map<std::string, DhIdentity>& historyIdentities() const { return historyIdentities_; }
    std::int64_t revision() const { return revision_; }
    const boost::json::object& state() const { return state_; }

    // Peers and modes.
    std::optional<std::string> pinnedKey(const std::string& peer) const;
    bool enabled(const std::string& peer) const;
    bool cloudAllowed(const std::string& peer) const;
    bool hasEncryptedHistory(const std::string& peer) const;
    bool requiresDhFor(const std::string& peer) const;
    bool canUseCloud(const std::string& peer) const;
    QCoro::Task<void> allowCloud(std::string peer);
    QCoro::Task<void> trust(std::string peer, std::string key);
    std::optional<std::string> modeFor(const std::string& chatId, const std::string& peer);
    QCoro::Task<MessagePipeline> outgoing(std::string peer,
                                          std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors,
                                          std::string chatId);
    // How long a passed comparison of a peer's keys is taken for the next sends.
    static constexpr std::chrono::seconds kKeyComparisonReuse{30};
    // The clock of that reuse (the steady clock unless set).
    void setKeyComparisonClock(std::function<std::chrono::steady_clock::time_point()> clock) {
        keyComparisonClock_ = std::move(clock);
    }
    // outgoing() for a call's signals: the same checks, a locked or unverified key told in a call's words.
    QCoro::Task<MessagePipeline> callPipeline(std::string peer, std::string chatId);

    // Reading.
    std::function<void(const boost::json::object&)> onReadable;
    // The display text is kept by key where it is ours (a content we cannot show), so that a cached decode
    // reads in the language of the moment; a message's own text is fixed.
    QFuture<l10n::LocalizedText> decode(const boost::json::object& message);
    QFuture<l10n::LocalizedText> decodeFile(const boost::json::object& message);
    QCoro::Task<QString> decodeVoice(boost::json::object message);
    QCoro::Task<QString> inspectText(boost::json::object message);
    QCoro::Task<QString> inspectFile(boost::json::object message);
    QCoro::Task<boost::json::object> encodeCall(std::string chatId, std::string peer, std::string callId,
                                                std::string type, std::string sdp);
    QCoro::Task<std::string> decodeCall(std::string chatId, std::string peer, std::string callId,
                                        std::string type, boost::json::object envelope);
    IncomingProcessing& incoming();
    std::size_t decodeCacheSize() const { return decodeCache_.size(); }

private:
    bool scanEncryptedHistory(const std::string& peer) const;
    void readState();
    QCoro::Task<void> save(boost::json::object next);
    void identitiesChanged();
    const boost::json::object& chatRecords();
    DhTransform transform(const std::string& peer, const std::string& chatId,
                          std::optional<std::string> peerKey = std::nullopt,
                          std::optional<DhIdentity> identity = std::nullopt) const;
    QCoro::Task<l10n::LocalizedText> decodeMessage(boost::json::object message, bool file,
                                                   bool notifyReadable, bool voice);
    QCoro::Task<l10n::LocalizedText> decodeOtp(boost::json::object message, bool notifyReadable);
    QFuture<l10n::LocalizedText> cachedDecode(const std::string& key, boost::json::object message, bool file);
    static QCoro::Task<void> fill(std::shared_ptr<DhController> self,
                                  std::shared_ptr<QPromise<l10n::LocalizedText>> promise,
                                  boost::json::object message, bool file);
    bool outboxEmpty() const;

    // Compares the server's keys of the user and of `peer` with `own` and `pinned`. Sends running at the same
    // time share one comparison, and one that passed in the last 30 s is not made again for the same keys.
    QCoro::Task<void> compareKeys(std::string peer, std::optional<std::string> own, std::string pinned);
    static QCoro::Task<void> runKeyComparison(std::shared_ptr<DhController> self, std::string peer,
                                              std::optional<std::string> own, std::string pinned);

    QCoro::Task<boost::json::object> callPublicKey(std::string userId);
    QCoro::Task<void> callPublishKey(std::string publicKey);
    QCoro::Task<boost::json::object> callRotateKey(std::string previousKey, std::string publicKey,
                                                   std::string password);
    QCoro::Task<boost::json::object> callCancelRotation(std::string previousKey, std::string publicKey);

    std::shared_ptr<ReliableClient> client_;
    std::shared_ptr<MessageTransport> transport_;
    std::shared_ptr<ApiTransport> api_;
    std::string server_;
    std::shared_ptr<OtpController> otp_;
    boost::json::object state_;
    std::optional<DhIdentity> identity_;
    std::map<std::string, DhIdentity> historyIdentities_;
    std::map<std::string, QFuture<l10n::LocalizedText>> decodeCache_;
    std::int64_t revision_ = 0;
    // hasEncryptedHistory answers per peer, for the document revision they were found in: it runs on
    // every redraw and otherwise walks every stored message.
    mutable std::int64_t historyRevision_ = -1;
    mutable std::map<std::string, bool> historyByPeer_;
    std::int64_t chatRecordsRevision_ = -1;
    // The directory's state as the document holds it (shared, not copied) and its chat records within.
    std::optional<FrozenJson> chatRecordsState_;
    const boost::json::object* chatRecords_ = nullptr;
    std::shared_ptr<IncomingProcessing> incoming_;
    // The last passed comparison of each peer's keys and the one running now.
    struct KeyComparison {
        std::optional<std::chrono::steady_clock::time_point> passedAt;
        std::optional<std::string> own;
        std::string pinned;
        async::SingleFlight<void> running;
    };
    std::map<std::string, std::shared_ptr<KeyComparison>> keyComparisons_;
    std::function<std::chrono::steady_clock::time_point()> keyComparisonClock_;
};

}  // namespace tavik

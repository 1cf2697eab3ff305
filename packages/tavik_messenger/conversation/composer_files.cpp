// The composer's file and voice roads. A file from the picker, the clipboard or handed in is checked,
// confirmed, prepared (encrypted in dh chats) and queued with its upload; a poll cycle is then started, which
// uploads it and posts the message. A file send holds `sending` until the file is queued, like a text send,
// so the two never overlap. A recording from the voice recorder is prepared by the voice codec and queued
// the same way; the recorder dialog shows its failures.
#include <QFile>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/safe_file_name.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "platform/file_pickers.h"
#include "platform/platform_registry.h"
#include "tavik_messenger/media/platform_io.h"
#include "tavik_messenger/conversation/composer.h"
#include "tavik_messenger/conversation/inserted_image.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/raster_image.h"

namespace tavik {
namespace {

constexpr auto kMaxFile = static_cast<std::uintmax_t>(attachments::kMaxFileSize);

bool takesFiles(const ChatEntry& entry) {
    return !entry.chatId.empty() && entry.canWrite() && (entry.mode == "cloud" || entry.mode == "dh");
}

FormatError sizeError() {
    return FormatError(l10n::tr("file_size_limit").toStdString());
}

struct Picked {
    std::string name;
    Bytes bytes;
};

// The bytes of a file on disk, its size checked before and after reading (it may change in between).
Picked readFromDisk(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, error)) throw StateError("Not a file");
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) throw StateError("Cannot read the file");
    if (size < 1 || size > kMaxFile) throw sizeError();
    QFile input(QString::fromStdString(path));
    if (!input.open(QIODevice::ReadOnly)) throw StateError("Cannot read the file");
    // One byte more than allowed tells a file that grew meanwhile.
    const QByteArray data = input.read(static_cast<qint64>(kMaxFile) + 1);
    if (data.isEmpty() || static_cast<std::uintmax_t>(data.size()) > kMaxFile) throw sizeError();
    return {file.filename().string(), Bytes(data.begin(), data.end())};
}

QCoro::Task<Picked> readPicked(DesktopFile file) {
    if (file.kind == DesktopFile::Kind::Memory) {
        if (file.bytes.empty() || file.bytes.size() > kMaxFile) throw sizeError();
        // A pasted image comes without a name: it goes out named after its type, like one pasted into the
        // composer, so that the receiver can tell it is an image.
        if (file.name.empty()) {
            const QByteArrayView bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                       static_cast<qsizetype>(file.bytes.size()));
            if (const std::optional<QString> type = rasterMediaType(bytes)) {
                if (const std::optional<QString> name = insertedImageName(*type)) file.name = name->toStdString();
            }
        }
        co_return Picked{std::move(file.name), std::move(file.bytes)};
    }
    const std::string path = file.path;
    auto reading = async::runOnWorker([path] { return readFromDisk(path); });
    co_return co_await std::move(reading);
}

}  // namespace

QCoro::Task<void> Composer::sendFile(std::optional<DesktopFile> file, bool paste) {
    return runSendFile(QPointer<Composer>(this), std::move(file), paste);
}

QCoro::Task<void> Composer::runSendFile(QPointer<Composer> self, std::optional<DesktopFile> handed, bool paste) {
    if (!self) co_return;
    if (self->sending_ || self->host_.deleting() || self->host_.leaving()) co_return;
    const std::string key = self->host_.openKey();
    std::optional<ChatEntry> entry;
    try {
        entry = self->host_.directory().entry(key);
    } catch (const std::exception&) {
        entry.reset();
    }
    if (!entry || !takesFiles(*entry)) {
        self->host_.showSnack(l10n::tr("file_mode"));
        co_return;
    }
    const std::string recipient = self->host_.recipient();
    const QString title =
        entry->title.empty() ? QString::fromStdString(recipient) : QString::fromStdString(entry->title);
    self->beginFileSend();
    // What the send works with outlives the screen: a queued message stays queued.
    const std::shared_ptr<ReliableClient> client = self->account_.client;
    const std::shared_ptr<DhController> dh = self->account_.dh;

    std::optional<QString> failure;
    bool handedOver = false;
    try {
        std::optional<DesktopFile> file = std::move(handed);
        bool gone = false;
        if (!file) {
            if (paste) {
                auto reading = platform_io::clipboardFile();
                file = co_await std::move(reading);
            } else {
                const std::shared_ptr<platform::FilePickers> pickers =
                    platformServices().get<platform::FilePickers>(platform::keys::kFilePickers);
                if (!pickers) throw StateError("No file picker");
                platform::OpenFileRequest request;
                request.title = l10n::tr("file_message").toStdString();
                auto picking = pickers->openFiles(std::move(request));
                const std::vector<std::string> paths = co_await std::move(picking);
                if (!paths.empty()) file = DesktopFile::onDisk(paths.front());
            }
            gone = !self || self->host_.leaving();
        }
        if (!gone && !file && paste) failure = l10n::tr("file_clipboard_empty");
        if (!gone && file) {
            auto reading = readPicked(std::move(*file));
            Picked picked = co_await std::move(reading);
            const std::string name = attachments::safeFileName(picked.name);
            if (self && !self->host_.leaving()) {
                auto asking = self->host_.confirmAttachment(l10n::tr("file_send_to", {title}), picked.bytes,
                                                            QString::fromStdString(name));
                const bool yes = co_await std::move(asking);
                if (yes && self && !self->host_.leaving()) {
                    if (self->host_.openKey() != key || !self->host_.directory().entry(key).canWrite()) {
                        throw FormatError(l10n::tr("action_chat_changed").toStdString());
                    }
                    auto outgoing = dh->outgoing(recipient, {}, entry->chatId);
                    MessagePipeline pipeline = co_await std::move(outgoing);
                    AttachmentBinding binding;
                    binding.server = dh->server();
                    binding.chatId = entry->chatId;
                    binding.senderId = client->userId();
                    binding.recipientId = recipient;
                    auto preparing = attachments::prepareFile(std::move(picked.bytes), name,
                                                              entry->mode == "dh", std::move(binding));
                    PreparedFile prepared = co_await std::move(preparing);
                    MessageDraft draft = MessageDraft::fromText(json::compact(prepared.descriptor.toJson()),
                                                                std::string(FileDescriptor::kContentType));
                    SendRoad::Attachment attachment{recipient,          entry->chatId,
                                                    std::move(draft),   std::move(pipeline),
                                                    prepared.descriptor.id, std::move(prepared.upload)};
                    auto queueing = self->road_.takeAttachment(key, std::move(attachment));
                    // The file waits its turn behind what was sent before it; the composer is free meanwhile.
                    self->endFileSend();
                    handedOver = true;
                    const std::string id = co_await std::move(queueing);
                    if (self) self->host_.queued(key, id, "s077");
                }
            }
        }
    } catch (const DhError& e) {
        failure = e.message();
    } catch (const FormatError& e) {
        failure = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        qWarning("Chat screen: a file send failed: %s", e.what());
        failure = l10n::tr("file_error");
    }
    if (!self) co_return;
    if (failure) self->host_.showSnack(*failure);
    if (!handedOver) self->endFileSend();
}

std::function<QCoro::Task<void>(Bytes wav)> Composer::voiceSender(std::string key, ChatEntry entry,
                                                                  std::string recipient) {
    return [self = QPointer<Composer>(this), road = QPointer<SendRoad>(&road_), key = std::move(key),
            entry = std::move(entry), recipient = std::move(recipient), client = account_.client,
            dh = account_.dh](Bytes wav) {
        return runSendVoice(self, road, key, entry, recipient, client, dh, std::move(wav));
    };
}

// Failures go to the recorder dialog, which keeps the recording for another try.
QCoro::Task<void> Composer::runSendVoice(QPointer<Composer> self, QPointer<SendRoad> road, std::string key,
                                         ChatEntry entry, std::string recipient,
                                         std::shared_ptr<ReliableClient> client, std::shared_ptr<DhController> dh,
                                         Bytes wav) {
    auto outgoing = dh->outgoing(recipient, {}, entry.chatId);
    MessagePipeline pipeline = co_await std::move(outgoing);
    const AttachmentBinding binding{dh->server(), entry.chatId, client->userId(), recipient};
    auto preparing = attachments::prepareVoice(std::move(wav), entry.mode == "dh", binding);
    PreparedVoice prepared = co_await std::move(preparing);
    MessageDraft draft = MessageDraft::fromText(json::compact(prepared.descriptor.toJson()),
                                                std::string(VoiceDescriptor::kContentType));
    // The recording goes in its conversation's order, behind the texts sent before it.
    if (!road || road->stopped()) throw StateError("The session is ending");
    SendRoad::Attachment attachment{recipient,        entry.chatId,           std::move(draft),
                                    std::move(pipeline), prepared.descriptor.id, std::move(prepared.upload)};
    auto queueing = road->takeAttachment(key, std::move(attachment));
    const std::string id = co_await std::move(queueing);
    if (!self) co_return;
    self->host_.queued(key, id, "s077");
}

}  // namespace tavik

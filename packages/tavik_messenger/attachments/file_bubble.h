#pragma once

// The body of a file message: decodes the descriptor through the key layer, shows the name and size,
// previews images, and downloads the attachment chunk by chunk when the user views, opens or saves it.
// Downloaded bytes stay in memory for the life of the view; nothing reaches the disk but what the user opens
// (through the desktop host's private exports folder) or saves.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/attachments/file_descriptor.h"
#include "message_pipeline/core/secure_bytes.h"

class QVBoxLayout;

namespace tavik {

class DhController;

struct FileBubbleParams {
    boost::json::object message;  // the stored message or outbox entry
    std::shared_ptr<DhController> dh;
    // Image files download without a click (the conversation's automatic images; off while pending).
    bool autoLoad = false;
    // Opens the key dialog at the step a key-layer error names.
    std::function<void(std::string)> onKeys;
    // Shows a previewed image full size; the preview is not clickable without it.
    std::function<void(SecureBytes, QString)> onViewImage;
};

class FileBubble : public QWidget {
    Q_OBJECT
public:
    enum class View { Decoding, KeyError, Failed, File };

    explicit FileBubble(FileBubbleParams params, QWidget* parent = nullptr);

    // Starts over when the key state or the message changed since the last look (a new cache key).
    void refresh();
    // Fetches the file when it is not loaded yet; with `external` opens it in the default application,
    // with `save` saves it where the user picks. One load at a time.
    QCoro::Task<void> load(bool external = false, bool save = false);

    // The descriptor as the key layer gives it: decrypted in "dh" chats, checked against the message.
    static QCoro::Task<FileDescriptor> decode(std::shared_ptr<DhController> dh, boost::json::object message);

    View view() const { return view_; }
    bool loading() const { return loading_; }
    bool loaded() const { return bytes_.has_value(); }
    const std::optional<QString>& error() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Decoded {
        std::optional<FileDescriptor> descriptor;
        QString failure;
        std::string action;  // set for a key-layer error
    };

    QString cacheKey() const;
    std::string peer() const;
    void rebuild();
    QWidget* fileView();
    static QCoro::Task<void> awaitDecode(QPointer<FileBubble> self, QString key);
    static QCoro::Task<void> runLoad(QPointer<FileBubble> self, bool external, bool save);

    FileBubbleParams params_;
    QVBoxLayout* layout_;
    View view_ = View::Decoding;
    QString cacheKey_;
    std::optional<Decoded> decoded_;
    std::optional<SecureBytes> bytes_;
    std::optional<FileDescriptor> descriptor_;
    std::optional<QString> error_;
    bool loading_ = false;
    bool autoLoaded_ = false;
};

// Whether the name is of a previewable image type (png, jpg, jpeg, webp; any case).
bool isImageName(const std::string& name);

}  // namespace tavik

#pragma once

// Small steps for exercising the pipeline: each one shows one behaviour a real step could have.

#include <functional>
#include <stdexcept>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/pipeline/message_transform.h"

namespace tavik::test {

// Adds `grow` bytes of `fill` and records the context and content type it saw in metadata, refusing on
// decode when either differs: a stand-in for the binding a real transform makes.
class TagTransform : public ContextualMessageTransform {
public:
    TagTransform(std::string id, std::int64_t version, std::size_t grow = 1, std::uint8_t fill = '+')
        : id_(std::move(id)), version_(version), grow_(grow), fill_(fill) {}

    std::string id() const override { return id_; }
    std::int64_t version() const override { return version_; }

    StringMap extraMetadata;
    std::function<void()> failEncode;
    std::vector<std::string>* log = nullptr;

    QCoro::Task<TransformOutput> encodeFor(Bytes bytes, MessageContext context,
                                           std::string contentType) override {
        if (log) log->push_back("encode:" + id_);
        if (failEncode) failEncode();
        bytes.insert(bytes.end(), grow_, fill_);
        StringMap meta = extraMetadata;
        meta.set("bind", bindingOf(context, contentType));
        co_return TransformOutput{std::move(bytes), std::move(meta)};
    }

    QCoro::Task<Bytes> decodeFor(Bytes bytes, StringMap metadata, MessageContext context,
                                 std::string contentType) override {
        if (log) log->push_back("decode:" + id_);
        const std::string* bind = metadata.find("bind");
        if (bind == nullptr || *bind != bindingOf(context, contentType)) throw FormatError("moved envelope");
        if (bytes.size() < grow_) throw FormatError("short");
        for (std::size_t i = bytes.size() - grow_; i < bytes.size(); ++i) {
            if (bytes[i] != fill_) throw FormatError("not ours");
        }
        bytes.resize(bytes.size() - grow_);
        co_return bytes;
    }

    QCoro::Task<Bytes> decode(Bytes, StringMap) override {
        throw StateError("Message context required");
        co_return Bytes{};
    }

private:
    static std::string bindingOf(const MessageContext& c, const std::string& type) {
        return c.chatId + "|" + c.senderId + "|" + c.recipientId + "|" + c.clientMessageId + "|" + type;
    }
    std::string id_;
    std::int64_t version_;
    std::size_t grow_;
    std::uint8_t fill_;
};

// A context-free transform that reverses the bytes and can blow up its output on decode.
class ReverseTransform : public MessageTransform {
public:
    explicit ReverseTransform(std::string id = "reverse", std::int64_t version = 1)
        : id_(std::move(id)), version_(version) {}
    std::string id() const override { return id_; }
    std::int64_t version() const override { return version_; }
    std::size_t decodeGrowth = 0;

    QCoro::Task<Bytes> decode(Bytes bytes, StringMap) override {
        std::reverse(bytes.begin(), bytes.end());
        bytes.insert(bytes.end(), decodeGrowth, 'x');
        co_return bytes;
    }

private:
    std::string id_;
    std::int64_t version_;
};

// A preprocessor that appends `suffix` and can be told to fail.
class SuffixPreprocessor : public MessagePreprocessor {
public:
    SuffixPreprocessor(std::string id, std::string suffix, std::string newContentType = {})
        : id_(std::move(id)), suffix_(std::move(suffix)), newContentType_(std::move(newContentType)) {}
    std::string id() const override { return id_; }
    bool fail = false;

    QCoro::Task<MessageDraft> process(MessageDraft draft) override {
        if (fail) throw std::runtime_error("preprocessor broke");
        Bytes bytes = draft.bytes();
        bytes.insert(bytes.end(), suffix_.begin(), suffix_.end());
        co_return MessageDraft(std::move(bytes),
                               newContentType_.empty() ? draft.contentType() : newContentType_);
    }

private:
    std::string id_;
    std::string suffix_;
    std::string newContentType_;
};

}  // namespace tavik::test

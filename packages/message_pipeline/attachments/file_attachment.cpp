/*
 * Prepares a file for sending and reads one back on receipt. The sender checks the size, cleans
 * the name, seals the bytes and splits the result into an upload and a descriptor; the receiver
 * parses the descriptor text first and then opens the downloaded body against it. Both directions
 * share the file label and the name cleaning. The public prepareFile only draws the random values
 * and leaves the work to its namesake in detail.
 */
#include "message_pipeline/attachments/file_attachment.h"

#include <utility>

#include "message_pipeline/attachments/safe_file_name.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::attachments {

namespace {

// Descriptor sizes count the uploaded body, so the tag shifts both limits: 1 to 10485760 bytes
// plain, 17 to 10485776 encrypted. `sealed` copies `plain` and must stay declared after it.
const DescriptorRules& fileRules(bool encrypted) {
    static const DescriptorRules plain{.mime = FileDescriptor::kMime,
                                       .ownKey = "name",
                                       .minSize = 1,
                                       .maxSize = static_cast<std::int64_t>(kMaxFileSize),
                                       .invalid = "Invalid file descriptor",
                                       .invalidKey = "Invalid file key"};
    static const DescriptorRules sealed = [] {
        DescriptorRules r = plain;
        r.minSize += kTagSize;
        r.maxSize += kTagSize;
        return r;
    }();
    return encrypted ? sealed : plain;
}

}  // namespace

namespace detail {

PreparedFile prepareFile(Bytes bytes, std::string_view name, bool encrypted, const AttachmentBinding& binding,
                         DrawnValues drawn) {
    if (bytes.empty() || bytes.size() > kMaxFileSize) throw FormatError("File size must be 1 byte to 10 MiB");
    // Cleaned before sealing, so a name with malformed UTF-8 throws before any encryption is done.
    std::string safeName = safeFileName(name);
    SealedBody sealed = sealBody(std::move(bytes), kFileLabel, binding, encrypted, std::move(drawn));

    PreparedFile prepared;
    // Built before the moves below, because it reads the id and digest that they take out of
    // `sealed`. The body itself is not moved, so its size can still be read afterwards.
    prepared.upload = uploadOf(sealed, binding.chatId, "file");
    FileDescriptor& d = prepared.descriptor;
    d.id = std::move(sealed.id);
    d.name = std::move(safeName);
    d.encrypted = encrypted;
    d.key = std::move(sealed.key);
    d.nonce = std::move(sealed.nonce);
    d.size = static_cast<std::int64_t>(sealed.body.size());
    d.sha256 = std::move(sealed.sha256);
    return prepared;
}

}  // namespace detail

QCoro::Task<PreparedFile> prepareFile(Bytes bytes, std::string name, bool encrypted,
                                      AttachmentBinding binding) {
    co_return detail::prepareFile(std::move(bytes), name, encrypted, binding, drawValues(encrypted));
}

FileDescriptor parseFile(std::string_view text, bool encrypted, std::string_view expectedId) {
    const DescriptorRules& rules = fileRules(encrypted);
    const boost::json::object object = readDescriptor(text, encrypted, expectedId, rules);
    const boost::json::value& name = object.at("name");
    if (!name.is_string()) throw FormatError(rules.invalid);
    const std::string_view nameText(name.get_string());
    // An unclean name is refused, not repaired: "a/b.txt" has the safe form "b.txt", differs from
    // it and fails.
    if (safeFileName(nameText) != nameText) throw FormatError(rules.invalid);

    FileDescriptor d;
    d.id = std::string(expectedId);
    d.name = std::string(nameText);
    d.encrypted = encrypted;
    if (encrypted) readKeyAndNonce(object, rules.invalidKey, d.key, d.nonce);
    d.size = json::asInt(object.at("size"), "size");
    d.sha256 = json::asString(object.at("sha256"), "sha256");
    return d;
}

QCoro::Task<SecureBytes> openFileAttachment(Bytes body, FileDescriptor descriptor,
                                            AttachmentBinding binding) {
    // Holds views and a pointer into `descriptor`, which is a by-value parameter and so lives in
    // the coroutine frame until openBody is done.
    const BodyExpectation expected{.id = descriptor.id,
                                   .encrypted = descriptor.encrypted,
                                   .key = &descriptor.key,
                                   .nonce = descriptor.nonce,
                                   .size = descriptor.size,
                                   .sha256 = descriptor.sha256};
    co_return openBody(body, kFileLabel, binding, expected, "File digest mismatch");
}

}  // namespace tavik::attachments

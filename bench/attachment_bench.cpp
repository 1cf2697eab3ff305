// Sealing and opening a 10 MiB file attachment through our codec, against raw AES-256-GCM (EVP calls) in the
// same run. The codec does more than encrypt: it also hashes the body and writes its base64 upload on the way
// out, and checks length and digest on the way in. So each direction is also measured against raw calls doing
// that same work, which shows what our own code costs on top of the library.
// Prints the ratios after the tables. A benchmark, not a test: it never fails on a figure.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/random.h"

namespace {

using tavik::Bytes;

constexpr std::size_t kAttachmentSize = tavik::attachments::kMaxFileSize;
constexpr std::size_t kTag = 16;

// The codec's coroutines finish without suspending, so no event loop is needed to take their results.
template <typename T>
QCoro::Task<void> store(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

template <typename T>
T finish(QCoro::Task<T>&& task) {
    std::optional<T> out;
    auto driver = store(std::move(task), &out);
    if (!out) throw std::runtime_error("attachment call failed or suspended");
    return std::move(*out);
}

tavik::AttachmentBinding binding() {
    return {.server = "https://chat.example.org",
            .chatId = "0123456789abcdef0123456789abcdef",
            .senderId = "alice",
            .recipientId = "bob"};
}

struct Inputs {
    Bytes plaintext = tavik::crypto::randomBytes(kAttachmentSize);
    Bytes key = tavik::crypto::randomBytes(32);
    Bytes nonce = tavik::crypto::randomBytes(12);
    // Associated data of the same length as the codec's for this binding.
    Bytes aad = tavik::crypto::randomBytes(127);
    tavik::PreparedFile prepared;
    Bytes body;

    Inputs() {
        const tavik::AttachmentBinding b = binding();
        prepared = finish(tavik::attachments::prepareFile(plaintext, "bench.bin", true, b));
        body = tavik::base64::decode(tavik::json::requireString(prepared.upload, "data"));
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool rawSeal(const Inputs& in, unsigned char* out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, tail = 0;
    return ctx &&
           EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, in.key.data(), in.nonce.data()) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, in.aad.data(), static_cast<int>(in.aad.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &len, in.plaintext.data(),
                             static_cast<int>(in.plaintext.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + kAttachmentSize) == 1;
}

bool rawOpen(const Inputs& in, const Bytes& sealed, unsigned char* out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, tail = 0;
    Bytes tag(sealed.end() - kTag, sealed.end());
    return ctx &&
           EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, in.key.data(), in.nonce.data()) == 1 &&
           EVP_DecryptUpdate(ctx.get(), nullptr, &len, in.aad.data(), static_cast<int>(in.aad.size())) == 1 &&
           EVP_DecryptUpdate(ctx.get(), out, &len, sealed.data(), static_cast<int>(sealed.size() - kTag)) ==
               1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
}

const Bytes& rawSealed() {
    static const Bytes sealed = [] {
        Bytes out(kAttachmentSize + kTag);
        if (!rawSeal(inputs(), out.data())) throw std::runtime_error("raw seal failed");
        return out;
    }();
    return sealed;
}

void BM_Seal_Codec(benchmark::State& state) {
    const auto& in = inputs();
    const tavik::AttachmentBinding b = binding();
    for (auto _ : state) {
        state.PauseTiming();
        Bytes bytes = in.plaintext;  // the caller hands its buffer over
        state.ResumeTiming();
        tavik::PreparedFile prepared =
            finish(tavik::attachments::prepareFile(std::move(bytes), "bench.bin", true, b));
        benchmark::DoNotOptimize(prepared.upload.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

void BM_Open_Codec(benchmark::State& state) {
    const auto& in = inputs();
    const tavik::AttachmentBinding b = binding();
    for (auto _ : state) {
        state.PauseTiming();
        Bytes body = in.body;
        tavik::FileDescriptor descriptor = in.prepared.descriptor;
        state.ResumeTiming();
        tavik::SecureBytes plain =
            finish(tavik::attachments::openFileAttachment(std::move(body), descriptor, b));
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

// Raw AES-256-GCM alone: a fresh context per attachment, output into a buffer that already exists.
void BM_Seal_RawGcm(benchmark::State& state) {
    const auto& in = inputs();
    std::vector<unsigned char> out(kAttachmentSize + kTag);
    for (auto _ : state) {
        if (!rawSeal(in, out.data())) {
            state.SkipWithError("raw seal failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

void BM_Open_RawGcm(benchmark::State& state) {
    const auto& in = inputs();
    const Bytes& sealed = rawSealed();
    std::vector<unsigned char> out(kAttachmentSize);
    for (auto _ : state) {
        if (!rawOpen(in, sealed, out.data())) {
            state.SkipWithError("raw open failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

// Raw calls doing the codec's whole outgoing work: seal, SHA-256 of the body, base64 of the body.
void BM_Seal_RawSameWork(benchmark::State& state) {
    const auto& in = inputs();
    std::vector<unsigned char> out(kAttachmentSize + kTag);
    std::vector<unsigned char> text((out.size() + 2) / 3 * 4 + 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state) {
        if (!rawSeal(in, out.data()) ||
            EVP_Digest(out.data(), out.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
            state.SkipWithError("raw seal or digest failed");
            break;
        }
        EVP_EncodeBlock(text.data(), out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

// Raw calls doing the codec's whole incoming work: SHA-256 of the body, then open.
void BM_Open_RawSameWork(benchmark::State& state) {
    const auto& in = inputs();
    const Bytes& sealed = rawSealed();
    std::vector<unsigned char> out(kAttachmentSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state) {
        if (EVP_Digest(sealed.data(), sealed.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1 ||
            !rawOpen(in, sealed, out.data())) {
            state.SkipWithError("raw digest or open failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

#define TAVIK_ATTACHMENT_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)

TAVIK_ATTACHMENT_BENCH(BM_Seal_Codec);
TAVIK_ATTACHMENT_BENCH(BM_Seal_RawGcm);
TAVIK_ATTACHMENT_BENCH(BM_Seal_RawSameWork);
TAVIK_ATTACHMENT_BENCH(BM_Open_Codec);
TAVIK_ATTACHMENT_BENCH(BM_Open_RawGcm);
TAVIK_ATTACHMENT_BENCH(BM_Open_RawSameWork);

// Keeps the median real time of every benchmark while the console shows the usual tables.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* what, const std::string& ours, const std::string& raw) const {
        const auto o = medians_.find(ours);
        const auto r = medians_.find(raw);
        if (o == medians_.end() || r == medians_.end() || r->second <= 0) {
            std::printf("%s: ratio unavailable (a benchmark of the pair did not run)\n", what);
            return;
        }
        const double ratio = o->second / r->second;
        std::printf("%s: codec/raw time = %.3f (codec %.2f ms, raw %.2f ms; %.1f%% of raw throughput)\n",
                    what, ratio, o->second, r->second, 100.0 / ratio);
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatio("Seal 10 MiB vs raw AES-256-GCM", "BM_Seal_Codec", "BM_Seal_RawGcm");
    reporter.printRatio("Seal 10 MiB vs raw seal + SHA-256 + base64", "BM_Seal_Codec", "BM_Seal_RawSameWork");
    reporter.printRatio("Open 10 MiB vs raw AES-256-GCM", "BM_Open_Codec", "BM_Open_RawGcm");
    reporter.printRatio("Open 10 MiB vs raw SHA-256 + open", "BM_Open_Codec", "BM_Open_RawSameWork");
    return 0;
}

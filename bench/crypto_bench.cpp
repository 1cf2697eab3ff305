// Crypto budgets, measured against libcrypto's own calls in the same run:
//   PBKDF2-HMAC-SHA256 at 600,000 iterations: ours (keyed states hashed once, two compressions per
//   iteration) at most 0.55x the time of libcrypto's generic PKCS5_PBKDF2_HMAC;
//   AES-256-GCM seal of a 10 MiB attachment at 80 % or more of raw EVP throughput.
// Prints the ratios after the tables. A benchmark, not a test: it never fails on a figure.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "message_pipeline/crypto/random.h"

namespace {

using tavik::Bytes;

// Times password key derivation and attachment sealing twice each, once through the project's
// functions and once through direct libcrypto calls, and compares the two. Both sides of a pair
// read the same inputs, made at random once per process, so the ratio reflects the implementations
// and not the data. RatioReporter sits between the library and the console and keeps one time per
// benchmark; main() prints the ratios from it once all runs have ended.
constexpr std::uint32_t kIterations = 600000;
// Equal to one SHA-256 output, so PBKDF2 computes a single block. A longer key would repeat all
// the iterations for each further block.
constexpr std::size_t kKeyLength = 32;
// 10,485,760 bytes, which fits the int lengths that the EVP calls take.
constexpr std::size_t kAttachmentSize = 10 * 1024 * 1024;
const std::string kPassword = "correct horse battery staple";

// Made on the first call and then shared, so both derivations work on the same salt.
const Bytes& salt() {
    static const Bytes s = tavik::crypto::randomBytes(16);
    return s;
}

void BM_Pbkdf2_Ours(benchmark::State& state) {
    for (auto _ : state) {
        auto key = tavik::crypto::pbkdf2Sha256(kPassword, salt(), kIterations, kKeyLength);
        // Keeps the compiler from dropping a derivation whose result is not used.
        benchmark::DoNotOptimize(key.data());
    }
}

void BM_Pbkdf2_Raw(benchmark::State& state) {
    unsigned char key[kKeyLength];
    for (auto _ : state) {
        if (PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), salt().data(),
                              static_cast<int>(salt().size()), static_cast<int>(kIterations), EVP_sha256(),
                              static_cast<int>(kKeyLength), key) != 1) {
            // The loop has to be left after this call. The failed run reaches the reporter marked
            // as an error and is kept out of the ratio.
            state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
            break;
        }
        benchmark::DoNotOptimize(key);
    }
}

// The 12-byte nonce is GCM's default length, which is why the raw version sets no IV length. One
// nonce serves every iteration, which GCM rules out for messages that are kept; here each result
// is discarded.
struct GcmInputs {
    Bytes key = tavik::crypto::randomBytes(32);
    Bytes nonce = tavik::crypto::randomBytes(12);
    Bytes aad = tavik::crypto::randomBytes(64);
    Bytes plaintext = tavik::crypto::randomBytes(kAttachmentSize);
};

const GcmInputs& gcm() {
    static const GcmInputs inputs;
    return inputs;
}

void BM_AesGcmSeal_Ours(benchmark::State& state) {
    // Fetched before the loop, so generating 10 MiB of random bytes stays out of the measured
    // time.
    const auto& in = gcm();
    for (auto _ : state) {
        Bytes sealed = tavik::crypto::aesGcmSeal(in.key, in.nonce, in.plaintext, in.aad);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

// What a caller of libcrypto writes by hand: a fresh context per message, output into a buffer it already
// has.
void BM_AesGcmSeal_Raw(benchmark::State& state) {
    const auto& in = gcm();
    // Room for the ciphertext, which is as long as the plaintext in GCM, and the 16-byte tag
    // behind it.
    std::vector<unsigned char> out(kAttachmentSize + 16);
    for (auto _ : state) {
        // Freed at the end of each iteration and also on the break below, so setup and release are
        // part of the measured time.
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        int len = 0, tail = 0;
        // The order is fixed by GCM: key and nonce, then the additional data with a null output,
        // then the plaintext, and the tag only after the final call. The chain stops at the first
        // failure, including a null context. The second update overwrites len, so the final call
        // starts behind the ciphertext.
        const bool ok =
            ctx &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, in.key.data(), in.nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, in.aad.data(), static_cast<int>(in.aad.size())) ==
                1 &&
            EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.plaintext.data(),
                              static_cast<int>(in.plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + kAttachmentSize) == 1;
        if (!ok) {
            state.SkipWithError("raw EVP AES-256-GCM failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts plaintext only, not the additional data or the tag, just as the other seal benchmark
    // does, so their throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}

// With aggregates only, the reporter receives mean, median and the like instead of single
// repetitions; the median is the one it keeps.
BENCHMARK(BM_Pbkdf2_Ours)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Pbkdf2_Raw)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AesGcmSeal_Ours)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AesGcmSeal_Raw)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the median real time of every benchmark while the console shows the usual tables.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A benchmark without repetitions has no aggregates, so its single run is taken instead. The
    // key is the bare function name, without suffixes for repetitions or minimum time, so
    // printRatio() can look it up by the C++ name. Times are in the benchmark's own unit, which
    // must stay milliseconds for the printed text to hold.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* what, const std::string& ours, const std::string& raw,
                    const char* budget) const {
        const auto o = medians_.find(ours);
        const auto r = medians_.find(raw);
        // A filter on the command line or a failed run can leave either side out; the last check
        // also prevents a division by zero.
        if (o == medians_.end() || r == medians_.end() || r->second <= 0) {
            std::printf("%s: ratio unavailable (a benchmark of the pair did not run)\n", what);
            return;
        }
        // Below 1 means ours is faster. For example, 5 ms against 4 ms gives 1.250, which is 80.0%
        // of raw throughput. The budget is only printed, not compared.
        const double ratio = o->second / r->second;
        std::printf(
            "%s: ours/raw time = %.3f (ours %.2f ms, raw %.2f ms; %.1f%% of raw throughput; budget %s)\n",
            what, ratio, o->second, r->second, 100.0 / ratio, budget);
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever is left is a mistake and ends the
    // program before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The names must match the benchmark functions exactly, or the ratio is reported as
    // unavailable.
    reporter.printRatio("PBKDF2-HMAC-SHA256 600000 iterations", "BM_Pbkdf2_Ours", "BM_Pbkdf2_Raw",
                        "ours/raw <= 0.55");
    reporter.printRatio("AES-256-GCM seal 10 MiB", "BM_AesGcmSeal_Ours", "BM_AesGcmSeal_Raw",
                        ">= 80% of raw throughput");
    return 0;
}

// One-time-pad budgets, with pad files made in memory:
//   parsing and sealing a 4,096-row pad file: under 1 s (the seal includes PBKDF2 at 600,000 iterations);
//   importing (parse and seal) a pad file of the largest allowed size, 48,234,496 characters: under 1 s;
//   encoding and decoding one message with a row, through the pipeline.
// Prints each figure against its budget after the tables. A benchmark, not a test: it never fails on a
// figure.

#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/otp/otp_pad_vault.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "support/run_task.h"

namespace {

using namespace tavik;

constexpr std::size_t kMaxFileChars = 48'234'496;
const std::string kPassword = "correct horse battery staple";

std::string padText(std::int64_t rows) {
    const boost::json::object pad{{"format", "tavik-otp-v1"},
                                  {"pad_id", "00112233445566778899aabbccddeeff"},
                                  {"rows", rows},
                                  {"row_bytes", 4132},
                                  {"users", boost::json::array{"alice", "bob"}},
                                  {"server", "https://chat.example"},
                                  {"material", base64::encode(crypto::randomBytes(rows * 2 * 4132))}};
    return json::compact(pad);
}

const std::string& fullPad() {
    static const std::string text = padText(4096);
    return text;
}

// The largest file the reader accepts: 4,096 rows, filled with whitespace up to the limit.
const std::string& largestFile() {
    static const std::string text = [] {
        std::string t = fullPad();
        t.append(kMaxFileChars - t.size(), ' ');
        return t;
    }();
    return text;
}

void BM_ParsePad4096Rows(benchmark::State& state) {
    for (auto _ : state) {
        OtpPad pad = OtpPad::parse(fullPad());
        benchmark::DoNotOptimize(pad.row(1, 4096).data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fullPad().size()));
}

void parseAndSeal(benchmark::State& state, const std::string& text, bool fingerprint) {
    for (auto _ : state) {
        const OtpPad pad = OtpPad::parse(text);
        if (fingerprint) benchmark::DoNotOptimize(pad.fingerprint());
        boost::json::object vault = test::runTask(sealOtp(pad, kPassword, "alice"));
        benchmark::DoNotOptimize(vault.size());
    }
}

void BM_ParseAndSealPad4096Rows(benchmark::State& state) {
    parseAndSeal(state, fullPad(), false);
}
// What an import computes (the pad controller's duplicate check needs the fingerprint); the account file
// write that follows is not part of it.
void BM_ImportLargestPadFile(benchmark::State& state) {
    parseAndSeal(state, largestFile(), true);
}

QCoro::Task<std::int64_t> reserveRow(MessageContext) {
    co_return 4096;
}
QCoro::Task<void> consumeRow(int, std::int64_t, std::string, std::string) {
    co_return;
}

// The pipelines of a one-time-pad chat, as the pad controller builds them.
MessagePipeline sendingPipeline(std::shared_ptr<OtpTransform> transform) {
    MessagePipeline::Options options;
    options.outgoingTransforms = {std::move(transform)};
    options.requiredOutgoingTransforms = {"tavik-otp"};
    return MessagePipeline(std::move(options));
}

MessagePipeline readingPipeline(std::shared_ptr<OtpTransform> transform) {
    MessagePipeline::Options options;
    options.availableTransforms = {std::move(transform)};
    options.requiredIncomingTransforms = {"tavik-otp"};
    return MessagePipeline(std::move(options));
}

void BM_EncodeDecodeOneMessage(benchmark::State& state) {
    const OtpPad pad = OtpPad::parse(padText(4096));
    const auto transform = std::make_shared<OtpTransform>(pad, reserveRow, consumeRow);
    const MessagePipeline sender = sendingPipeline(transform);
    const MessagePipeline reader = readingPipeline(transform);
    const MessageContext context{"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "alice", "bob",
                                 "0123456789abcdef0123456789abcdef"};
    const MessageDraft draft(Bytes(static_cast<std::size_t>(state.range(0)), 'x'),
                             "text/plain; charset=utf-8");
    for (auto _ : state) {
        const MessageEnvelope envelope = test::runTask(sender.prepare(draft, context));
        const MessageDraft back = test::runTask(reader.receive(envelope, context));
        benchmark::DoNotOptimize(back.bytes().data());
    }
}

BENCHMARK(BM_ParsePad4096Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseAndSealPad4096Rows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportLargestPadFile)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeDecodeOneMessage)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Keeps the median real time (in the benchmark's own unit) of every benchmark for the summary.
class BudgetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const auto& name = run.run_name;
            medians_[name.function_name + (name.args.empty() ? "" : "/" + name.args)] =
                run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print(const char* what, const std::string& name, const char* unit, const char* budget) const {
        const auto it = medians_.find(name);
        if (it == medians_.end()) {
            std::printf("%s: not measured\n", what);
            return;
        }
        std::printf("%s: %.2f %s (budget %s)\n", what, it->second, unit, budget);
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the seal awaits its key derivation on a worker
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print("Parse a 4,096-row pad file", "BM_ParsePad4096Rows", "ms", "part of the next line");
    reporter.print("Parse and seal a 4,096-row pad file", "BM_ParseAndSealPad4096Rows", "ms", "< 1000 ms");
    reporter.print("Import a pad file of 48,234,496 characters", "BM_ImportLargestPadFile", "ms",
                   "< 1000 ms");
    reporter.print("Encode and decode an empty message", "BM_EncodeDecodeOneMessage/0", "us", "none set");
    reporter.print("Encode and decode a 4,096-byte message", "BM_EncodeDecodeOneMessage/4096", "us",
                   "none set");
    return 0;
}

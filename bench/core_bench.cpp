/*
 * Times three pieces of the shell's core on fixed input: engine output going from the reader
 * through the line queue to the stop-event test, navigation decisions, and export requests. Each
 * function builds its input before the timed loop, so that setup is not measured, and passes its
 * results to DoNotOptimize so that the compiler cannot drop the work.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine_handshake.h"
#include "export_download.h"
#include "navigation_policy.h"
#include "output_reader.h"

namespace {

using namespace tessarine;

// Serves a fixed block of engine output in reads of up to the reader's buffer size.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    ReadResult read(std::span<char> buffer) override {
        if (offset_ == bytes_.size()) {
            return {Status::end, 0};
        }
        std::size_t n = std::min(buffer.size(), bytes_.size() - offset_);
        std::memcpy(buffer.data(), bytes_.data() + offset_, n);
        offset_ += n;
        return {Status::data, n};
    }

private:
    // Held by reference, so the string must outlive the source. BM_OutputLines keeps it outside
    // the loop and makes a fresh source, with offset 0, for each iteration.
    const std::string& bytes_;
    std::size_t offset_ = 0;
};

// Reading, splitting, checking and queueing the engine's output, and the monitor's stop-event test.
void BM_OutputLines(benchmark::State& state) {
    std::string output;
    const std::string line = R"({"event":"progress","item":"Emberglass Lens","done":42,"of":100})";
    for (int i = 0; i < state.range(0); ++i) {
        output += line;
        output += "\r\n";
    }
    for (auto _ : state) {
        auto [sender, receiver] = make_line_queue();
        MemorySource source(output);
        // Reader and receiver share this thread: the reader has returned before the first receive,
        // so the lines wait in the queue in between.
        run_output_reader(source, std::move(sender));
        std::size_t stops = 0;
        for (auto next = receiver.receive(); next.status == LineReceiver::Status::line; next = receiver.receive()) {
            stops += is_stop_event(next.line) ? 1U : 0U;
        }
        benchmark::DoNotOptimize(stops);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // One line is 64 characters plus CR LF, 66 bytes, so the run with 1000 lines counts 66,000
    // bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(BM_OutputLines)->Arg(1000)->Arg(100000);

void BM_NavigationDecision(benchmark::State& state) {
    const AllowList allow_list(ReferenceHosts{"gamedb.example", "auctions.example", "market.example"});
    const std::string origin = "http://127.0.0.1:41817";
    const std::string urls[] = {
        "http://127.0.0.1:41817/crafts?sort=profit",
        "https://gamedb.example/forever/item/emberglass-lens",
        "https://market.example/forever/item",
        "https://elsewhere.example/",
    };
    for (auto _ : state) {
        for (const std::string& url : urls) {
            benchmark::DoNotOptimize(decide_navigation(origin, allow_list, url));
        }
    }
    // Must equal the number of entries in urls, since each iteration decides every one of them
    // once.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_NavigationDecision);

void BM_ExportWord(benchmark::State& state) {
    const std::string origin = "http://127.0.0.1:41817";
    // %70 is the escape for p, so kind reads shopping once decoded.
    const std::string url = "http://127.0.0.1:41817/api/export.csv?kind=shop%70ing&from=2026-01-01";
    for (auto _ : state) {
        benchmark::DoNotOptimize(export_word_for(origin, url));
    }
}
BENCHMARK(BM_ExportWord);

}  // namespace

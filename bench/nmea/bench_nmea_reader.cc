// Throughput of the NMEA reader, fed as the module's reader thread feeds it:
// 512-byte chunks.
//
//   bench_nmea_reader [benchmark flags]       Google Benchmark runs
//   bench_nmea_reader --single-pass=track|capture
//       feeds the input once and prints its size, for instruction counts:
//       valgrind --tool=callgrind --toggle-collect='nmea_reader_feed*'
//           bench_nmea_reader --single-pass=track
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "nmea_reader.h"
#include "nmea_track.h"

namespace {

constexpr size_t kChunk = 512;
constexpr size_t kLogBytes = 10 * 1000 * 1000;

// At least 10 MB of the generated receiver's 1 Hz output (about 6 hours).
const std::string& track_log() {
    static const std::string log = [] {
        int seconds = static_cast<int>(kLogBytes / 470) + 1;
        std::string text = nmea_track_generate(seconds);
        while (text.size() < kLogBytes) text += nmea_track_generate(600);
        return text;
    }();
    return log;
}

// A real receiver's capture, repeated to about 1 MB.
const std::string& capture_log() {
    static const std::string log = [] {
        std::ifstream in(NMEA_BENCH_CAPTURE, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        std::string one = out.str(), text;
        if (one.empty()) {
            fprintf(stderr, "bench_nmea_reader: cannot read %s\n", NMEA_BENCH_CAPTURE);
            exit(1);
        }
        while (text.size() < 1000 * 1000) text += one;
        return text;
    }();
    return log;
}

size_t count_lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

void feed_all(NmeaReaderState* reader, const std::string& text) {
    for (size_t pos = 0; pos < text.size(); pos += kChunk) {
        nmea_reader_feed(reader, text.data() + pos, std::min(kChunk, text.size() - pos));
        // Delivery clears the marks once in a while, as the module's timer does.
        reader->location.flags = 0;
        reader->satellites_changed = 0;
    }
}

void run_feed(benchmark::State& state, const std::string& text) {
    NmeaReaderState reader;
    nmea_reader_reset(&reader);
    for (auto _ : state) {
        feed_all(&reader, text);
        benchmark::DoNotOptimize(reader.location);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    double sentences = static_cast<double>(count_lines(text));
    state.counters["sentences"] = sentences;
    // Printed with an SI prefix: "62n" is 62 ns per sentence.
    state.counters["time_per_sentence"] = benchmark::Counter(
        sentences, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_feed_track_log(benchmark::State& state) {
    run_feed(state, track_log());
}
BENCHMARK(BM_feed_track_log)->Unit(benchmark::kMillisecond);

void BM_feed_capture(benchmark::State& state) {
    run_feed(state, capture_log());
}
BENCHMARK(BM_feed_capture)->Unit(benchmark::kMillisecond);

// The conversion alone, against the strtod it stands in for.
const char* const kFields[] = {"4721.79753", "00832.72778", "22.72", "409.0", "097.8",
                               "2.5",        "63",          "112",   "1.4",   "47.3"};
void BM_str2float(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* f : kFields) benchmark::DoNotOptimize(str2float(f, f + strlen(f)));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10));
}
BENCHMARK(BM_str2float);

void BM_strtod(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* f : kFields) benchmark::DoNotOptimize(strtod(f, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10));
}
BENCHMARK(BM_strtod);

int single_pass(const char* which) {
    const std::string* text = nullptr;
    if (strcmp(which, "track") == 0) text = &track_log();
    if (strcmp(which, "capture") == 0) text = &capture_log();
    if (!text) {
        fprintf(stderr, "bench_nmea_reader: --single-pass takes track or capture\n");
        return 2;
    }
    NmeaReaderState reader;
    nmea_reader_reset(&reader);
    feed_all(&reader, *text);
    printf("fed %zu bytes, %zu sentences\n", text->size(), count_lines(*text));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char kSinglePass[] = "--single-pass=";
    if (argc == 2 && strncmp(argv[1], kSinglePass, strlen(kSinglePass)) == 0)
        return single_pass(argv[1] + strlen(kSinglePass));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

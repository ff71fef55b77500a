// CBase64::Encode of 5 MiB and FormatText of a 5,000,000-character text.
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "mail/base64.h"
#include "mail/textformat.h"

namespace {

// The fixed seed gives the same bytes on every run, so timings of different runs compare like with
// like.
std::string RandomBytes(size_t n) {
    std::mt19937 random(7);
    std::string bytes(n, '\0');
    for (char& b : bytes) {
        // Keeps the low eight bits of each 32-bit draw, one draw per byte.
        b = static_cast<char>(random());
    }
    return bytes;
}

void Base64Encode5MiB(benchmark::State& state) {
    const std::string input = RandomBytes(5 << 20);
    CBase64 encoder;
    for (auto _ : state) {
        // The input is made before the loop and so is not timed; freeing the returned text is, as
        // it dies within each iteration.
        CString text = encoder.Encode(reinterpret_cast<const unsigned char*>(input.data()),
                                      static_cast<int>(input.size()));
        benchmark::DoNotOptimize(text.GetString());
    }
    // The rate counts input bytes, not the longer Base64 text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(Base64Encode5MiB)->Unit(benchmark::kMillisecond);

// The input is a fifth of Base64Encode5MiB's, so compare the two by bytes per second, not by time
// per iteration.
void Base64ByBitsReference1MiB(benchmark::State& state) {
    const std::string input = RandomBytes(1 << 20);
    CBase64 encoder;
    for (auto _ : state) {
        CString text = encoder.EncodeByBits(reinterpret_cast<const unsigned char*>(input.data()),
                                            static_cast<int>(input.size()));
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(Base64ByBitsReference1MiB)->Unit(benchmark::kMillisecond);

void FormatText5M(benchmark::State& state) {
    const std::string body(5000000, 'x');
    for (auto _ : state) {
        // Each result has 5,000,002 characters: the body plus CR LF, which the byte rate below
        // leaves out.
        CString text = FormatText("%s\r\n", body.c_str());
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(FormatText5M)->Unit(benchmark::kMillisecond);

}  // namespace

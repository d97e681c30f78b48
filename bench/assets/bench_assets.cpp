// The cost of answering the page's requests from the embedded table: lookup and decode of each
// file, the serving path's reading of a request, and the whole answer; beside them the reference a
// simpler design would use, reading the same uncompressed file from disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asset_request.hpp"
#include "asset_table.hpp"
#include "trellis/assets.hpp"

namespace {

// Origin handed to the resolver and the server; every URL registered below starts with it.
constexpr std::string_view kOrigin = "trellis://localhost";

// Function-local static: the table box is built on its first call and then shared by every
// benchmark in the process.
const quillet::AssetTableBox& box() {
  static const quillet::AssetTableBox instance(quillet::embedded_asset_table());
  return instance;
}

// Times find_asset on the raw table alone, with no decoding, so the gap to lookup_and_decode is
// the decode cost.
void lookup_only(benchmark::State& state, std::string key) {
  for (auto _ : state) {
    auto stored = quillet::find_asset(box().table(), key);
    benchmark::DoNotOptimize(stored);
  }
}

// Each iteration asks the box for a fresh copy of the file; an empty result ends this benchmark
// with an error.
void lookup_and_decode(benchmark::State& state, std::string key) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = box().get(key);
    if (!file) {
      state.SkipWithError("not in the table");
      return;
    }
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  // Uses the size of the last file got, e.g. 1000 iterations of a 4096-byte file report 4,096,000
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Times only the reading of the URL into a request: query, fragment and escapes included, with no
// lookup.
void resolve_path(benchmark::State& state, std::string url) {
  for (auto _ : state) {
    auto request = trellis::assets::resolve_request(url, kOrigin);
    benchmark::DoNotOptimize(request);
  }
}

// Resolved, looked up, decoded and typed: the web view's whole request for one file.
void serve(benchmark::State& state, std::string url) {
  for (auto _ : state) {
    auto response = trellis::serve_asset(box(), url, kOrigin);
    // Any answer other than 200 ends the run, so fallback_to_page only reports a time while the
    // missing path is answered with a file.
    if (response.status != 200) {
      state.SkipWithError("not answered with a file");
      return;
    }
    benchmark::DoNotOptimize(response);
  }
}

void read_from_disk(benchmark::State& state, std::string name) {
  // The path is joined once, outside the timed loop, so only open, stat, read and close are
  // measured.
  const std::string path = std::string(QUILLET_PAGE_DIR) + "/" + name;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the page file");
      return;
    }
    struct stat st {};
    ::fstat(fd, &st);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A zero or failed read stops the loop, leaving got below the buffer's size.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes);
  }
}

// Each case runs nine times and only the aggregates across those runs are reported.
constexpr int kRepetitions = 9;

#define QUILLET_BENCH(fn, name, arg) \
  BENCHMARK_CAPTURE(fn, name, arg)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)

QUILLET_BENCH(lookup_only, index_html, "/index.html");
QUILLET_BENCH(lookup_only, chrome_css, "/chrome.css");
QUILLET_BENCH(lookup_only, window_chrome_js, "/window-chrome.js");
QUILLET_BENCH(lookup_only, miss, "/assets/logo.png");

QUILLET_BENCH(lookup_and_decode, index_html, "/index.html");
QUILLET_BENCH(lookup_and_decode, chrome_css, "/chrome.css");
QUILLET_BENCH(lookup_and_decode, window_chrome_js, "/window-chrome.js");

QUILLET_BENCH(resolve_path, index_html, "trellis://localhost/index.html");
QUILLET_BENCH(resolve_path, root, "trellis://localhost/");
QUILLET_BENCH(resolve_path, query, "trellis://localhost/chrome.css?v=1#top");
QUILLET_BENCH(resolve_path, escaped, "trellis://localhost/chrome%2Ecss");

QUILLET_BENCH(serve, index_html, "trellis://localhost/index.html");
QUILLET_BENCH(serve, chrome_css, "trellis://localhost/chrome.css");
QUILLET_BENCH(serve, window_chrome_js, "trellis://localhost/window-chrome.js");
QUILLET_BENCH(serve, fallback_to_page, "trellis://localhost/assets/logo.png");

QUILLET_BENCH(read_from_disk, index_html, "index.html");
QUILLET_BENCH(read_from_disk, chrome_css, "chrome.css");
QUILLET_BENCH(read_from_disk, window_chrome_js, "window-chrome.js");

}  // namespace

BENCHMARK_MAIN();

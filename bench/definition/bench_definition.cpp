// Costs of the definition at start-up and of one admission, beside a std::regex reference that
// compiles the same 664 origin patterns the way regex-based URL Pattern engines do.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <array>
#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "definition/application.hpp"
#include "definition/tables.hpp"
#include "quillet/service_origin.hpp"

namespace {

const std::string kService(quillet::kServiceOrigin);

// Keeps a result alive for the optimiser by letting its address escape. (DoNotOptimize on the
// object itself miscompiles non-trivially-copyable values with this library version and GCC.)
template <class T>
void keep(const T& value) {
  benchmark::DoNotOptimize(&value);
  benchmark::ClobberMemory();
}

// Runs `make` in the timed region; the made value is destroyed outside it.
template <class Make>
void time_building(benchmark::State& state, Make make) {
  for (auto _ : state) {
    std::optional<decltype(make())> made(make());
    keep(*made);
    state.PauseTiming();
    made.reset();
    state.ResumeTiming();
  }
}

void BM_BuildApplicationContext(benchmark::State& state) {
  time_building(state, [] { return quillet::build_application_context({}); });
}
BENCHMARK(BM_BuildApplicationContext)->Unit(benchmark::kMicrosecond);

// The same build into memory that the kernel must first hand over, as the program's one build on
// its new thread gets: every free page of the heap is given back before each build.
void BM_BuildApplicationContextOnFreshMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<trellis::ApplicationContext> made(quillet::build_application_context({}));
    keep(*made);
    state.PauseTiming();
    made.reset();
    malloc_trim(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildApplicationContextOnFreshMemory)->Unit(benchmark::kMicrosecond);

// The builder's pieces, to see where its time goes.
void BM_PieceConfiguration(benchmark::State& state) {
  time_building(state, [] { return quillet::definition::configuration(); });
}
BENCHMARK(BM_PieceConfiguration)->Unit(benchmark::kMicrosecond);

void BM_PieceManifests(benchmark::State& state) {
  time_building(state, [] { return quillet::definition::manifests(); });
}
BENCHMARK(BM_PieceManifests)->Unit(benchmark::kMicrosecond);

void BM_PieceGrantTable(benchmark::State& state) {
  time_building(state, [] { return quillet::definition::grant_table(); });
}
BENCHMARK(BM_PieceGrantTable)->Unit(benchmark::kMicrosecond);

void BM_PieceAccessPolicy(benchmark::State& state) {
  const trellis::OrderedMap<trellis::PermissionManifest> manifests =
      quillet::definition::manifests();
  const trellis::GrantTable grants = quillet::definition::grant_table();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<trellis::AccessPolicyParts> parts(trellis::AccessPolicyParts{
        .has_app_manifest = true, .manifests = manifests, .allowed_commands = grants});
    state.ResumeTiming();
    std::optional<trellis::AccessPolicy> policy(std::in_place, std::move(*parts));
    keep(*policy);
    state.PauseTiming();
    policy.reset();
    parts.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PieceAccessPolicy)->Unit(benchmark::kMicrosecond);

void BM_LabelPatternCompile(benchmark::State& state) {
  for (auto _ : state) keep(trellis::Glob::compile("main"));
}
BENCHMARK(BM_LabelPatternCompile);

const trellis::ApplicationContext& shared_context() {
  static const trellis::ApplicationContext context = quillet::build_application_context({});
  return context;
}

// The decision as the bridge asks for it, grants referred to in place.
void BM_AdmitMaximisedFromService(benchmark::State& state) {
  const trellis::AccessPolicy& policy = shared_context().access_policy;
  const trellis::CallerOrigin caller =
      trellis::CallerOrigin::Remote(kService + "/chat?app=desktop");
  for (auto _ : state) {
    auto admitted = policy.admit("plugin:window|is_maximized", "main", "main", caller);
    keep(admitted);
  }
}
BENCHMARK(BM_AdmitMaximisedFromService);

// The same decision with the fitting grants copied out.
void BM_ResolveAccessMaximisedFromService(benchmark::State& state) {
  const trellis::AccessPolicy& policy = shared_context().access_policy;
  const trellis::CallerOrigin caller =
      trellis::CallerOrigin::Remote(kService + "/chat?app=desktop");
  for (auto _ : state) {
    auto admitted = policy.resolve_access("plugin:window|is_maximized", "main", "main", caller);
    keep(admitted);
  }
}
BENCHMARK(BM_ResolveAccessMaximisedFromService);

// Classifying the caller (parsing the page's URL) and then admitting.
void BM_ClassifyAndAdmitMaximisedFromService(benchmark::State& state) {
  const trellis::AccessPolicy& policy = shared_context().access_policy;
  const std::string page = kService + "/chat?app=desktop";
  for (auto _ : state) {
    const trellis::CallerOrigin caller = trellis::CallerOrigin::Remote(page);
    auto admitted = policy.admit("plugin:window|is_maximized", "main", "main", caller);
    keep(admitted);
  }
}
BENCHMARK(BM_ClassifyAndAdmitMaximisedFromService);

void BM_OriginPatternCompile(benchmark::State& state) {
  const std::string text = kService + "/*";
  for (auto _ : state) {
    auto pattern = trellis::OriginPattern::compile(text);
    keep(pattern);
  }
}
BENCHMARK(BM_OriginPatternCompile);

void BM_OriginPatternTest(benchmark::State& state) {
  const trellis::OriginPattern pattern = trellis::OriginPattern::compile(kService + "/*").unwrap();
  const trellis::Url url = trellis::Url::parse(kService + "/chat/42?app=desktop#m").unwrap();
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_OriginPatternTest);

// --- The std::regex reference ------------------------------------------------------------------

// One component pattern of the URL Pattern syntax as an ECMAScript regex: fixed text escaped, '*'
// a greedy capture of anything, ":name" a lazy segment capture, "(...)" taken as written,
// "{...}" a non-capturing group with its modifier.
std::string component_regex(const std::string& pattern, bool pathname) {
  std::string out = "^";
  const std::string segment = pathname ? "([^/]+?)" : "(.+?)";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      out += "(.*)";
    } else if (c == ':' && i + 1 < pattern.size() &&
               (std::isalpha(static_cast<unsigned char>(pattern[i + 1])) ||
                pattern[i + 1] == '_')) {
      while (i + 1 < pattern.size() &&
             (std::isalnum(static_cast<unsigned char>(pattern[i + 1])) || pattern[i + 1] == '_')) {
        ++i;
      }
      out += segment;
    } else if (c == '{') {
      out += "(?:";
    } else if (c == '}') {
      out += ")";
    } else if (c == '(' || c == ')' || c == '?' || c == '+') {
      out += c;
    } else if (c == '\\' && i + 1 < pattern.size()) {
      out += '\\';
      out += pattern[++i];
    } else if (std::string_view(".^$|[]").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  out += "$";
  return out;
}

struct RegexPattern {
  std::array<std::regex, 8> components;
};

RegexPattern compile_to_regex(const std::string& text) {
  trellis::UrlPatternInit init = trellis::UrlPattern::parse_constructor_string(text);
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  const std::array<std::optional<std::string>*, 8> parts = {
      &init.protocol, &init.username, &init.password, &init.hostname,
      &init.port,     &init.pathname, &init.search,   &init.hash};
  RegexPattern compiled;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string source = parts[i]->has_value() ? **parts[i] : std::string("*");
    compiled.components[i] = std::regex(component_regex(source, i == 5), std::regex::ECMAScript);
  }
  return compiled;
}

bool regex_test(const RegexPattern& pattern, const trellis::Url& url) {
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  const std::array<std::string, 8> values = {
      url.scheme(), url.username(), url.password(),           std::string(url.hostname()),
      port,         url.pathname(), url.query().value_or(""), url.fragment().value_or("")};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::regex_match(values[i], pattern.components[i])) return false;
  }
  return true;
}

std::vector<std::string> remote_pattern_texts() {
  std::vector<std::string> texts;
  for (const auto& [key, grants] : shared_context().access_policy.allowed_commands()) {
    for (const auto& grant : grants) {
      if (const auto* remote = std::get_if<trellis::OriginPattern>(&grant.origin)) {
        texts.emplace_back(remote->pattern_text());
      }
    }
  }
  return texts;
}

void BM_RegexReferenceCompile664AndTest(benchmark::State& state) {
  const std::vector<std::string> texts = remote_pattern_texts();
  const trellis::Url url = trellis::Url::parse(kService + "/chat/42?app=desktop#m").unwrap();
  for (auto _ : state) {
    std::vector<RegexPattern> compiled;
    compiled.reserve(texts.size());
    for (const std::string& text : texts) compiled.push_back(compile_to_regex(text));
    benchmark::DoNotOptimize(regex_test(compiled.back(), url));
  }
  state.counters["patterns"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_RegexReferenceCompile664AndTest)->Unit(benchmark::kMicrosecond);

// Our engine doing the same work as the reference: the 664 origin patterns and one test.
void BM_OriginPatternCompile664AndTest(benchmark::State& state) {
  const std::vector<std::string> texts = remote_pattern_texts();
  const trellis::Url url = trellis::Url::parse(kService + "/chat/42?app=desktop#m").unwrap();
  for (auto _ : state) {
    std::vector<trellis::OriginPattern> compiled;
    compiled.reserve(texts.size());
    for (const std::string& text : texts)
      compiled.push_back(trellis::OriginPattern::compile(text).unwrap());
    benchmark::DoNotOptimize(compiled.back().test(url));
  }
}
BENCHMARK(BM_OriginPatternCompile664AndTest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Each timed build follows the release of the context before it. With glibc's default
  // threshold, releasing a whole context can hand the top of the heap back to the kernel, and the
  // next build then faults those pages in again: a cost of the loop rather than of the builder,
  // and one that comes and goes with the heap's layout. The fresh-memory case above measures the
  // faults on purpose.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

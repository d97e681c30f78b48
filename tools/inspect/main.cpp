// quillet-inspect: prints what the compiled-in definition holds and how it judges a call, so tests
// and people can look at it from outside the program.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "context_json.hpp"
#include "definition/application.hpp"
#include "trellis/opener_scope.hpp"
#include "trellis/url_pattern.hpp"

namespace quillet::inspect {
namespace {

// The assets and serve lines appear only in builds that define QUILLET_INSPECT_ASSETS, the same
// condition under which main can dispatch to those commands.
constexpr const char* kUsage =
    "usage: quillet-inspect context\n"
    "       quillet-inspect admit KEY WINDOW WEBVIEW ORIGIN   (ORIGIN: local or the caller's URL)\n"
    "       quillet-inspect open-url URL [PROGRAM]\n"
    "       quillet-inspect url-pattern PATTERN URL\n"
#ifdef QUILLET_INSPECT_ASSETS
    "       quillet-inspect assets ...\n"
    "       quillet-inspect serve ...\n"
#endif
    ;

// Exit code 2 marks only a malformed command line. Every command returns 0 once its arguments fit,
// even when a call is refused or a pattern fails to compile.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

// The count includes the command's own name, because main passes argv + 1, so a bare "context"
// arrives as argc 1.
int context(int argc, char**) {
  if (argc != 1) return usage();
  // Every command builds the context afresh with an empty AssetTable. No state is kept between
  // runs.
  trellis::ApplicationContext built = build_application_context(AssetTable{});
  std::cout << to_json(built).dump(2) << '\n';
  return 0;
}

int admit(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string_view origin = argv[4];
  // Only the exact text "local" selects the local origin. Any other text, an empty string
  // included, is passed on as the remote caller's URL.
  const trellis::CallerOrigin caller =
      origin == "local" ? trellis::CallerOrigin::Local() : trellis::CallerOrigin::Remote(argv[4]);
  trellis::ApplicationContext built = build_application_context(AssetTable{});
  auto admitted = built.access_policy.admit(argv[1], argv[2], argv[3], caller);
  // The policy's reason for a refusal is printed in place of "admitted", so tests compare the
  // output text rather than the exit code.
  std::cout << (admitted ? std::string("admitted") : admitted.error()) << '\n';
  return 0;
}

int open_url(int argc, char** argv) {
  if (argc != 2 && argc != 3) return usage();
  std::optional<std::string_view> with;
  // The optional PROGRAM argument is forwarded as the program to open the URL with. It stays empty
  // when only URL is given.
  if (argc == 3) with = argv[2];
  trellis::ApplicationContext built = build_application_context(AssetTable{});
  auto admitted =
      trellis::admit_open_url(built.access_policy.global_scope("opener"), {}, argv[1], with);
  // An admitted URL is shown as the system would receive it.
  std::cout << (admitted ? "admitted: " + admitted.value() : admitted.error()) << '\n';
  return 0;
}

int url_pattern(int argc, char** argv) {
  if (argc != 3) return usage();
  try {
    const trellis::UrlPattern pattern = trellis::UrlPattern::compile(argv[1]);
    // A pattern that fails to compile prints "error: ..." on standard output instead, so match, no
    // match and error all come out on one line.
    std::cout << (pattern.test(std::string_view(argv[2])) ? "match" : "no match") << '\n';
  } catch (const trellis::PatternError& e) {
    std::cout << "error: " << e.what() << '\n';
  }
  return 0;
}

}  // namespace quillet::inspect

int main(int argc, char** argv) {
  namespace in = quillet::inspect;
  if (argc < 2) return in::usage();
  const std::string_view command = argv[1];
  // The tests compare against different strings, so at most one assignment takes effect. An
  // unknown command leaves run null and falls to usage.
  int (*run)(int, char**) = nullptr;
  if (command == "context") run = in::context;
  if (command == "admit") run = in::admit;
  if (command == "open-url") run = in::open_url;
  if (command == "url-pattern") run = in::url_pattern;
#ifdef QUILLET_INSPECT_ASSETS
  if (command == "assets") run = in::assets;
  if (command == "serve") run = in::serve;
#endif
  if (run == nullptr) return in::usage();
  // For example, "quillet-inspect admit K W V local" hands admit argc 5, with K at argv[1].
  const int code = run(argc - 1, argv + 1);
  std::cout.flush();
  return code;
}

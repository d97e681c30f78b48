// The path plugin: POSIX path arithmetic, and the base directories of the XDG layout.

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"
#include "trellis/native_path.hpp"
#include "trellis/process.hpp"

namespace trellis::detail {

namespace {

// Collapses a POSIX path lexically, without consulting the file system: empty and "." segments are
// dropped, and ".." removes the segment before it. For example "a/./b/../../../c" becomes "../c".
// An empty input or a result with no segments gives ".", and an absolute input keeps its leading
// slash.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound is <= so that the segment after the last slash is also visited; when the path ends
  // in a slash, that last segment is empty and gets dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." cancels the previous segment only when that segment is a real name. A ".." is kept
      // when there is nothing left to cancel and the path is relative, so "../../x" stays as it
      // is. In an absolute path it is dropped, so "/../x" gives "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    // Moves past the slash. At the end of the string this makes start equal to size + 1, which
    // ends the loop.
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Example: "/" and "/.." both leave no segments, and the output is "/". A relative path that
  // collapses completely, such as "a/..", leaves an empty string, which becomes ".".
  return out.empty() ? "." : out;
}

// Keeps at least one character, so "///" becomes "/" and not the empty string, while "a//" becomes
// "a".
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Returns the last segment after trailing slashes are removed: "/a/b/" gives "b", and a path with
// no slash is returned whole. The root and the empty path both give "".
std::string basename_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Returns everything before the last segment: "/a/b/" gives "/a", "a//b" gives "a", "/a" gives
// "/", and a path with no slash, including the empty path, gives ".".
std::string dirname_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // The second strip removes the run of slashes that separated the last segment, so "a//b" gives
  // "a" and not "a/".
  return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

// Reads args[name] as a list of strings. It fails if args is not an object, if the key is missing,
// if the value is not an array, or if any element is not a string. An empty array gives an empty
// list.
Result<std::vector<std::string>> string_list(const Json& args, std::string_view name) {
  auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end())
    return err("missing required key " + std::string(name));
  if (!it->is_array())
    return err("invalid type for key " + std::string(name) + ": expected a list");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string())
      return err("invalid type for key " + std::string(name) + ": expected strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // As in the XDG base directory rules, a value that is unset or relative counts as not set, so
  // the caller falls back to its default.
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// Maps a base-directory name to a path. Each XDG variable is used when it is absolute; otherwise
// the fallback under HOME applies. The App* names then add the application identifier as one more
// segment. For example, with XDG_CONFIG_HOME unset, "AppConfig" gives HOME + "/.config/" +
// identifier.
Result<std::string> base_directory(std::string_view name, const ApplicationContext& context) {
  const auto home = absolute_env("HOME");
  auto under_home = [&](const char* variable, const char* fallback) -> Result<std::string> {
    if (auto set = absolute_env(variable)) return *set;
    if (!home) return err("the home directory is not known");
    return *home + "/" + fallback;
  };
  // Passes a failure from under_home through unchanged, so a missing home directory is reported
  // before a missing identifier.
  auto app_dir = [&](Result<std::string> base) -> Result<std::string> {
    if (!base) return base;
    if (context.configuration.identifier.empty()) return err("the application has no identifier");
    return std::move(base).value() + "/" + context.configuration.identifier;
  };
  if (name == "Home") {
    if (!home) return err("the home directory is not known");
    return *home;
  }
  if (name == "Config") return under_home("XDG_CONFIG_HOME", ".config");
  // "Data" and "LocalData" resolve to the same folder. "AppData" and "AppLocalData" below do the
  // same.
  if (name == "Data" || name == "LocalData") return under_home("XDG_DATA_HOME", ".local/share");
  if (name == "Cache") return under_home("XDG_CACHE_HOME", ".cache");
  // Temp never fails: an unset or relative TMPDIR falls back to "/tmp".
  if (name == "Temp") return absolute_env("TMPDIR").value_or("/tmp");
  if (name == "Runtime") {
    if (auto set = absolute_env("XDG_RUNTIME_DIR")) return *set;
    return err("the runtime directory is not known");
  }
  if (name == "AppConfig") return app_dir(under_home("XDG_CONFIG_HOME", ".config"));
  if (name == "AppData" || name == "AppLocalData") {
    return app_dir(under_home("XDG_DATA_HOME", ".local/share"));
  }
  if (name == "AppCache") return app_dir(under_home("XDG_CACHE_HOME", ".cache"));
  // The log folder is the application's data folder plus "/logs", so it fails in the same cases
  // AppData does.
  if (name == "AppLog") {
    auto data = app_dir(under_home("XDG_DATA_HOME", ".local/share"));
    if (!data) return data;
    return std::move(data).value() + "/logs";
  }
  // The resource folder is the folder that holds the running executable.
  if (name == "Resource") {
    const auto executable = process::executable_path();
    if (!executable) return err("the executable's folder is not known");
    return native_path::to_utf8(executable->parent_path());
  }
  return err("unknown base directory " + std::string(name));
}

// Resolves a base-directory name, optionally joined with a relative "path". Without "path", or
// with an empty one, the base is returned as it is. Otherwise the joined result is normalized, and
// it must be the base itself or lie beneath it.
Result<Json> resolve_directory(const Invoke& invoke) {
  auto directory = string_arg(invoke.message.payload, "directory");
  if (!directory) return Err{directory.error()};
  auto path = optional_string_arg(invoke.message.payload, "path");
  if (!path) return Err{path.error()};
  auto base = base_directory(directory.value(), Runtime::of(invoke.message.webview).context());
  if (!base) return Err{base.error()};
  if (!path.value() || path.value()->empty()) return Json(base.value());
  const std::string& relative = *path.value();
  // An absolute path would replace the base instead of extending it, so it is refused before the
  // join.
  if (relative.front() == '/') return err("path must be relative to the base directory");
  // Example: a base of B and a path of "x/../../y" normalize to the parent of B plus "/y". That
  // result fails the prefix test below. The prefix includes the trailing slash, so a sibling such
  // as B + "x" does not count as inside B.
  const std::string joined = normalize(base.value() + "/" + relative);
  // The result must stay inside the base directory.
  if (joined != base.value() &&
      joined.compare(0, base.value().size() + 1, base.value() + "/") != 0) {
    return err("path must not leave the base directory");
  }
  return Json(joined);
}

// Handles every command of the plugin. "join" and "resolve" read a "paths" list,
// "resolve_directory" reads its own arguments, and the rest read one "path" string. Each command
// produces either a JSON value or an error message.
Result<Json> run(const Invoke& invoke) {
  const std::string& command = invoke.message.command;
  const Json& args = invoke.message.payload;
  if (command == "resolve_directory") return resolve_directory(invoke);
  if (command == "join" || command == "resolve") {
    auto paths = string_list(args, "paths");
    if (!paths) return Err{paths.error()};
    std::string joined;
    // "join" concatenates the non-empty parts with "/" and then normalizes them. Absolute parts
    // are not treated specially, so ["a", "/b"] gives "a/b". With no non-empty parts the result is
    // ".".
    if (command == "join") {
      for (const auto& part : paths.value()) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
      }
    } else {
      // "resolve" walks from the last part backwards and prepends each part, stopping at the first
      // absolute one. For example ["/a", "b", "/c", "d"] gives "/c/d".
      for (auto it = paths.value().rbegin(); it != paths.value().rend(); ++it) {
        if (it->empty()) continue;
        joined = joined.empty() ? *it : *it + "/" + joined;
        if (it->front() == '/') break;
      }
      // If no part was absolute, the current directory is put in front. For example ["x", "../y"]
      // gives the current directory plus "/y".
      if (joined.empty() || joined.front() != '/') {
        std::error_code error;
        const auto cwd = std::filesystem::current_path(error);
        if (error) return err("the current directory is not known");
        const std::string current = native_path::to_utf8(cwd);
        joined = joined.empty() ? current : current + "/" + joined;
      }
    }
    return Json(normalize(joined));
  }
  auto path = string_arg(args, "path");
  if (!path) return Err{path.error()};
  const std::string& p = path.value();
  if (command == "normalize") return Json(normalize(p));
  // A path counts as absolute only when it starts with "/", and the empty path is relative.
  if (command == "is_absolute") return Json(!p.empty() && p.front() == '/');
  if (command == "dirname") return Json(dirname_of(p));
  if (command == "basename") {
    std::string base = basename_of(p);
    auto ext = optional_string_arg(args, "ext");
    if (!ext) return Err{ext.error()};
    // The suffix is removed only if the name is strictly longer than it. So "a.txt" with ext
    // ".txt" gives "a", but ".txt" with the same ext stays ".txt".
    if (ext.value() && !ext.value()->empty() && base.size() > ext.value()->size() &&
        base.ends_with(*ext.value())) {
      base.resize(base.size() - ext.value()->size());
    }
    return Json(base);
  }
  if (command == "extname") {
    const std::string base = basename_of(p);
    const std::size_t dot = base.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".bashrc" fails, and so does "a."
    // with its trailing dot. "archive.tar.gz" gives "gz", without the dot.
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) {
      return err("path " + p + " has no extension");
    }
    return Json(base.substr(dot + 1));
  }
  return err("Command " + command + " not found");
}

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  // Claims only the commands in kCommands and returns false for any other. A claimed command is
  // answered with the result of run, whether that is a value or an error.
  bool extend_api(Invoke& invoke) override {
    static constexpr std::string_view kCommands[] = {
        "basename", "dirname",   "extname", "is_absolute",
        "join",     "normalize", "resolve", "resolve_directory"};
    bool known = false;
    for (auto command : kCommands) known = known || invoke.message.command == command;
    // Returning false reports that this plugin does not handle the command.
    if (!known) return false;
    answer(invoke, run(invoke));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace trellis::detail

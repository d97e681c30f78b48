// Host tool run by the build: copies the page directory into the build with the service's web
// origin written in, and writes the C++ source of the embedded asset table from that copy.
//   quillet_generate_assets --source SHELL_DIR --origin ORIGIN --page-dir COPY_DIR
//                           --output FILE.cpp --script NAME NAME...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "asset_generator.hpp"

namespace {

// Exit code 2 marks a malformed command line; fail below returns 1 for errors met while doing the
// work.
int usage() {
  std::cerr
      << "usage: quillet_generate_assets --source SHELL_DIR --origin ORIGIN --page-dir COPY_DIR "
         "--output FILE.cpp --script NAME NAME...\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "quillet_generate_assets: " << message << "\n";
  return 1;
}

// Written beside the target and renamed over it, so an interrupted run leaves no half file.
bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary name is the target plus ".partial", e.g. table.cpp becomes table.cpp.partial, so
  // it sits in the target's own directory and the rename stays within it.
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed flush count as a failed write; on failure the
    // function returns false and the .partial file is left where it is.
    out.close();
    if (!out) return false;
  }
  std::error_code ec;
  // The error_code overload reports a failed rename through ec instead of throwing.
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  // Every option starts empty and must end non-empty; a repeated option keeps its last value, and
  // each argument not starting with "--" is a file name, e.g. "--script app.js index.html app.js"
  // sets the script and names two files.
  std::map<std::string, std::string> options = {
      {"--source", ""}, {"--origin", ""}, {"--page-dir", ""}, {"--output", ""}, {"--script", ""}};
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const auto option = options.find(arg); option != options.end()) {
      // An option given as the last argument has no value, which is a usage error.
      if (i + 1 >= argc) return usage();
      option->second = argv[++i];
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      names.push_back(arg);
    }
  }
  for (const auto& [name, value] : options) {
    if (value.empty()) return usage();
  }
  // At least one file name is required.
  if (names.empty()) return usage();
  const std::filesystem::path source = options["--source"], page_dir = options["--page-dir"];

  std::error_code ec;
  std::filesystem::create_directories(page_dir, ec);
  if (ec) return fail("cannot create " + page_dir.string() + ": " + ec.message());

  std::vector<quillet::generator::PageFile> files;
  for (const std::string& name : names) {
    // Names with either slash are refused, so each file is read straight from the source directory
    // and written to the page directory under the same name.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
      return fail("\"" + name + "\" is not a file name of the page directory");
    }
    std::ifstream in(source / name, std::ios::binary);
    if (!in) return fail("cannot read " + (source / name).string());
    const std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    // Only bad() is checked here, since reaching end of file sets eof and fail but not bad.
    if (in.bad()) return fail("cannot read " + (source / name).string());
    // The check runs on the text as read, before the origin is written in.
    if (auto checked = quillet::generator::check_page_text((source / name).string(), text);
        !checked) {
      return fail(checked.error().message);
    }
    std::vector<std::uint8_t> copy =
        quillet::generator::substitute_origin(text, options["--origin"]);
    if (!write_file(page_dir / name,
                    std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()))) {
      return fail("cannot write " + (page_dir / name).string());
    }
    // The table receives the substituted bytes, the same bytes as the written copy, keyed "/" plus
    // the file name.
    files.push_back({"/" + name, std::move(copy)});
  }

  // The script name is keyed the same way as the files, with a leading "/".
  auto table = quillet::generator::emit_table_source(files, "/" + options["--script"]);
  if (!table) return fail(table.error().message);
  if (!write_file(options["--output"], table.value()))
    return fail("cannot write " + options["--output"]);
  return 0;
}

// Host tool run by the build: reads the build's copy of the page directory and writes the C++
// source of the embedded asset table.
//   quillet_generate_assets --output FILE.cpp --dir PAGE_DIR --script NAME NAME...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "asset_generator.hpp"

namespace {

int usage() {
  std::cerr << "usage: quillet_generate_assets --output FILE.cpp --dir PAGE_DIR --script NAME NAME...\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "quillet_generate_assets: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path output, dir;
  std::string script;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--output" || arg == "--dir" || arg == "--script") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--output") output = value;
      if (arg == "--dir") dir = value;
      if (arg == "--script") script = value;
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      names.push_back(arg);
    }
  }
  if (output.empty() || dir.empty() || script.empty() || names.empty()) return usage();

  std::vector<quillet::generator::PageFile> files;
  for (const std::string& name : names) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
      return fail("\"" + name + "\" is not a file name of the page directory");
    }
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) return fail("cannot read " + (dir / name).string());
    std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + (dir / name).string());
    if (auto checked = quillet::generator::check_page_text((dir / name).string(), text); !checked) {
      return fail(checked.error().message);
    }
    files.push_back({"/" + name, std::move(text)});
  }

  auto source = quillet::generator::emit_table_source(files, "/" + script);
  if (!source) return fail(source.error().message);

  // Written beside the target and renamed over it, so an interrupted run leaves no half file.
  std::filesystem::path partial = output;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << source.value();
    out.close();
    if (!out) return fail("cannot write " + partial.string());
  }
  std::error_code ec;
  std::filesystem::rename(partial, output, ec);
  if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
  return 0;
}

// The linked quillet.exe read back: the resource block it carries is the compiled one, byte for
// byte; it is a GUI program; and its import table holds the common controls it uses and nothing
// that loads resources. And every program of the build that imports the common controls carries
// the manifest that binds their version 6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace quillet::resources {
namespace {

const std::vector<std::uint8_t>& executable() {
  static const std::vector<std::uint8_t> bytes = testing::read_file(QUILLET_EXECUTABLE);
  return bytes;
}

const PeImage& image() {
  static const PeImage pe = read_pe(executable());
  return pe;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

const std::vector<ImportedDll>& imports() {
  static const std::vector<ImportedDll> all = read_imports(executable(), image());
  return all;
}

std::vector<std::string> functions_of(const std::string& dll) {
  std::vector<std::string> out;
  for (const ImportedDll& d : imports())
    if (lower(d.dll) == lower(dll)) out.insert(out.end(), d.functions.begin(), d.functions.end());
  return out;
}

TEST(Executable, IsAWindowsGuiProgramForX8664) {
  EXPECT_EQ(image().machine, 0x8664);
  EXPECT_EQ(image().subsystem, 2) << "not the Windows GUI subsystem (3 is the console)";
  EXPECT_TRUE(image().characteristics & 0x0002) << "not an executable image";
  EXPECT_FALSE(image().characteristics & 0x2000) << "a DLL";
}

TEST(Executable, CarriesTheCompiledResourceBlockByteForByte) {
  const std::vector<Resource> linked = read_resources(executable(), image());
  const std::vector<Resource>& compiled = testing::compiled_resources();
  ASSERT_EQ(linked.size(), compiled.size());
  for (std::size_t i = 0; i < linked.size(); ++i) {
    const Resource& a = linked[i];
    const Resource& b = compiled[i];
    SCOPED_TRACE("resource " + std::to_string(b.type.id) + "/" + std::to_string(b.name.id));
    EXPECT_EQ(a.type.named, b.type.named);
    EXPECT_EQ(a.type.id, b.type.id);
    EXPECT_EQ(a.name.named, b.name.named);
    EXPECT_EQ(a.name.id, b.name.id);
    EXPECT_EQ(a.language.id, b.language.id);
    EXPECT_EQ(a.code_page, b.code_page);
    EXPECT_TRUE(a.data == b.data) << a.data.size() << " bytes linked, " << b.data.size()
                                  << " compiled";
  }
  // What the shell and the loader read from it: the version block and the manifest.
  const auto find = [&](std::uint32_t type, std::uint32_t id) -> const Resource* {
    for (const Resource& r : linked)
      if (r.type.id == type && r.name.id == id) return &r;
    return nullptr;
  };
  ASSERT_NE(find(14, 32512), nullptr) << "icon group";
  ASSERT_NE(find(16, 1), nullptr) << "version block";
  ASSERT_NE(find(24, 1), nullptr) << "manifest";
  const VersionNode version = read_version_info(find(16, 1)->data);
  EXPECT_EQ(testing::ascii(version.key), "VS_VERSION_INFO");
  const std::string manifest(find(24, 1)->data.begin(), find(24, 1)->data.end());
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}

TEST(Executable, ImportsTheCommonControlsFunctionsItUses) {
  const std::vector<std::string> comctl = functions_of("comctl32.dll");
  for (const char* name :
       {"TaskDialogIndirect", "SetWindowSubclass", "DefSubclassProc", "RemoveWindowSubclass"}) {
    EXPECT_NE(std::find(comctl.begin(), comctl.end(), name), comctl.end())
        << name << " is not imported from comctl32.dll";
  }
  for (const ImportedDll& d : imports()) {
    if (lower(d.dll) == "comctl32.dll") {
      EXPECT_FALSE(d.delayed) << "the loader must bind it at start";
    }
  }
}

// Nothing in the program loads its own resources (or another file's): Windows and its shell read
// them from the file.
TEST(Executable, ImportsNoFunctionThatLoadsResources) {
  const char* const loading[] = {
      "FindResource",
      "LoadResource",
      "LockResource",
      "SizeofResource",
      "EnumResource",
      "LoadIcon",
      "LoadImage",
      "LoadCursor",
      "LoadBitmap",
      "LoadString",
      "LoadMenu",
      "LoadAccelerators",
      "CreateIconFromResource",
      "LookupIconIdFromDirectory",
      "DialogBox",
      "CreateDialog",
      "GetFileVersionInfo",
      "VerQueryValue",
      "PrivateExtractIcons",
      "ExtractIcon",
  };
  std::vector<std::string> found;
  for (const ImportedDll& d : imports()) {
    for (const std::string& f : d.functions) {
      for (const char* prefix : loading) {
        if (f.rfind(prefix, 0) == 0) found.push_back(d.dll + "!" + f);
      }
    }
  }
  EXPECT_TRUE(found.empty()) << "imported: " << ::testing::PrintToString(found);
}

// Everything the program needs is inside it or part of Windows; the WebView2 loader, which it
// loads itself when it looks for a runtime, is shipped beside it.
TEST(Executable, NeedsNothingBesideItButTheWebView2Loader) {
  for (const ImportedDll& d : imports()) {
    const std::string name = lower(d.dll);
    EXPECT_NE(name.rfind("lib", 0), 0u) << d.dll << " is a MinGW run-time DLL";
    EXPECT_NE(name, "webview2loader.dll") << "the loader is bound at start: a missing DLL would "
                                             "stop the program before it could say why";
  }
  const std::filesystem::path beside =
      std::filesystem::path(QUILLET_EXECUTABLE).parent_path() / "WebView2Loader.dll";
  EXPECT_TRUE(std::filesystem::is_regular_file(beside)) << beside;
}

// Windows binds version 5.82 of the common controls to a program without a manifest that asks
// for version 6, and refuses to start one that imports the task dialog, which 5.82 lacks (Wine's
// comctl32 exports everything and hides this). Every executable of the build that imports from
// comctl32.dll must carry the program's manifest as its resource 24/1.
TEST(Executables, EveryProgramImportingTheCommonControlsCarriesTheManifest) {
  const std::vector<std::uint8_t> manifest = testing::read_file(QUILLET_MANIFEST_FILE);
  std::vector<std::string> checked;
  std::vector<std::string> failures;
  const std::filesystem::path root(QUILLET_BUILD_DIR);
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // What the build fetched, CMake's own probes, and the test run's Wine prefix.
    if (it->is_directory() &&
        (name == "_deps" || name == "CMakeFiles" ||
         name == std::filesystem::path(QUILLET_WINE_PREFIX).filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || lower(it->path().extension().string()) != ".exe") continue;
    const std::vector<std::uint8_t> bytes = testing::read_file(it->path().string());
    const PeImage pe = read_pe(bytes);
    bool uses_comctl = false;
    bool task_dialog = false;
    for (const ImportedDll& d : read_imports(bytes, pe)) {
      if (lower(d.dll) != "comctl32.dll") continue;
      uses_comctl = true;
      for (const std::string& f : d.functions) task_dialog |= f.rfind("TaskDialog", 0) == 0;
    }
    if (!uses_comctl) continue;
    checked.push_back(name);
    const std::vector<Resource> resources = read_resources(bytes, pe);
    const Resource* carried = nullptr;
    for (const Resource& r : resources) {
      if (!r.type.named && r.type.id == 24 && !r.name.named && r.name.id == 1) carried = &r;
    }
    const std::string what = name + (task_dialog ? " (imports the task dialog)" : "");
    if (carried == nullptr) {
      failures.push_back(what + ": no manifest");
    } else if (carried->data != manifest) {
      failures.push_back(what + ": a manifest other than the program's (" +
                         std::to_string(carried->data.size()) + " bytes)");
    }
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // The programs known to use the task dialog were among those checked.
  for (const char* known : {"quillet.exe", "win32_loop_test.exe", "win32_window_test.exe",
                            "win32_system_test.exe", "quillet-fault-spawn.exe",
                            "quillet-fault-context.exe", "quillet-fault-overflow.exe",
                            "quillet-fault-unnamed-overflow.exe"}) {
    EXPECT_NE(std::find(checked.begin(), checked.end(), known), checked.end())
        << known << " was not found importing the common controls";
  }
}

}  // namespace
}  // namespace quillet::resources

// The context step: the thread it builds the context on, the hand-over of the table and the
// context, and the end of the process when the body panics.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "asset_table.hpp"
#include "context_thread.hpp"
#include "os_probe.hpp"
#include "trellis/panic.hpp"

namespace {

using quillet::AssetTable;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A table of one entry: with one slot and one displacement pair every key lands in slot 0, so the
// lookup compares the key alone.
struct ProbeTable {
  static constexpr std::string_view kKey = "/probe.txt";
  static constexpr std::string_view kText = "handed to the context thread\r\n";
  std::vector<std::uint8_t> stream = brotli(kText);
  std::array<quillet::DisplacementPair, 1> pairs{{{0, 0}}};
  std::array<quillet::AssetEntry, 1> entries{{{kKey, stream}}};

  AssetTable table() const {
    AssetTable t;
    t.asset_displacements = pairs;
    t.asset_entries = entries;
    t.asset_seed = 0x5eed;
    return t;
  }
};

// What the body saw of its thread, recorded for the test on the main thread.
struct Seen {
  std::string name;
  std::string os_name;
  std::size_t stack_size = 0;
  std::uint64_t thread = 0;
  int calls = 0;
};
Seen seen;

trellis::ApplicationContext looking_body(AssetTable table) {
  ++seen.calls;
  seen.name = trellis::current_thread_name();
  seen.os_name = probe::own_os_thread_name();
  seen.stack_size = probe::own_stack_reservation();
  seen.thread = probe::own_thread_id();
  return quillet::context_thread_body(table);
}

trellis::ApplicationContext panicking_body(AssetTable) {
  trellis::panic("the definition's literal did not parse");
}

class ContextStep : public testing::TestWithParam<std::size_t> {};

TEST_P(ContextStep, BuildsOnceOnTheNamedEightMiBThreadWhateverTheProcessDefault) {
  // An environment that asks for another default stack size for new threads (Windows: an
  // executable linked with another default reservation, as this test is there).
  probe::DefaultStackSize env(GetParam());
  seen = {};
  ProbeTable probe;
  testing::internal::CaptureStderr();
  trellis::ApplicationContext context =
      quillet::build_context_on_thread(probe.table(), looking_body);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a good step writes nothing";

  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.name, "create trellis generated context");
  EXPECT_EQ(seen.name.size(), 32u);
  EXPECT_EQ(seen.os_name, probe::os_keeps_whole_thread_names() ? seen.name : "create trellis ");
  EXPECT_EQ(seen.stack_size, 8'388'608u);
  EXPECT_NE(seen.thread, probe::own_thread_id()) << "never on the main thread";

  // The context is the builder's, holding the very table that was handed in.
  ASSERT_NE(context.assets, nullptr);
  auto probe_file = context.assets->get(ProbeTable::kKey);
  ASSERT_TRUE(probe_file.has_value());
  EXPECT_EQ(std::string(probe_file->begin(), probe_file->end()), ProbeTable::kText);
  EXPECT_FALSE(context.assets->get("/index.html").has_value());
  EXPECT_EQ(context.configuration.product_name, std::optional<std::string>("QuilletAI"));
  ASSERT_EQ(context.configuration.app.windows.size(), 1u);
  EXPECT_EQ(context.configuration.app.windows[0].label, "main");
}

INSTANTIATE_TEST_SUITE_P(ProcessDefaults, ContextStep,
                         testing::Values(std::size_t{1} << 20, std::size_t{2} << 20,
                                         std::size_t{64} << 20));

TEST(ContextStepDeathTest, PanickingBodyEndsTheProcessWithTheFixedLineLast) {
  ProbeTable probe;
  EXPECT_EXIT(quillet::build_context_on_thread(probe.table(), panicking_body),
              testing::ExitedWithCode(101),
              "^thread 'create trellis generated context' panicked at .+:\n"
              "the definition's literal did not parse\n"
              "the generated Trellis context panicked during creation\n$");
}

}  // namespace

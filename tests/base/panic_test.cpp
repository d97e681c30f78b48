// Panic reports (format, source position, thread name, one write), unwinding and thread names.
#include <gtest/gtest.h>

#include <cstdio>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/os.hpp"
#include "os_probe.hpp"
#include "trellis/panic.hpp"

// Same length as "trellis": a call of trellos::panic written right above a call of trellis::panic,
// at the same indentation, lands on the same column whatever position the compiler records for a
// call (its start, its name or its parenthesis).
namespace trellos {
void panic(trellis::SourceLocation& out, std::string_view,
           trellis::SourceLocation where = trellis::SourceLocation::current()) {
  out = where;
}
}  // namespace trellos

namespace {

using probe::capture_stderr;

TEST(Panic, ReportNamesTheThreadAndTheCallersSourcePosition) {
  trellis::SourceLocation probe;
  std::optional<trellis::PanicPayload> payload;
  const std::string report = capture_stderr([&] {
    std::thread([&] {
      trellis::set_current_thread_name("quillet-context-builder");
      payload = trellis::catch_panic([&] {
        trellos::panic(probe, "building the context failed\nsecond line");
        trellis::panic("building the context failed\nsecond line");
      });
    }).join();
  });
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->message, "building the context failed\nsecond line");
  const std::string expected = "thread 'quillet-context-builder' panicked at tests/base/panic_test.cpp:" +
                               std::to_string(probe.line() + 1) + ":" +
                               std::to_string(probe.column()) +
                               ":\nbuilding the context failed\nsecond line\n";
  EXPECT_EQ(report, expected);
}

TEST(Panic, ThreadsThatWereNeverNamedReportUnnamed) {
  std::string name_seen;
  const std::string report = capture_stderr([&] {
    std::thread([&] {
      name_seen = trellis::current_thread_name();
      (void)trellis::catch_panic([] { trellis::panic("x"); });
    }).join();
  });
  EXPECT_EQ(name_seen, "<unnamed>");
  EXPECT_EQ(report.rfind("thread '<unnamed>' panicked at tests/base/panic_test.cpp:", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - 4), ":\nx\n");
}

TEST(Panic, ReportIsOneWrite) {
  std::optional<trellis::PanicPayload> payload;
  const std::string first = probe::first_stderr_write(
      [&] { payload = trellis::catch_panic([] { trellis::panic("one piece"); }); });
  EXPECT_EQ(first.rfind("thread '", 0), 0u) << first;
  ASSERT_NE(first.find(":\n"), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.find(":\n")), ":\none piece\n");
  ASSERT_TRUE(payload.has_value());
}

TEST(Panic, StillUnwindsWhenThereIsNoStandardError) {
  std::optional<trellis::PanicPayload> payload;
  probe::without_stderr(
      [&] { payload = trellis::catch_panic([] { trellis::panic("nobody reads this"); }); });
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->message, "nobody reads this");
}

TEST(CatchPanic, StopsThePanicAfterUnwindingDestructorsInReverseOrder) {
  std::vector<std::string> log;
  struct Guard {
    std::vector<std::string>& log;
    std::string name;
    ~Guard() { log.push_back(name); }
  };
  bool after_panic = false;
  std::optional<trellis::PanicPayload> payload;
  capture_stderr([&] {
    payload = trellis::catch_panic([&] {
      Guard outer{log, "outer"};
      {
        Guard inner{log, "inner"};
        trellis::panic("stop");
      }
      after_panic = true;
    });
  });
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->message, "stop");
  EXPECT_FALSE(after_panic);
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
}

TEST(CatchPanic, ReturnsNothingWhenTheBodyCompletes) {
  int runs = 0;
  EXPECT_FALSE(trellis::catch_panic([&] { ++runs; }).has_value());
  EXPECT_EQ(runs, 1);
}

TEST(CatchPanic, IsNotCaughtAsAStandardExceptionAndLetsThemPass) {
  bool caught_as_std = false;
  capture_stderr([&] {
    const auto payload = trellis::catch_panic([&] {
      try {
        trellis::panic("through");
      } catch (const std::exception&) {
        caught_as_std = true;
      }
    });
    EXPECT_TRUE(payload.has_value());
  });
  EXPECT_FALSE(caught_as_std);
  EXPECT_THROW((void)trellis::catch_panic([] { throw std::runtime_error("not a panic"); }),
               std::runtime_error);
}

// Linux keeps 15 bytes of a thread's name, Windows the whole name as the thread's description.
TEST(ThreadName, ReportsKeepTheFullNameAndTheOsWhatItCanHold) {
  struct Case {
    std::string name;
    std::string linux_name;
  };
  const Case cases[] = {
      {"main", "main"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"quillet-context-builder", "quillet-context"},
      // Eight two-byte characters: the cut falls back to the last whole character.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {std::string("wor\0ker", 7), "wor"},
  };
  for (const Case& c : cases) {
    std::string full;
    std::string os;
    std::thread([&] {
      trellis::set_current_thread_name(c.name);
      full = trellis::current_thread_name();
      os = probe::own_os_thread_name();
    }).join();
    EXPECT_EQ(full, c.name);
    EXPECT_EQ(os, probe::os_keeps_whole_thread_names() ? c.name.substr(0, c.name.find('\0'))
                                                       : c.linux_name);
  }
}

// What the stack-overflow report reads: on a thread that nothing has named, and whose name nothing
// has asked for before, reading it allocates nothing (a fault handler on an exhausted stack reads
// it so). A named thread's name is read the same way.
TEST(ThreadName, ReportNameIsReadWithoutAllocatingOnAFreshThread) {
  for (const bool named : {false, true}) {
    std::size_t before = 0;
    std::size_t after = 0;
    std::string seen;
    std::thread([&] {
      if (named) trellis::set_current_thread_name("a name of more than sixteen bytes");
      before = probe::heap_bytes_in_use();
      const std::string_view name = trellis::os::current_thread_report_name();
      after = probe::heap_bytes_in_use();
      seen = std::string(name);
    }).join();
    EXPECT_EQ(seen, named ? "a name of more than sixteen bytes" : "<unnamed>");
    EXPECT_EQ(after, before) << (named ? "named" : "unnamed") << ": the read allocated";
  }
}

TEST(ThreadName, RenamingReplacesTheName) {
  std::string report;
  report = capture_stderr([&] {
    std::thread([&] {
      trellis::set_current_thread_name("first");
      trellis::set_current_thread_name("second");
      (void)trellis::catch_panic([] { trellis::panic("x"); });
    }).join();
  });
  EXPECT_EQ(report.rfind("thread 'second' panicked at ", 0), 0u) << report;
}

}  // namespace

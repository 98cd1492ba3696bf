#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/RunProgram.h"

namespace {

// The probe program links the three tables and reports every exit action
// registered from within it: the default properties' destroyer must be the
// only one, registered before main and run after it. The two constant tables
// have no initialiser at all, so they cannot add one.
TEST(DefaultPropertyTable, IsTheOnlyTableReleasedAtExit) {
  char dir[] = "/tmp/caps-exit.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const qxtest::ProgramOutput run = qxtest::RunProgram(TABLE_EXIT_PROBE_PATH, {}, dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "tables: IODIR LOCK2INP PORT_COUNT\n"
            "exit actions registered before main: 1\n"
            "exit action 0 runs after main\n");
}

}  // namespace

// The order in which a program carrying the device library, linked as
// Quillet is, builds the library's static objects before main and destroys
// them after it: Xp; the watcher registry; the tables; the converter's
// globals; and the reverse at exit.
#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(QuilletStartup, BuildsTheLibrarysObjectsInOrderBeforeMainAndDestroysThemInReverse)
{
    // A folder of its own for the program's output files.
    PipeTestDirectory folder;
    const qxtest::ProgramOutput run =
        qxtest::RunProgram(QUILLET_STARTUP_PROBE, {}, folder.Directory());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {
        "up before Xp: registry missing, tables missing",
        "up after Xp: Xp ready, registry missing, tables missing",
        "up after the registry: Xp ready, registry ready, tables missing",
        "up after the tables: Xp ready, registry ready, tables ready",
        "up in the converter's place: Xp ready, registry ready, tables ready",
        "main",
        "down in the converter's place: Xp ready, registry ready",
        "down after the tables: Xp ready, registry ready",
        "exit action from the tables' place runs",  // the default-property table's
        "down after the registry: Xp ready, registry ready",
        "exit action from the registry's place runs",
        "down after Xp: Xp ready, registry missing",
        "exit action from Xp's place runs",
        "down before Xp: registry missing",
    };
#ifdef _WIN32
    // Exit actions are seen only where the probe can wrap their registration.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& line) {
                                      return line.rfind("exit action", 0) == 0;
                                  }),
                   expected.end());
#endif
    EXPECT_EQ(Lines(run.out), expected) << run.out;
}

#ifdef QUILLET_SYMBOLS
// Quillet itself names none of those objects, yet carries each of them, as
// its symbol table shows (ELF builds, which keep it).
TEST(QuilletStartup, QuilletCarriesTheLibrarysStaticObjects)
{
    PipeTestDirectory folder;
    const qxtest::ProgramOutput symbols =
        qxtest::RunProgram("/usr/bin/nm", {"--demangle", QUILLET_SYMBOLS}, folder.Directory());
    ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
    const std::vector<std::string> lines = Lines(symbols.out);
    for (const std::string name :
         {"Xp::instance_", "QxWatcherRegistry::instance_", "DefaultPropertyTable"}) {
        const bool carried = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() > name.size() &&
                   line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0;
        });
        EXPECT_TRUE(carried) << name;
    }
}
#endif

}  // namespace

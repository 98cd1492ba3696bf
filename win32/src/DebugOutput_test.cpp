#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DebugOutput, HookSeesTheTextAsGiven)
{
    std::vector<std::string> seen;
    w32sim::SetDebugOutputHook([&](const std::string& text) { seen.push_back(text); });
    OutputDebugStringA("a(12): 100%\n");
    OutputDebugStringA(nullptr);
    w32sim::SetDebugOutputHook(nullptr);
    OutputDebugStringA("dropped");
    EXPECT_EQ(seen, (std::vector<std::string>{"a(12): 100%\n"}));
}

}  // namespace

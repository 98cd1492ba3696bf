#include "caps/DefaultPropertyTable.h"

#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "caps/CapabilityTable.h"
#include "caps/IoConfigTable.h"

namespace {

// A static object whose type has nothing to destroy gets no exit action: of
// the three tables only the default properties, which own their names, may
// leave one behind.
static_assert(std::is_trivially_destructible<QxIoConfigEntry>::value &&
                  std::is_trivially_destructible<QxCapabilityEntry>::value,
              "the IO-configuration and capability tables need no destroyer");

bool IsCapability(const std::string& name) {
  for (const QxCapabilityEntry& e : CapabilityTable) {
    if (e.name != nullptr && name == e.name) return true;
  }
  return false;
}

TEST(DefaultPropertyTable, DescribesAOnePortDeviceWithA54MHzClock) {
  ASSERT_EQ(std::size(DefaultPropertyTable), 6u);
  const QxDefaultProperty& ports = DefaultPropertyTable[0];
  EXPECT_EQ(ports.name, "PORT_COUNT");
  EXPECT_EQ(ports.value, 1);
  EXPECT_EQ(ports.valueType, 1);
  EXPECT_EQ(ports.port, -1);
  const QxDefaultProperty& clock = DefaultPropertyTable[1];
  EXPECT_EQ(clock.name, "REF_CLK_FREQ");
  EXPECT_EQ(clock.value, 54000000);
  EXPECT_EQ(clock.valueType, 6);
  EXPECT_EQ(clock.port, -1);
}

TEST(DefaultPropertyTable, CapabilitiesOfPortZeroNameEntriesOfTheCapabilityTable) {
  std::set<std::string> capabilities;
  for (int i = 2; i < QXAPI_DEFAULT_PROPERTY_COUNT; ++i) {
    const QxDefaultProperty& p = DefaultPropertyTable[i];
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.name.compare(0, 4, "CAP_"), 0);
    const std::string capability = p.name.substr(4);
    EXPECT_TRUE(IsCapability(capability));
    EXPECT_TRUE(capabilities.insert(capability).second);
    EXPECT_EQ(p.value, 1);
    EXPECT_EQ(p.valueType, 0);
    EXPECT_EQ(p.port, 0);
  }
  EXPECT_EQ(capabilities, (std::set<std::string>{"IP", "INTTSRATE", "TS", "TRPMODE"}));
  // Code built on the library reads the records by index.
  std::vector<std::string> names;
  for (const QxDefaultProperty& p : DefaultPropertyTable) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"PORT_COUNT", "REF_CLK_FREQ", "CAP_IP",
                                             "CAP_INTTSRATE", "CAP_TS", "CAP_TRPMODE"}));
}

}  // namespace

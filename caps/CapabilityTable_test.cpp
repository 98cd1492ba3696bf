#include "caps/CapabilityTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/IoConfigTable.h"
#include "testing/CapsMembers.h"

namespace {

using qxtest::BitsFromTo;
using qxtest::CapsMembers;

std::vector<int> SubCaps(int bit) { return CapsMembers(CapabilityTable[bit].subCaps); }

bool HasEntry(int bit) { return CapabilityTable[bit].name != nullptr; }

int BitNamed(const char* name) {
  for (int bit = 0; bit < QXAPI_CAPABILITY_SLOTS; ++bit) {
    if (HasEntry(bit) && std::strcmp(CapabilityTable[bit].name, name) == 0) return bit;
  }
  return -1;
}

TEST(CapabilityTable, EntriesAreNamedOnceInTheSlotsOfTheirBits) {
  EXPECT_EQ(std::size(CapabilityTable), 144u);
  const std::set<int> empty = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 90, 122};
  std::set<std::string> names;
  for (int bit = 0; bit < QXAPI_CAPABILITY_SLOTS; ++bit) {
    const QxCapabilityEntry& e = CapabilityTable[bit];
    SCOPED_TRACE(bit);
    EXPECT_EQ(HasEntry(bit), empty.count(bit) == 0);
    if (!HasEntry(bit)) {
      // An empty slot reads as a capability with nothing in it.
      EXPECT_EQ(e.isValue + e.isSubValue, 0);
      EXPECT_TRUE(SubCaps(bit).empty());
      continue;
    }
    EXPECT_EQ(std::strspn(e.name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::strlen(e.name));
    EXPECT_GT(std::strlen(e.name), 0u);
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
    EXPECT_LE(e.isValue, 1);
    EXPECT_LE(e.isSubValue, 1);
  }
  EXPECT_EQ(names.size(), 126u);
  EXPECT_STREQ(CapabilityTable[16].name, "BW");
  EXPECT_STREQ(CapabilityTable[143].name, "LOCK2INP");
}

TEST(CapabilityTable, SubCapabilitiesAreEntriesMarkedAsSubValues) {
  std::set<int> members;  // of any entry's sub-capabilities, but the entry itself
  for (int bit = 0; bit < QXAPI_CAPABILITY_SLOTS; ++bit) {
    for (int sub : SubCaps(bit)) {
      SCOPED_TRACE(testing::Message() << bit << " has " << sub);
      ASSERT_LT(sub, QXAPI_CAPABILITY_SLOTS);
      ASSERT_TRUE(HasEntry(sub));
      EXPECT_EQ(CapabilityTable[sub].isSubValue, 1);
      if (sub != bit) members.insert(sub);
    }
  }
  // Exactly those members are no values of their own.
  EXPECT_EQ(members.size(), 28u);
  for (int bit = 0; bit < QXAPI_CAPABILITY_SLOTS; ++bit) {
    if (HasEntry(bit)) {
      EXPECT_EQ(CapabilityTable[bit].isValue == 0, members.count(bit) == 1) << bit;
    }
  }
}

TEST(CapabilityTable, AgreesWithTheIoConfigurationItemsOfTheSameName) {
  for (int item = 0; item < QXAPI_IOCONFIG_ITEM_COUNT; ++item) {
    const QxIoConfigEntry& io = IoConfigTable[item];
    SCOPED_TRACE(io.name);
    if (io.capability == -1) {
      EXPECT_EQ(BitNamed(io.name), -1) << "an item without a capability shares a capability's name";
      continue;
    }
    ASSERT_TRUE(HasEntry(io.capability));
    const QxCapabilityEntry& cap = CapabilityTable[io.capability];
    EXPECT_STREQ(cap.name, io.name);
    EXPECT_EQ(cap.isValue, io.isValue);
    EXPECT_EQ(cap.isSubValue, io.isSubValue);
    // The item's children, as capabilities; "TRUE" and "FALSE" have none,
    // so the on/off items' capabilities have no sub-capabilities.
    std::vector<int> childCaps;
    for (int child : CapsMembers(io.children)) {
      const int childCap = IoConfigTable[child].capability;
      if (childCap != -1) childCaps.push_back(childCap);
    }
    std::sort(childCaps.begin(), childCaps.end());
    EXPECT_EQ(SubCaps(io.capability), childCaps);
  }
}

TEST(CapabilityTable, DirectionsStandardsAndFeatures) {
  EXPECT_EQ(BitNamed("DISABLED"), 28);
  EXPECT_EQ(BitNamed("INPUT"), 29);
  EXPECT_EQ(BitNamed("OUTPUT"), 30);
  EXPECT_EQ(SubCaps(29), (std::vector<int>{29, 31}));
  EXPECT_EQ(SubCaps(30), (std::vector<int>{30, 32, 33, 34, 35}));
  EXPECT_EQ(BitNamed("HDSDI"), 50);
  EXPECT_EQ(SubCaps(50), BitsFromTo(61, 76));
  EXPECT_EQ(BitNamed("IP"), 52);
  EXPECT_TRUE(SubCaps(52).empty());

  struct Case {
    const char* name;
    int isValue, isSubValue;
  } cases[] = {
      {"SHAREDANT", 0, 1}, {"1080P50", 0, 1},  {"720P60", 0, 1},  {"SPI625I50", 0, 1},
      {"HUFFMAN", 1, 0},   {"TX_DVBT", 1, 1},  {"RX_ADV", 1, 1},  {"CM", 1, 1},
      {"SNR", 1, 1},       {"TX_16MHZ", 1, 1}, {"ROLLOFF", 1, 0}, {"RX_T2MI", 1, 1},
  };
  for (const Case& c : cases) {
    const int bit = BitNamed(c.name);
    ASSERT_NE(bit, -1) << c.name;
    EXPECT_EQ(CapabilityTable[bit].isValue, c.isValue) << c.name;
    EXPECT_EQ(CapabilityTable[bit].isSubValue, c.isSubValue) << c.name;
  }
}

}  // namespace

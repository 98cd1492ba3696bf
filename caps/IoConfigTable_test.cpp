#include "caps/IoConfigTable.h"

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/CapsMembers.h"

namespace {

using qxtest::BitsFromTo;
using qxtest::CapsMembers;

std::vector<int> Children(int item) { return CapsMembers(IoConfigTable[item].children); }

int ItemNamed(const char* name) {
  for (int item = 0; item < QXAPI_IOCONFIG_ITEM_COUNT; ++item) {
    if (std::strcmp(IoConfigTable[item].name, name) == 0) return item;
  }
  ADD_FAILURE() << "no item " << name;
  return 0;
}

bool IsTrueOrFalse(int item) {
  return std::strcmp(IoConfigTable[item].name, "TRUE") == 0 ||
         std::strcmp(IoConfigTable[item].name, "FALSE") == 0;
}

// The items that stand as a child of an item for which pick() holds.
template <typename Pick>
std::set<int> ChildrenOfItems(Pick pick) {
  std::set<int> children;
  for (int item = 0; item < QXAPI_IOCONFIG_ITEM_COUNT; ++item) {
    if (!pick(IoConfigTable[item])) continue;
    for (int child : Children(item)) children.insert(child);
  }
  return children;
}

TEST(IoConfigTable, ItemsAreNamedOnceAndPointInsideTheTables) {
  EXPECT_EQ(std::size(IoConfigTable), 72u);
  std::set<std::string> names;
  for (int item = 0; item < QXAPI_IOCONFIG_ITEM_COUNT; ++item) {
    const QxIoConfigEntry& e = IoConfigTable[item];
    SCOPED_TRACE(item);
    ASSERT_NE(e.name, nullptr);
    EXPECT_EQ(std::strspn(e.name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::strlen(e.name));
    EXPECT_GT(std::strlen(e.name), 0u);
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
    EXPECT_TRUE(e.capability == -1 || (e.capability >= 16 && e.capability <= 143)) << e.capability;
    for (uint8_t flag : {e.isBoolean, e.isGroup, e.isValue, e.isSubValue}) EXPECT_LE(flag, 1);
    for (int child : Children(item)) EXPECT_LT(child, QXAPI_IOCONFIG_ITEM_COUNT);
  }
}

TEST(IoConfigTable, GroupsAreTheFirstSevenItemsAndOfferValues) {
  for (int item = 0; item < QXAPI_IOCONFIG_ITEM_COUNT; ++item) {
    const QxIoConfigEntry& e = IoConfigTable[item];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.isGroup, item < 7 ? 1 : 0);
    if (!e.isGroup) continue;
    EXPECT_EQ(e.capability, -1);
    EXPECT_EQ(e.isBoolean + e.isValue + e.isSubValue, 0);
    EXPECT_FALSE(Children(item).empty());
    for (int child : Children(item)) {
      EXPECT_EQ(IoConfigTable[child].isValue, 1) << IoConfigTable[child].name;
      EXPECT_EQ(IoConfigTable[child].isGroup, 0) << IoConfigTable[child].name;
    }
  }
}

TEST(IoConfigTable, FlagsFollowThePlaceOfEachItemInTheTree) {
  const std::set<int> childrenOfGroups =
      ChildrenOfItems([](const QxIoConfigEntry& e) { return e.isGroup == 1; });
  const std::set<int> childrenOfValues =
      ChildrenOfItems([](const QxIoConfigEntry& e) { return e.isValue == 1; });
  const std::vector<int> trueAndFalse = {ItemNamed("TRUE"), ItemNamed("FALSE")};
  int onOffItems = 0;
  for (int item = 0; item < QXAPI_IOCONFIG_ITEM_COUNT; ++item) {
    const QxIoConfigEntry& e = IoConfigTable[item];
    SCOPED_TRACE(e.name);
    const bool onOff = Children(item) == trueAndFalse;
    onOffItems += onOff;
    EXPECT_EQ(e.isBoolean == 1, onOff || IsTrueOrFalse(item));
    EXPECT_EQ(e.isValue == 1, childrenOfGroups.count(item) == 1 || e.isBoolean == 1);
    EXPECT_EQ(e.isSubValue == 1, childrenOfValues.count(item) == 1);
    EXPECT_EQ(e.capability == -1, e.isGroup == 1 || IsTrueOrFalse(item));
    const std::vector<int> children = Children(item);
    const bool ownChild = !children.empty() && children.front() == item;
    EXPECT_EQ(ownChild, e.name == std::string("INPUT") || e.name == std::string("OUTPUT"));
  }
  EXPECT_EQ(onOffItems, 6);
}

TEST(IoConfigTable, ItemsOfTheDirectionAndTheInterfaceStandards) {
  EXPECT_STREQ(IoConfigTable[0].name, "IODIR");
  EXPECT_EQ(Children(0), (std::vector<int>{15, 16, 17}));
  EXPECT_STREQ(IoConfigTable[16].name, "INPUT");
  EXPECT_EQ(Children(16), (std::vector<int>{16, 18}));
  EXPECT_STREQ(IoConfigTable[17].name, "OUTPUT");
  EXPECT_EQ(Children(17), (std::vector<int>{17, 19, 20, 21, 22}));

  const char* onOff[] = {"BW", "FAILSAFE", "FRACMODE", "GENLOCKED", "GENREF", "SWS2APSK"};
  for (int i = 0; i < 6; ++i) {
    const int item = ItemNamed(onOff[i]);
    EXPECT_EQ(IoConfigTable[item].capability, 16 + i) << onOff[i];
    EXPECT_EQ(Children(item), (std::vector<int>{13, 14})) << onOff[i];
  }

  // Of the interface standards only the SDI kinds offer video standards,
  // and those standards are the items right after the last interface.
  EXPECT_EQ(Children(ItemNamed("3GSDI")), BitsFromTo(34, 36));
  EXPECT_EQ(Children(ItemNamed("HDSDI")), BitsFromTo(37, 52));
  EXPECT_EQ(Children(ItemNamed("SDI")), BitsFromTo(53, 54));
  EXPECT_EQ(Children(ItemNamed("SPISDI")), BitsFromTo(55, 56));
  for (const char* name : {"ASI", "DEMOD", "IFADC", "IP", "MOD", "RS422", "SPI"}) {
    EXPECT_TRUE(Children(ItemNamed(name)).empty()) << name;
  }
  EXPECT_EQ(Children(1), BitsFromTo(23, 33));
}

}  // namespace

// The IO-configuration and capability tables entry by entry against what
// they must hold, written out once below as rows of consecutive entries, as
// the library's catalogue lays them down. The relation tests beside this
// file cannot see a name misspelt, two neighbours swapped or a flag set
// where it does not belong; this one can. (The default-property test
// compares each of its six records whole already.)
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "caps/CapabilityTable.h"
#include "caps/IoConfigTable.h"
#include "testing/CapsMembers.h"

namespace {

using qxtest::BitsFromTo;
using qxtest::CapsMembers;
using Names = std::vector<std::string>;
using Members = std::vector<int>;

// Names that both tables list, in the same order.
const Names kOnOffItems = {"BW", "FAILSAFE", "FRACMODE", "GENLOCKED", "GENREF", "SWS2APSK"};
const Names kDirectionVariants = {"SHAREDANT", "DBLBUF", "LOOPS2L3", "LOOPS2TS", "LOOPTHR"};
const Names kInterfaceStandards = {"3GSDI", "ASI",   "DEMOD", "HDSDI", "IFADC", "IP",
                                   "MOD",   "RS422", "SDI",   "SPI",   "SPISDI"};
const Names kVideoStandards = {"1080P50", "1080P59_94",   "1080P60",   "1080I50", "1080I59_94",
                               "1080I60", "1080P23_98",   "1080P24",   "1080P25", "1080P29_97",
                               "1080P30", "720P23_98",    "720P24",    "720P25",  "720P29_97",
                               "720P30",  "720P50",       "720P59_94", "720P60",  "525I59_94",
                               "625I50",  "SPI525I59_94", "SPI625I50"};
const Names kRfClocks = {"RFCLKEXT", "RFCLKINT"};
const Names kSpiClocks = {"SPICLKEXT", "SPICLKINT"};
const Names kSpiModes = {"SPIFIXEDCLK", "SPIDVBMODE", "SPISER8B", "SPISER10B"};
const Names kSpiStandards = {"SPILVDS1", "SPILVDS2", "SPILVTTL"};
const Names kTsRates = {"EXTTSRATE", "EXTRATIO", "INTTSRATE", "LOCK2INP"};

Names Join(std::vector<Names> parts) {
  Names joined;
  for (const Names& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Flags, as a row names them.
enum Flag : unsigned { kBoolean = 1, kGroup = 2, kValue = 4, kSubValue = 8 };

// Entries first to last, named in that order, with the flags of the row and
// the children (item numbers or capability bits) of each entry: the same
// for all (every), or by name (byName); none for an entry that neither
// gives. The entries named in extraSubValue also have isSubValue set.
struct Row {
  int first;
  int last;
  Names names;
  unsigned flags;
  Members every;
  std::map<std::string, Members> byName = {};
  Names extraSubValue = {};
};

// The IO-configuration items, with the capability of each row's first item;
// the others' run on by one (-1: no capability for any of them).
struct IoRow {
  Row row;
  int capability;
};

const std::vector<IoRow> kIoConfigRows = {
    {{0, 0, {"IODIR"}, kGroup, {15, 16, 17}}, -1},
    {{1, 1, {"IOSTD"}, kGroup, BitsFromTo(23, 33)}, -1},
    {{2, 2, {"RFCLKSEL"}, kGroup, {57, 58}}, -1},
    {{3, 3, {"SPICLKSEL"}, kGroup, {59, 60}}, -1},
    {{4, 4, {"SPIMODE"}, kGroup, BitsFromTo(61, 64)}, -1},
    {{5, 5, {"SPISTD"}, kGroup, BitsFromTo(65, 67)}, -1},
    {{6, 6, {"TSRATESEL"}, kGroup, BitsFromTo(68, 71)}, -1},
    {{7, 12, kOnOffItems, kBoolean | kValue, {13, 14}}, 16},
    {{13, 14, {"TRUE", "FALSE"}, kBoolean | kValue | kSubValue, {}}, -1},
    {{15, 15, {"DISABLED"}, kValue, {}}, 28},
    {{16, 16, {"INPUT"}, kValue | kSubValue, {16, 18}}, 29},
    {{17, 17, {"OUTPUT"}, kValue | kSubValue, {17, 19, 20, 21, 22}}, 30},
    {{18, 22, kDirectionVariants, kSubValue, {}}, 31},
    {{23,
      33,
      kInterfaceStandards,
      kValue,
      {},
      {{"3GSDI", BitsFromTo(34, 36)},
       {"HDSDI", BitsFromTo(37, 52)},
       {"SDI", {53, 54}},
       {"SPISDI", {55, 56}}}},
     47},
    {{34, 56, kVideoStandards, kSubValue, {}}, 58},
    {{57, 58, kRfClocks, kValue, {}}, 111},
    {{59, 60, kSpiClocks, kValue, {}}, 131},
    {{61, 64, kSpiModes, kValue, {}}, 133},
    {{65, 67, kSpiStandards, kValue, {}}, 137},
    {{68, 71, kTsRates, kValue, {}}, 140},
};

// The capabilities by bit; the bits 0 to 15, 90 and 122 have none.
const std::vector<Row> kCapabilityRows = {
    {16, 23, Join({kOnOffItems, {"ANTPWR", "LNB"}}), kValue, {}},
    {24, 24, {"RX_ADV"}, kValue | kSubValue, {}},
    {25, 28, {"LBAND", "VHF", "UHF", "DISABLED"}, kValue, {}},
    {29, 29, {"INPUT"}, kValue | kSubValue, {29, 31}},
    {30, 30, {"OUTPUT"}, kValue | kSubValue, {30, 32, 33, 34, 35}},
    {31, 35, kDirectionVariants, kSubValue, {}},
    {36,
     46,
     {"ASIPOL", "HUFFMAN", "IPPAIR", "L3MODE", "MATRIX", "RAWASI", "SDITIME", "TIMESTAMP64",
      "TRPMODE", "TS", "TXONTIME"},
     kValue,
     {}},
    {47,
     57,
     kInterfaceStandards,
     kValue,
     {},
     {{"3GSDI", BitsFromTo(58, 60)},
      {"HDSDI", BitsFromTo(61, 76)},
      {"SDI", {77, 78}},
      {"SPISDI", {79, 80}}}},
    {58, 80, kVideoStandards, kSubValue, {}},
    {81,
     89,
     {"TX_ATSC", "TX_CMMB", "TX_DAB", "TX_DTMB", "TX_DVBC2", "TX_DVBS", "TX_DVBS2", "TX_DVBT",
      "TX_DVBT2"},
     kValue | kSubValue,
     {}},
    {91,
     100,
     {"TX_IQ", "TX_ISDBS", "TX_ISDBT", "TX_ISDBTMM", "TX_MH", "TX_QAMA", "TX_QAMB", "TX_QAMC",
      "TX_T2MI", "TX_T2SPLP"},
     kValue | kSubValue,
     {}},
    {101,
     110,
     {"ADJLVL", "CM", "CW", "DIGIQ", "IF", "MUTE", "ROLLOFF", "S2APSK", "SNR", "TX_16MHZ"},
     kValue,
     {},
     {},
     {"CM", "SNR", "TX_16MHZ"}},
    {111, 112, kRfClocks, kValue, {}},
    {113,
     121,
     {"RX_ATSC", "RX_CMMB", "RX_DAB", "RX_DTMB", "RX_DVBC2", "RX_DVBS", "RX_DVBS2", "RX_DVBT",
      "RX_DVBT2"},
     kValue | kSubValue,
     {}},
    {123,
     130,
     {"RX_IQ", "RX_ISDBS", "RX_ISDBT", "RX_MH", "RX_QAMA", "RX_QAMB", "RX_QAMC", "RX_T2MI"},
     kValue | kSubValue,
     {}},
    {131, 143, Join({kSpiClocks, kSpiModes, kSpiStandards, kTsRates}), kValue, {}},
};

// One entry as a row gives it.
struct Expected {
  std::string name;
  unsigned flags;
  Members members;
};

// The rows' entries by number; each row's span and names must agree.
std::map<int, Expected> Entries(const std::vector<Row>& rows) {
  std::map<int, Expected> entries;
  for (const Row& row : rows) {
    EXPECT_EQ(row.names.size(), size_t(row.last - row.first + 1)) << row.names.front();
    for (size_t i = 0; i < row.names.size(); ++i) {
      const std::string& name = row.names[i];
      unsigned flags = row.flags;
      for (const std::string& extra : row.extraSubValue) {
        if (extra == name) flags |= kSubValue;
      }
      const auto own = row.byName.find(name);
      const Members& members = own != row.byName.end() ? own->second : row.every;
      EXPECT_TRUE(entries.emplace(row.first + int(i), Expected{name, flags, members}).second)
          << name;
    }
  }
  return entries;
}

TEST(TableContents, EveryIoConfigurationItemIsAsListed) {
  std::vector<Row> rows;
  for (const IoRow& ioRow : kIoConfigRows) rows.push_back(ioRow.row);
  const std::map<int, Expected> expected = Entries(rows);
  ASSERT_EQ(expected.size(), size_t(QXAPI_IOCONFIG_ITEM_COUNT));
  for (const IoRow& ioRow : kIoConfigRows) {
    for (int item = ioRow.row.first; item <= ioRow.row.last; ++item) {
      const QxIoConfigEntry& e = IoConfigTable[item];
      const Expected& want = expected.at(item);
      SCOPED_TRACE(testing::Message() << "item " << item << " " << want.name);
      ASSERT_NE(e.name, nullptr);
      EXPECT_EQ(e.name, want.name);
      const int capability =
          ioRow.capability == -1 ? -1 : ioRow.capability + (item - ioRow.row.first);
      EXPECT_EQ(e.capability, capability);
      EXPECT_EQ(e.isBoolean, (want.flags & kBoolean) ? 1 : 0);
      EXPECT_EQ(e.isGroup, (want.flags & kGroup) ? 1 : 0);
      EXPECT_EQ(e.isValue, (want.flags & kValue) ? 1 : 0);
      EXPECT_EQ(e.isSubValue, (want.flags & kSubValue) ? 1 : 0);
      EXPECT_EQ(CapsMembers(e.children), want.members);
    }
  }
}

TEST(TableContents, EveryCapabilityIsAsListed) {
  const std::map<int, Expected> expected = Entries(kCapabilityRows);
  ASSERT_EQ(expected.size(), 126u);
  for (int bit = 0; bit < QXAPI_CAPABILITY_SLOTS; ++bit) {
    const QxCapabilityEntry& e = CapabilityTable[bit];
    const auto want = expected.find(bit);
    SCOPED_TRACE(testing::Message() << "bit " << bit);
    if (want == expected.end()) {
      EXPECT_EQ(e.name, nullptr) << e.name;
      EXPECT_EQ(e.isValue + e.isSubValue, 0);
      EXPECT_TRUE(CapsMembers(e.subCaps).empty());
      continue;
    }
    SCOPED_TRACE(want->second.name);
    ASSERT_NE(e.name, nullptr);
    EXPECT_EQ(e.name, want->second.name);
    EXPECT_EQ(e.isValue, (want->second.flags & kValue) ? 1 : 0);
    EXPECT_EQ(e.isSubValue, (want->second.flags & kSubValue) ? 1 : 0);
    EXPECT_EQ(CapsMembers(e.subCaps), want->second.members);
  }
}

}  // namespace

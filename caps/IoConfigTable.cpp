#include "caps/IoConfigTable.h"

#include "caps/QxCapsBuild.h"

using qxcaps::CapsOf;
using qxcaps::CapsRange;

// constexpr: the table is constant-initialised, so it needs no code at
// start-up, registers nothing for exit, and a row missing at the end fails
// the build below instead of leaving a zeroed item.
constexpr QxIoConfigEntry IoConfigTable[QXAPI_IOCONFIG_ITEM_COUNT] = {
    // name, capability, isBoolean, isGroup, isValue, isSubValue, children
    // The groups; their children are their values.
    /*  0 */ {"IODIR",          -1, 0, 1, 0, 0, CapsOf(15, 16, 17)},
    /*  1 */ {"IOSTD",          -1, 0, 1, 0, 0, CapsRange(23, 33)},
    /*  2 */ {"RFCLKSEL",       -1, 0, 1, 0, 0, CapsOf(57, 58)},
    /*  3 */ {"SPICLKSEL",      -1, 0, 1, 0, 0, CapsOf(59, 60)},
    /*  4 */ {"SPIMODE",        -1, 0, 1, 0, 0, CapsRange(61, 64)},
    /*  5 */ {"SPISTD",         -1, 0, 1, 0, 0, CapsRange(65, 67)},
    /*  6 */ {"TSRATESEL",      -1, 0, 1, 0, 0, CapsRange(68, 71)},
    // The on/off items, each with the children "TRUE" and "FALSE".
    /*  7 */ {"BW",             16, 1, 0, 1, 0, CapsOf(13, 14)},
    /*  8 */ {"FAILSAFE",       17, 1, 0, 1, 0, CapsOf(13, 14)},
    /*  9 */ {"FRACMODE",       18, 1, 0, 1, 0, CapsOf(13, 14)},
    /* 10 */ {"GENLOCKED",      19, 1, 0, 1, 0, CapsOf(13, 14)},
    /* 11 */ {"GENREF",         20, 1, 0, 1, 0, CapsOf(13, 14)},
    /* 12 */ {"SWS2APSK",       21, 1, 0, 1, 0, CapsOf(13, 14)},
    /* 13 */ {"TRUE",           -1, 1, 0, 1, 1, CapsOf()},
    /* 14 */ {"FALSE",          -1, 1, 0, 1, 1, CapsOf()},
    // Directions. The plain input and output are each their own first
    // child, standing as sub-values beside the variants.
    /* 15 */ {"DISABLED",       28, 0, 0, 1, 0, CapsOf()},
    /* 16 */ {"INPUT",          29, 0, 0, 1, 1, CapsOf(16, 18)},
    /* 17 */ {"OUTPUT",         30, 0, 0, 1, 1, CapsOf(17, 19, 20, 21, 22)},
    /* 18 */ {"SHAREDANT",      31, 0, 0, 0, 1, CapsOf()},
    /* 19 */ {"DBLBUF",         32, 0, 0, 0, 1, CapsOf()},
    /* 20 */ {"LOOPS2L3",       33, 0, 0, 0, 1, CapsOf()},
    /* 21 */ {"LOOPS2TS",       34, 0, 0, 0, 1, CapsOf()},
    /* 22 */ {"LOOPTHR",        35, 0, 0, 0, 1, CapsOf()},
    // Interface standards; the SDI kinds offer their video standards.
    /* 23 */ {"3GSDI",          47, 0, 0, 1, 0, CapsRange(34, 36)},
    /* 24 */ {"ASI",            48, 0, 0, 1, 0, CapsOf()},
    /* 25 */ {"DEMOD",          49, 0, 0, 1, 0, CapsOf()},
    /* 26 */ {"HDSDI",          50, 0, 0, 1, 0, CapsRange(37, 52)},
    /* 27 */ {"IFADC",          51, 0, 0, 1, 0, CapsOf()},
    /* 28 */ {"IP",             52, 0, 0, 1, 0, CapsOf()},
    /* 29 */ {"MOD",            53, 0, 0, 1, 0, CapsOf()},
    /* 30 */ {"RS422",          54, 0, 0, 1, 0, CapsOf()},
    /* 31 */ {"SDI",            55, 0, 0, 1, 0, CapsOf(53, 54)},
    /* 32 */ {"SPI",            56, 0, 0, 1, 0, CapsOf()},
    /* 33 */ {"SPISDI",         57, 0, 0, 1, 0, CapsOf(55, 56)},
    // Video standards.
    /* 34 */ {"1080P50",        58, 0, 0, 0, 1, CapsOf()},
    /* 35 */ {"1080P59_94",     59, 0, 0, 0, 1, CapsOf()},
    /* 36 */ {"1080P60",        60, 0, 0, 0, 1, CapsOf()},
    /* 37 */ {"1080I50",        61, 0, 0, 0, 1, CapsOf()},
    /* 38 */ {"1080I59_94",     62, 0, 0, 0, 1, CapsOf()},
    /* 39 */ {"1080I60",        63, 0, 0, 0, 1, CapsOf()},
    /* 40 */ {"1080P23_98",     64, 0, 0, 0, 1, CapsOf()},
    /* 41 */ {"1080P24",        65, 0, 0, 0, 1, CapsOf()},
    /* 42 */ {"1080P25",        66, 0, 0, 0, 1, CapsOf()},
    /* 43 */ {"1080P29_97",     67, 0, 0, 0, 1, CapsOf()},
    /* 44 */ {"1080P30",        68, 0, 0, 0, 1, CapsOf()},
    /* 45 */ {"720P23_98",      69, 0, 0, 0, 1, CapsOf()},
    /* 46 */ {"720P24",         70, 0, 0, 0, 1, CapsOf()},
    /* 47 */ {"720P25",         71, 0, 0, 0, 1, CapsOf()},
    /* 48 */ {"720P29_97",      72, 0, 0, 0, 1, CapsOf()},
    /* 49 */ {"720P30",         73, 0, 0, 0, 1, CapsOf()},
    /* 50 */ {"720P50",         74, 0, 0, 0, 1, CapsOf()},
    /* 51 */ {"720P59_94",      75, 0, 0, 0, 1, CapsOf()},
    /* 52 */ {"720P60",         76, 0, 0, 0, 1, CapsOf()},
    /* 53 */ {"525I59_94",      77, 0, 0, 0, 1, CapsOf()},
    /* 54 */ {"625I50",         78, 0, 0, 0, 1, CapsOf()},
    /* 55 */ {"SPI525I59_94",   79, 0, 0, 0, 1, CapsOf()},
    /* 56 */ {"SPI625I50",      80, 0, 0, 0, 1, CapsOf()},
    // Clock and rate selections, the values of groups 2 to 6.
    /* 57 */ {"RFCLKEXT",      111, 0, 0, 1, 0, CapsOf()},
    /* 58 */ {"RFCLKINT",      112, 0, 0, 1, 0, CapsOf()},
    /* 59 */ {"SPICLKEXT",     131, 0, 0, 1, 0, CapsOf()},
    /* 60 */ {"SPICLKINT",     132, 0, 0, 1, 0, CapsOf()},
    /* 61 */ {"SPIFIXEDCLK",   133, 0, 0, 1, 0, CapsOf()},
    /* 62 */ {"SPIDVBMODE",    134, 0, 0, 1, 0, CapsOf()},
    /* 63 */ {"SPISER8B",      135, 0, 0, 1, 0, CapsOf()},
    /* 64 */ {"SPISER10B",     136, 0, 0, 1, 0, CapsOf()},
    /* 65 */ {"SPILVDS1",      137, 0, 0, 1, 0, CapsOf()},
    /* 66 */ {"SPILVDS2",      138, 0, 0, 1, 0, CapsOf()},
    /* 67 */ {"SPILVTTL",      139, 0, 0, 1, 0, CapsOf()},
    /* 68 */ {"EXTTSRATE",     140, 0, 0, 1, 0, CapsOf()},
    /* 69 */ {"EXTRATIO",      141, 0, 0, 1, 0, CapsOf()},
    /* 70 */ {"INTTSRATE",     142, 0, 0, 1, 0, CapsOf()},
    /* 71 */ {"LOCK2INP",      143, 0, 0, 1, 0, CapsOf()},
};
static_assert(IoConfigTable[QXAPI_IOCONFIG_ITEM_COUNT - 1].name != nullptr,
              "every item of the table is written out");

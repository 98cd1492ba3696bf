#ifndef QX_TOOL_QUILLET_H
#define QX_TOOL_QUILLET_H

#include <string>

#include "tool/options/QxOptionValue.h"

// The converter's settings, filled from the command line by main.
extern QxOptionValue OptCompress;    // -c
extern QxOptionValue OptUncompress;  // -u
extern QxOptionValue OptOutputFile;  // -o, its argument the output file name
extern QxOptionValue OptHelp;        // -?
extern std::wstring InputFileName;   // the one positional argument

// Converts InputFileName into the output file in the direction the options
// ask for. Returns the exit code: 0 after a complete conversion, else 1.
int ConvertFile();

#endif

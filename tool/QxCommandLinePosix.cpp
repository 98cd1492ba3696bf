// The platform part of QxCommandLine for POSIX systems: argv as it is.
#include "tool/QxCommandLine.h"

QxCommandLine::QxCommandLine(int argc, char* argv[]) : arguments_(argv, argv + argc) {
  PointAtArguments();
}

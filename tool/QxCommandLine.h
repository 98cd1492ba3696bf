#ifndef QX_TOOL_QXCOMMANDLINE_H
#define QX_TOOL_QXCOMMANDLINE_H

#include <string>
#include <vector>

// The program's arguments as the option parser takes them: narrow strings
// whose bytes QxFile turns back into the names that were typed. Where they
// come from depends on the platform:
//   POSIX: argv itself (a file name is bytes there);
//   Windows: the wide command line, in UTF-8. argv holds the command line in
//   the ANSI code page, which turns every character outside that code page
//   into another, so such a file could never be opened.
class QxCommandLine {
 public:
  QxCommandLine(int argc, char* argv[]);

  int Count() const { return static_cast<int>(pointers_.size()); }
  const char* const* Arguments() const { return pointers_.data(); }

 private:
  // Points the option parser's view at arguments_, once it is complete.
  void PointAtArguments();

  std::vector<std::string> arguments_;
  std::vector<const char*> pointers_;
};

#endif

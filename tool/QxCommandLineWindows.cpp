// The platform part of QxCommandLine for Windows: the wide command line,
// split as the platform splits it, each argument in UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <new>

#include "tool/QxCommandLine.h"

namespace {

std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], size, nullptr, nullptr);
  utf8.pop_back();  // the terminator
  return utf8;
}

struct LocalFreer {
  void operator()(wchar_t** block) const { LocalFree(block); }
};

}  // namespace

QxCommandLine::QxCommandLine(int, char*[]) {
  int count = 0;
  const std::unique_ptr<wchar_t*[], LocalFreer> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide) throw std::bad_alloc();  // its only way to fail
  for (int i = 0; i < count; ++i) arguments_.push_back(Utf8(wide[i]));
  PointAtArguments();
}

#include "tool/options/QxOptException.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {

// Formats into a buffer that grows until the whole text fits, because the
// wide printf functions do not promise what they leave behind when the text
// is longer than the space given. Gives up (leaving what fit) past 1M chars.
std::vector<wchar_t> FormatWhole(const wchar_t* format, va_list args) {
  std::vector<wchar_t> text(QxOptException::kMessageSize);
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    int written = std::vswprintf(text.data(), text.size(), format, attempt);
    va_end(attempt);
    if (written >= 0 || text.size() >= (std::size_t{1} << 20)) {
      if (written < 0) text.back() = L'\0';
      return text;
    }
    text.assign(text.size() * 4, L'\0');
  }
}

}  // namespace

QxOptException::QxOptException(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::vector<wchar_t> text = FormatWhole(format, args);
  va_end(args);
  std::size_t length = std::wcslen(text.data());  // terminated by construction
  if (length > kMessageSize - 1) length = kMessageSize - 1;
  std::wmemcpy(message_, text.data(), length);
  message_[length] = L'\0';
}

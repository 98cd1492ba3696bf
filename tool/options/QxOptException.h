#ifndef QX_TOOL_OPTIONS_QXOPTEXCEPTION_H
#define QX_TOOL_OPTIONS_QXOPTEXCEPTION_H

#include <cstddef>

// Thrown by value by the option parser for every command-line error. Carries
// its formatted message in a fixed buffer, so throwing needs no allocation; a
// longer message is cut at the end of the buffer.
class QxOptException {
 public:
  static constexpr std::size_t kMessageSize = 1024;  // characters, the null included

  // printf-style formatting with wide characters: "%ls" takes a wide string.
  explicit QxOptException(const wchar_t* format, ...);
  virtual ~QxOptException() = default;

  const wchar_t* Message() const { return message_; }

 private:
  wchar_t message_[kMessageSize];
};

#endif

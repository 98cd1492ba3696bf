#ifndef QX_TOOL_QXFILE_H
#define QX_TOOL_QXFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A binary file of the converter, named by the wide text that the option
// parser produced. Reading and writing are unbuffered (the converter moves
// whole megabytes at a time) and sequential, so files of any length work;
// every call reports failure, and Error() holds the errno of the last one.
//
// How a wide name reaches the file system, and what makes two names the same
// file, depend on the platform: QxFilePosix.cpp holds those parts.
class QxFile {
 public:
  QxFile() = default;
  ~QxFile();  // closes without looking at the result; Close() is the checked way
  QxFile(const QxFile&) = delete;
  QxFile& operator=(const QxFile&) = delete;

  bool OpenRead(const std::wstring& name);
  bool OpenWrite(const std::wstring& name);  // creates or truncates

  // Whether the file that name refers to is this open file (the same file
  // through another path or link included). False when name does not exist.
  bool IsSameFile(const std::wstring& name) const;

  // Reads until count bytes or the end of the file; a shorter result than
  // count is the end of the file unless ReadFailed().
  std::size_t Read(void* data, std::size_t count);
  bool ReadFailed() const { return readFailed_; }
  // Whether fewer bytes have been read than a regular file held when it was
  // opened: after the end of the file, that it was cut short meanwhile.
  // False for what has no size (a pipe, a device).
  bool ReadLessThanItsSize() const { return sizeAtOpen_ >= 0 && bytesRead_ < sizeAtOpen_; }

  bool Write(const void* data, std::size_t count);
  bool SeekToStart();
  bool Close();

  int Error() const { return error_; }

 private:
  bool Open(const std::wstring& name, const char* mode);
  // fopen with the platform's form of the name.
  static std::FILE* OpenByName(const std::wstring& name, const char* mode);
  // The size of an open regular file; -1 for anything else.
  static int64_t RegularFileSize(std::FILE* file);

  std::FILE* file_ = nullptr;
  bool readFailed_ = false;
  int error_ = 0;
  int64_t sizeAtOpen_ = -1;
  int64_t bytesRead_ = 0;
};

#endif

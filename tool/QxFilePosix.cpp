// The platform parts of QxFile for POSIX systems: there a file name is bytes,
// and the option parser's wide text gives the original bytes back.
#include <sys/stat.h>

#include "tool/QxFile.h"
#include "tool/options/QxOptionParser.h"

std::FILE* QxFile::OpenByName(const std::wstring& name, const char* mode) {
  return std::fopen(NarrowOptionText(name).c_str(), mode);
}

int64_t QxFile::RegularFileSize(std::FILE* file) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_size);
}

bool QxFile::IsSameFile(const std::wstring& name) const {
  struct stat mine {};
  struct stat other {};
  if (fstat(fileno(file_), &mine) != 0) return false;
  if (stat(NarrowOptionText(name).c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

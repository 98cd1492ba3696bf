#include "tool/QxFile.h"

#include <cerrno>

QxFile::~QxFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool QxFile::OpenRead(const std::wstring& name) { return Open(name, "rb"); }

bool QxFile::OpenWrite(const std::wstring& name) { return Open(name, "wb"); }

bool QxFile::Open(const std::wstring& name, const char* mode) {
  file_ = OpenByName(name, mode);
  if (file_ == nullptr) {
    error_ = errno;
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
  sizeAtOpen_ = RegularFileSize(file_);
  return true;
}

std::size_t QxFile::Read(void* data, std::size_t count) {
  std::size_t got = std::fread(data, 1, count, file_);
  bytesRead_ += static_cast<int64_t>(got);
  if (got < count && std::ferror(file_)) {
    readFailed_ = true;
    error_ = errno;
  }
  return got;
}

bool QxFile::Write(const void* data, std::size_t count) {
  if (std::fwrite(data, 1, count, file_) == count) return true;
  error_ = errno;
  return false;
}

bool QxFile::SeekToStart() {
  if (std::fseek(file_, 0, SEEK_SET) == 0) return true;
  error_ = errno;
  return false;
}

bool QxFile::Close() {
  std::FILE* file = file_;
  file_ = nullptr;
  if (file == nullptr || std::fclose(file) == 0) return true;
  error_ = errno;
  return false;
}

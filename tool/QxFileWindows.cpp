// The platform parts of QxFile for Windows. QxCommandLine hands the option
// parser the wide command line in UTF-8 and the parser's text gives those
// bytes back; they turn into the UTF-16 name that the wide file functions take.
#include <windows.h>

#include <io.h>

#include <string>

#include "tool/QxFile.h"
#include "tool/options/QxOptionParser.h"

namespace {

std::wstring NativeName(const std::wstring& name) {
  const std::string bytes = NarrowOptionText(name);
  if (bytes.empty()) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  // Bytes that are not UTF-8 give no name at all rather than another file's.
  const int wideLength =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (wideLength <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, &wide[0], wideLength);
  return wide;
}

// The volume and index that identify a file whatever path or link names it.
bool FileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

std::FILE* QxFile::OpenByName(const std::wstring& name, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(NativeName(name).c_str(), wideMode.c_str());
}

int64_t QxFile::RegularFileSize(std::FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size)) {
    return -1;
  }
  return static_cast<int64_t>(size.QuadPart);
}

bool QxFile::IsSameFile(const std::wstring& name) const {
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION other;
  if (!FileIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), mine)) return false;
  HANDLE handle = CreateFileW(NativeName(name).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = FileIdentity(handle, other);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known && mine.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == other.nFileIndexHigh && mine.nFileIndexLow == other.nFileIndexLow;
}

#include "testing/RunProgram.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qxtest {

namespace {

constexpr DWORD kEndMs = 20000;

std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
  wide.pop_back();  // the terminator
  return wide;
}

// One argument as the C runtime and CommandLineToArgvW split it again: in
// quotes, with a quote and the backslashes before a quote escaped.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L" \"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

HANDLE CreateOutputFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadText(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  }
  return lines;
}

// Under Wine, the first process of a session that loads the window manager's
// library (as every program carrying the device library does) starts the
// desktop process, which inherits that process's inheritable handles: were
// that a program started here, its output files would stay open, and could
// not be removed, as long as the desktop runs. This process connects to its
// desktop itself, while it holds no such handle, before any program starts.
void ConnectToDesktop() {
  static const HWND desktop = GetDesktopWindow();
  (void)desktop;
}

// Starts program in dir with its output in dir's files and input as its
// standard input; false when it did not start.
bool Start(const std::string& program, const std::vector<std::string>& args,
           const std::string& dir, bool merged, HANDLE input, PROCESS_INFORMATION* process) {
  ConnectToDesktop();
  const std::wstring folder = Wide(dir);
  std::wstring line;
  AppendQuoted(line, Wide(program));
  for (const std::string& arg : args) AppendQuoted(line, Wide(arg));
  line.erase(0, 1);  // the space before the program

  HANDLE out = CreateOutputFile(folder + L"\\.stdout");
  HANDLE err = merged ? out : CreateOutputFile(folder + L"\\.stderr");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.c_str(), &startup, process);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!merged && err != INVALID_HANDLE_VALUE) CloseHandle(err);
  return started;
}

// The exit code of a process that has ended within ms, else -1.
int Finish(HANDLE process, DWORD ms) {
  DWORD code = 0;
  if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
    return static_cast<int>(code);
  return -1;
}

}  // namespace

ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, bool merged) {
  ProgramOutput result;
  PROCESS_INFORMATION process{};
  if (Start(program, args, dir, merged, GetStdHandle(STD_INPUT_HANDLE), &process)) {
    result.exitCode = Finish(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  const std::wstring folder = Wide(dir);
  result.out = ReadText(folder + L"\\.stdout");
  if (!merged) result.err = ReadText(folder + L"\\.stderr");
  return result;
}

bool FileNamesAreBytes() { return false; }

struct ChildProgram::Process {
  PROCESS_INFORMATION info{};
  HANDLE input = nullptr;  // the writing end of the program's standard input
};

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir)
    : process_(new Process), dir_(dir) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  if (!CreatePipe(&read, &process_->input, &inherit, 0)) return;
  // Only the reading end goes to the program.
  SetHandleInformation(process_->input, HANDLE_FLAG_INHERIT, 0);
  if (!Start(program, args, dir, false, read, &process_->info)) process_->info = {};
  CloseHandle(read);
}

ChildProgram::~ChildProgram() {
  CloseInput();
  if (!process_->info.hProcess) return;
  if (Finish(process_->info.hProcess, kEndMs) == -1) {
    TerminateProcess(process_->info.hProcess, 1);
    WaitForSingleObject(process_->info.hProcess, kEndMs);
  }
  CloseHandle(process_->info.hThread);
  CloseHandle(process_->info.hProcess);
}

bool ChildProgram::Started() const { return process_->info.hProcess != nullptr; }

bool ChildProgram::Write(const std::string& text) {
  DWORD written = 0;
  return process_->input &&
         WriteFile(process_->input, text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr) &&
         written == text.size();
}

void ChildProgram::CloseInput() {
  if (!process_->input) return;
  CloseHandle(process_->input);
  process_->input = nullptr;
}

int ChildProgram::Wait(int timeoutMs) {
  if (!process_->info.hProcess) return -1;
  return Finish(process_->info.hProcess, static_cast<DWORD>(timeoutMs));
}

std::string ChildProgram::Output() const { return ReadText(Wide(dir_) + L"\\.stdout"); }

}  // namespace qxtest

#include "testing/RunProgram.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace qxtest {

namespace {

constexpr int kEndMs = 20000;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies of the programs that run as other users, in a folder that every
// user can reach: the build folder may lie below one that only its owner may
// enter, such as root's home folder (mode 0700). The folder goes when the
// test program ends.
class SharedPrograms {
 public:
  ~SharedPrograms() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // The path of a copy of program that every user may run; program itself
  // when no copy can be made, so that the run fails as it would have.
  std::string CopyOf(const std::string& program) {
    namespace fs = std::filesystem;
    const std::lock_guard<std::mutex> guard(mutex_);
    const auto known = copies_.find(program);
    if (known != copies_.end()) return known->second;
    if (dir_.empty() && !MakeFolder()) return program;
    // Numbered, so that two programs of one name do not meet.
    const std::string copy =
        dir_ + "/" + std::to_string(copies_.size()) + "-" + fs::path(program).filename().string();
    std::error_code error;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(copy, fs::perms(0755), error);
    if (error) return program;
    copies_[program] = copy;
    return copy;
  }

 private:
  bool MakeFolder() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "qx-programs-XXXXXX");
    if (error || !mkdtemp(pattern.data())) return false;
    std::filesystem::permissions(pattern, std::filesystem::perms(0755), error);
    dir_ = pattern;
    return !error;
  }

  std::mutex mutex_;
  std::string dir_;
  std::map<std::string, std::string> copies_;
};

SharedPrograms& TheSharedPrograms() {
  static SharedPrograms programs;
  return programs;
}

// The exit code of a child that could not become the program.
constexpr int kNotStarted = 127;

// Becomes program in dir, run as user, with its streams as Spawn gives them.
// Runs in a child of a process that may have other threads: only calls that
// are safe there, and the paths made before the fork.
[[noreturn]] void ExecAs(unsigned user, const char* program, char* const* argv, const char* dir,
                         const char* outPath, const char* errPath, bool merged, int input) {
  const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = merged ? out : open(errPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (chdir(dir) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      (input >= 0 && dup2(input, 0) < 0))
    _exit(kNotStarted);
  // The groups first, while the process may still change them.
  if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
      setresuid(user, user, user) != 0)
    _exit(kNotStarted);
  execve(program, argv, environ);
  _exit(kNotStarted);
}

// Starts program in dir with its output in dir's files and, when input is a
// descriptor, that as its standard input; as user when one is given. The
// process id, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir, bool merged, int input, const unsigned* user = nullptr) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string outPath = dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
  if (user) {
    const std::string reachable = TheSharedPrograms().CopyOf(program);
    const pid_t pid = fork();
    if (pid == 0)
      ExecAs(*user, reachable.c_str(), argv.data(), dir.c_str(), outPath.c_str(), errPath.c_str(),
             merged, input);
    return pid;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (merged) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const bool spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return spawned ? pid : -1;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

ProgramOutput Run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir, bool merged, const unsigned* user) {
  ProgramOutput result;
  const pid_t pid = Spawn(program, args, dir, merged, -1, user);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) result.exitCode = ExitCode(status);
  result.out = ReadText(dir + "/.stdout");
  if (!merged) result.err = ReadText(dir + "/.stderr");
  return result;
}

}  // namespace

ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, bool merged) {
  return Run(program, args, dir, merged, nullptr);
}

ProgramOutput RunProgramAs(unsigned user, const std::string& program,
                           const std::vector<std::string>& args, const std::string& dir) {
  return Run(program, args, dir, false, &user);
}

bool FileNamesAreBytes() { return true; }

struct ChildProgram::Process {
  pid_t pid = -1;
  int input = -1;  // our end of the socket that is the program's standard input
  bool ended = false;
  int exitCode = -1;  // once ended
};

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir)
    : process_(new Process), dir_(dir) {
  Start(program, args, nullptr);
}

ChildProgram::ChildProgram(unsigned user, const std::string& program,
                           const std::vector<std::string>& args, const std::string& dir)
    : process_(new Process), dir_(dir) {
  Start(program, args, &user);
}

void ChildProgram::Start(const std::string& program, const std::vector<std::string>& args,
                         const unsigned* user) {
  // A socket rather than a pipe, so that writing to a program that has ended
  // is an error to report (MSG_NOSIGNAL) instead of a signal that ends us.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  process_->pid = Spawn(program, args, dir_, false, ends[1], user);
  close(ends[1]);
  process_->input = ends[0];
}

ChildProgram::~ChildProgram() {
  CloseInput();
  if (Wait(kEndMs) == -1 && process_->pid > 0 && !process_->ended) {
    kill(process_->pid, SIGKILL);
    waitpid(process_->pid, nullptr, 0);
  }
}

bool ChildProgram::Started() const { return process_->pid > 0; }

bool ChildProgram::Write(const std::string& text) {
  size_t sent = 0;
  while (process_->input >= 0 && sent < text.size()) {
    const ssize_t n = send(process_->input, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return sent == text.size();
}

void ChildProgram::CloseInput() {
  if (process_->input < 0) return;
  close(process_->input);
  process_->input = -1;
}

int ChildProgram::Wait(int timeoutMs) {
  if (process_->pid <= 0) return -1;
  if (process_->ended) return process_->exitCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(process_->pid, &status, WNOHANG);
    if (done == process_->pid) {
      process_->ended = true;
      process_->exitCode = ExitCode(status);
      return process_->exitCode;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ChildProgram::Output() const { return ReadText(dir_ + "/.stdout"); }

}  // namespace qxtest

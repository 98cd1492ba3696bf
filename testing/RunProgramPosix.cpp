#include "testing/RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace qxtest {

namespace {

constexpr int kEndMs = 20000;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts program in dir with its output in dir's files and, when input is a
// descriptor, that as its standard input. The process id, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir, bool merged, int input) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string outPath = dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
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

}  // namespace

ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, bool merged) {
  ProgramOutput result;
  const pid_t pid = Spawn(program, args, dir, merged, -1);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) result.exitCode = ExitCode(status);
  result.out = ReadText(dir + "/.stdout");
  if (!merged) result.err = ReadText(dir + "/.stderr");
  return result;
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
  // A socket rather than a pipe, so that writing to a program that has ended
  // is an error to report (MSG_NOSIGNAL) instead of a signal that ends us.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  process_->pid = Spawn(program, args, dir, false, ends[1]);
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

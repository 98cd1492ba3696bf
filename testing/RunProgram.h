#ifndef QX_TESTING_RUNPROGRAM_H
#define QX_TESTING_RUNPROGRAM_H

#include <memory>
#include <string>
#include <vector>

// Runs a built program for end-to-end tests, on POSIX systems and on Windows
// alike (RunProgramPosix.cpp, RunProgramWindows.cpp).
namespace qxtest {

struct ProgramOutput {
  int exitCode = -1;  // -1 when the program could not run or did not exit
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs program with args in the folder dir and waits for it to end. Its two
// streams are captured in the files ".stdout" and ".stderr" in dir; with
// merged set both go to the one file and err stays empty. Names and
// arguments are UTF-8. Lines end in "\n" on every platform: the "\r\n" of
// Windows text streams is turned back. On Windows a program name without a
// folder is looked up first beside the running test program.
ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, bool merged = false);

#ifndef _WIN32
// As RunProgram, as another user: the user id user, with the group of the
// same id and no supplementary groups. Only a test run as root can do this
// (CI runs as root; a test should skip otherwise). The program runs from a
// copy in a temporary folder that every user can reach, so that a build
// below a private folder still works; dir needs to be searchable by it only.
ProgramOutput RunProgramAs(unsigned user, const std::string& program,
                           const std::vector<std::string>& args, const std::string& dir);
#endif

// Whether file names are the very bytes the program is given (POSIX), rather
// than text (Windows).
bool FileNamesAreBytes();

// A built program left running while the test talks to it: its standard
// input is fed through Write, its two streams go to ".stdout" and ".stderr"
// in dir as with RunProgram. A program still running when the object goes
// has its input closed, is given 20 s to end and is then killed.
class ChildProgram {
public:
  ChildProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir);
#ifndef _WIN32
  // As another user, as RunProgramAs.
  ChildProgram(unsigned user, const std::string& program, const std::vector<std::string>& args,
               const std::string& dir);
#endif
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Whether the program was started.
  bool Started() const;
  // Writes text to the program's standard input; false once it cannot.
  bool Write(const std::string& text);
  // Ends the program's standard input.
  void CloseInput();
  // Waits up to timeoutMs for the program to end: its exit code, or -1 when
  // it is still running (or never ran).
  int Wait(int timeoutMs);
  // What the program has written to standard output so far.
  std::string Output() const;

private:
  struct Process;
#ifndef _WIN32
  void Start(const std::string& program, const std::vector<std::string>& args,
             const unsigned* user);
#endif
  std::unique_ptr<Process> process_;
  std::string dir_;
};

}  // namespace qxtest

#endif

#ifndef QX_TESTING_PIPETESTDIRECTORY_H
#define QX_TESTING_PIPETESTDIRECTORY_H

#include <string>
#include <vector>

// Gives a test pipe names and a new directory of its own. On Linux the
// directory is also the test's pipe namespace: the Win32 stand-in uses it for
// as long as the object lives (through QX_WIN32_PIPE_DIR), so that tests run
// in parallel without meeting. On Windows the names alone keep tests apart.
class PipeTestDirectory {
public:
    // What the directory is to the stand-in.
    enum class Users {
        kOwn,     // private to this user
        kShared,  // shared by the users of the machine: sticky and open to all,
                  // which the stand-in takes from root only (a test run as root)
    };

    explicit PipeTestDirectory(Users users = Users::kOwn);
    ~PipeTestDirectory();
    PipeTestDirectory(const PipeTestDirectory&) = delete;
    PipeTestDirectory& operator=(const PipeTestDirectory&) = delete;

    // A pipe name no other test or process uses: stem, the process id and a
    // counter.
    std::string UniqueName(const char* stem);
    // "\\.\pipe\" + name.
    static std::string PathOf(const std::string& name);
    // The directory, removed with everything in it at the end.
    const std::string& Directory() const { return directory_; }
    // A new folder beside the directory for one program's output, which
    // every user may enter (for a program run as another user); removed at
    // the end with the directory.
    std::string NewWorkFolder();

private:
    std::string directory_;
    int next_ = 0;
    std::vector<std::string> workFolders_;
};

#endif

// The device service and a client's event pipe across users, on the Linux
// stand-in: the substitute service, run as root (the system), connects to the
// event pipe of a client process run as another user and sends it events,
// while a third user cannot open that pipe. The test runs as root, as CI
// does, and is skipped otherwise.
#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Users that no account of the machine is expected to have.
constexpr unsigned kClientUser = 64111;
constexpr unsigned kThirdUser = 64112;

class SubstituteServiceUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes of other users";
    }
    void TearDown() override
    {
        if (service_) {
            service_->Write("quit\n");
            EXPECT_EQ(service_->Wait(qxtest::kHangMs), 0);
        }
    }

    // A folder for one program's output, which every user may enter.
    std::string NewWorkDir() { return pipes_.NewWorkFolder(); }

    // Waits until the program has written text (20 s at most).
    static bool AwaitOutput(qxtest::ChildProgram& program, const std::string& text)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
        while (program.Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The machine's pipe directory, shared by every user; made by root.
    PipeTestDirectory pipes_{PipeTestDirectory::Users::kShared};
    std::unique_ptr<qxtest::ChildProgram> service_;
};

TEST_F(SubstituteServiceUsers, AServiceRunAsRootReachesAClientOfAnotherUserAndNoThirdUserCan)
{
    service_ = std::make_unique<qxtest::ChildProgram>(QX_SUBSTITUTE_SERVICE,
                                                      std::vector<std::string>{}, NewWorkDir());
    ASSERT_TRUE(AwaitOutput(*service_, "serving")) << service_->Output();

    qxtest::ChildProgram client(kClientUser, QX_EVENT_CLIENT_PEER, {"2"}, NewWorkDir());
    ASSERT_TRUE(AwaitOutput(client, "enabled\n")) << client.Output();
    const std::string output = client.Output();
    const size_t at = output.find("pipe ");
    ASSERT_NE(at, std::string::npos);
    const std::string pipe = output.substr(at + 5, output.find('\n', at) - at - 5);

    // Another user knows the name, yet the pipe lets in its user and root
    // alone.
    const qxtest::ProgramOutput intruder =
        qxtest::RunProgramAs(kThirdUser, QX_PIPE_USER_PEER, {"open", pipe}, NewWorkDir());
    EXPECT_EQ(intruder.out, "error " + std::to_string(ERROR_ACCESS_DENIED) + "\n");

    ASSERT_TRUE(service_->Write("plug 21\nunplug 22\n"));
    EXPECT_EQ(client.Wait(qxtest::kHangMs), 0) << client.Output();
    EXPECT_EQ(client.Output(), output + "event 1 3 21\nevent 2 3 22\n");
}

}  // namespace

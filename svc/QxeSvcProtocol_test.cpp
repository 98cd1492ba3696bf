// The protocol header's table of message sizes, by which the client and the
// substitute service both build and check every exchange: a slip in it would
// pass between the two unseen, so it is held against the sizes the tests
// write out.
#include "svc/QxeSvcProtocol.h"

#include "svc/ScriptedService_test.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace qxe;

namespace {

TEST(QxeSvcProtocol, EveryCommandHasTheServicesMessageSizes)
{
    ASSERT_EQ(std::size(kCommandSizes), size_t(kCommandCount));
    for (const CommandSizes& sizes : kCommandSizes) {
        SCOPED_TRACE(testing::Message() << "command " << sizes.command);
        ASSERT_LT(sizes.command, kCommandCount);
        EXPECT_EQ(kRequestBytes[sizes.command], sizes.requestBytes);
        EXPECT_EQ(kReplyBytes[sizes.command], sizes.replyBytes);
    }
}

}  // namespace

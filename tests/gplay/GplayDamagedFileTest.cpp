// A completed-payment file over the reader's bounds at pay init, against the services
// sandbox and the sandbox store.
#include <dirent.h>

#include <gtest/gtest.h>

#include <orb/pay/SDKPayV3.h>

#include "gplay/GplayFixture.h"
#include "gplay/PayFileTestSupport.h"

namespace ORB::GplayTest {
namespace {

using Code = SDKPayV3ErrorCode;

// A crafted completed-payment file, a million references to one dictionary (5 MB that
// would decode to gigabytes), is damaged: kept aside as it was and logged once; pay init
// and a purchase then go on as on a fresh device.
TEST_F(GplayTest, FileOverTheReadersBoundsIsSetAsideAndPaymentGoesOn) {
    auto store = UseSandboxStore();
    const std::string crafted = ORB::Test::Gplay::SharedDictionaryFile(1000000);
    ORB::Test::Gplay::WriteBytes(log.DataPath() + "/ORB_GPLAY_PATH", crafted);
    Ready();
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    Settle();
    EXPECT_TRUE(PayFile().empty());  // verified "0" and removed from the new file
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    std::size_t logged = 0;
    for (const std::string& line : log.Lines(ORB::Test::LogCapture::Level::Error))
        if (line.find("[golay]:DeserializeObject error over bounds: the list has 1000000 elements") !=
            std::string::npos)
            ++logged;
    EXPECT_EQ(logged, 1u);
    std::string aside;
    if (DIR* dir = ::opendir(log.DataPath().c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name).rfind("ORB_GPLAY_PATH.unreadable-", 0) == 0) aside = e->d_name;
        ::closedir(dir);
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ORB::Test::Gplay::ReadBytes(log.DataPath() + "/" + aside), crafted);
}

}  // namespace
}  // namespace ORB::GplayTest

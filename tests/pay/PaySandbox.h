#pragma once
// Fixture of the end-to-end pay tests: a private data folder, a manual clock, the
// services sandbox on loopback, discovery pointed at it, a signed-in player with a
// selected character, and the test store registered as "gplay".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>
#include <orb/services/Sandbox.h>

#include "pay/TestStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace ORB::PayTest {

// What one pay callback reported.
struct Report {
    SDKPayV3ErrorCode code;
    std::string message;
    std::string data;
    std::optional<std::vector<Json>> list;
};

class PaySandboxTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // The player's purchase request for a product of the sandbox's catalogue.
    BuyItemInfo Item(const std::string& cpProduct = "kq.gem.60", const std::string& payToken = "pt-1") const;

    // Runs BuyItem and pumps until its one report (and everything it started) is done.
    std::vector<Report> Buy(const BuyItemInfo& info);
    std::vector<Report> ProductList(const std::string& provider = "gplay");
    // Pumps until no request is in flight and the dispatcher is idle.
    void Settle();

    std::uint64_t Count(const std::string& path) const { return sandbox->RequestCount(payPath + path); }
    void Fault(const std::string& path, int status, const std::string& body, int count = 1);

    // The local order file as JSON (an empty object when there is none).
    Json OrderFile() const;
    std::string OrderFileText() const;
    void WriteOrderFile(const std::string& text) const;

    ORB::Test::LogCapture log{false};
    ORB::Test::ManualTime time;
    std::unique_ptr<orb::services::Sandbox> sandbox;
    TestStore* store = nullptr;
    std::string accountId;
    std::string payPath;  // the pay service's path at the sandbox, as discovery named it
    const std::string characterId = "1";
    const std::string serverId = "1";
};

}  // namespace ORB::PayTest

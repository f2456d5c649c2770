#pragma once
// How the Google Play proxy's shared purchase cases (GplayCases.h) drive one store: the
// sandbox store in C++, or the Java bridge over the fake billing library on the JVM.
// The store signs with the services sandbox's key and keeps what it owns in the test's
// data folder, so that a purchase outlives the process that made it, as on Google Play.
#include <cstddef>
#include <memory>
#include <string>

#include <orb/platform/Billing.h>

#include "billing/BackendDriver.h"

namespace ORB::GplayTest {

class GplayStoreDriver : public BillingTest::BackendDriver {
  public:
    // Before NewBackend(): the key purchases are signed with, and the folder the store
    // keeps its purchases in.
    virtual void Configure(const std::string& signingKeyPem, const std::string& folder) = 0;
    // The same store, seen from a new process of the app: what it owns is read again
    // from its folder; catalogue and scripting stay.
    virtual std::shared_ptr<Platform::Billing::Backend> Reopen() = 0;
    // Purchases the store owns (purchased or pending, not consumed).
    virtual std::size_t OwnedCount() = 0;
    // Waits until the store has delivered what it has queued; false when it cannot tell.
    virtual bool Idle() = 0;
    // The store ends the process at one of its own steps: "launch" (the sheet opens) or
    // "report" (the payment is taken, the app not told yet). False when the driver cannot
    // do it itself; the case then detects the step from the store's file (OwnsOnDisk).
    virtual bool HaltAt(const std::string& step) = 0;
    // Any thread: whether the store's file lists a purchase for the order.
    virtual bool OwnsOnDisk(const std::string& orderId) = 0;
    // Any thread: the order of the purchase the store's file lists with this token ("" when none).
    virtual std::string OrderOfToken(const std::string& purchaseToken) = 0;
};

struct GplayStoreFactory {
    std::string name;
    std::unique_ptr<GplayStoreDriver> (*make)();
};

inline void PrintTo(const GplayStoreFactory& factory, std::ostream* out) {
    *out << factory.name;
}

// Each program that runs the cases defines it: its store driver by name (the kill
// cases' child process finds its store this way).
std::unique_ptr<GplayStoreDriver> MakeStoreDriver(const std::string& name);

}  // namespace ORB::GplayTest

// Java exceptions thrown inside the billing library, and C++ listeners that throw:
// each becomes a failure of that one call, never a crash or a pending exception.
#include <functional>
#include <stdexcept>

#include "billing_jni/BillingJniFixture.h"
#include "support/LogCapture.h"

namespace ORB::BillingJniTest {
namespace {

// Each case arms one Java exception with FakePlay::ThrowNext, makes a single bridge call and
// checks the BillingResult that call hands back. A table row pairs the Java method that throws
// with a lambda that takes the base fixture and casts it down to JavaFaults, whose helpers reduce
// every call to its result. Each row gets a new backend and a purchase that is still owned, then
// makes its call twice: once with the fault and once without. The last test throws from a C++
// listener instead and checks that later callbacks still arrive.
struct FaultCase {
    const char* method;  // the library method that throws
    // Makes the call that hits the fault and returns what it reported.
    std::function<BillingResult(BillingJniTest&)> call;
};

class JavaFaults : public BillingJniTest {
  public:
    // Uses a recorder of its own, so the setup it reads belongs to this attempt and not to the
    // connection Prepare() made. AwaitIdle() gives a second report time to arrive before the count
    // is checked, as a setup must be reported exactly once.
    BillingResult StartFresh() {
        client_ = NewClient();
        auto state = std::make_shared<StateRecorder>();
        client_->StartConnection(state);
        EXPECT_TRUE(state->setups.Wait());
        FakePlay::AwaitIdle();
        EXPECT_EQ(state->setups.Count(), 1u);
        return state->setups.At(0);
    }
    BillingResult QueryResult() { return Query({"gem"}).result; }
    BillingResult OwnedResult() { return Owned().result; }
    BillingResult ConsumeResult() { return Consume(token_).first; }
    BillingResult LaunchResult() { return client_->LaunchBillingFlow(product_, "a", "p"); }
    void Prepare() {
        Connect();
        product_ = Product("gem");
        auto update = Buy(product_);
        ASSERT_EQ(update.purchases.size(), 1u);
        token_ = update.purchases[0].purchaseToken;
        // An owned product cannot be bought again, so this purchase is consumed to make room for
        // the second Buy().
        ASSERT_TRUE(Consume(token_).first.Ok());
        // Owned again, for the consume and purchase-reading cases.
        update = Buy(product_);
        ASSERT_EQ(update.purchases.size(), 1u);
        token_ = update.purchases[0].purchaseToken;
    }
    ProductDetails product_;
    std::string token_;
};

TEST_F(JavaFaults, AnExceptionInALibraryCallFailsThatCallOnly) {
    const FaultCase cases[] = {
        {"build", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).StartFresh(); }},
        {"startConnection", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).StartFresh(); }},
        {"queryProductDetailsAsync",
         [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).QueryResult(); }},
        // Thrown on the library's thread while the bridge reads the answer.
        {"getTitle", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).QueryResult(); }},
        {"queryPurchasesAsync", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).OwnedResult(); }},
        {"getOriginalJson", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).OwnedResult(); }},
        {"consumeAsync", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).ConsumeResult(); }},
        {"launchBillingFlow", [](BillingJniTest& t) { return static_cast<JavaFaults&>(t).LaunchResult(); }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.method);
        backend_ = driver_.NewBackend();
        client_.reset();
        Prepare();
        // Armed only after Prepare(), whose own purchases and consume would otherwise use up the
        // fault.
        FakePlay::ThrowNext(c.method, std::string("boom in ") + c.method);
        const BillingResult failed = c.call(*this);
        EXPECT_EQ(failed.responseCode, 6);
        EXPECT_NE(
            failed.debugMessage.find(std::string("java.lang.IllegalStateException: boom in ") + c.method),
            std::string::npos)
            << failed.debugMessage;
        // The fault was one call's: the same call works again.
        const BillingResult again = c.call(*this);
        // Asks only that the error is gone, not that the call succeeds: the launch row, for one,
        // repeats its call while the product is still owned.
        EXPECT_NE(again.responseCode, 6) << again.debugMessage;
        // Taking the output empties the buffer, so a JNI warning shows up under the row that
        // caused it.
        EXPECT_EQ(WarningLines(TakeJvmOutput()), "");
    }
}

TEST_F(BillingJniTest, AListenerThatThrowsDoesNotReachTheLibrarysThread) {
    ORB::Test::LogCapture log(false);
    struct Throwing : PurchasesUpdatedListener {
        Reports<int> calls;
        void OnPurchasesUpdated(const BillingResult&, const std::vector<Purchase>&) override {
            // Counted before the throw; after it, Wait() would never see the call.
            calls.Add(1);
            throw std::runtime_error("listener bug");
        }
    };
    auto throwing = std::make_shared<Throwing>();
    client_ = backend_->NewClient(throwing);
    client_->StartConnection(state_);
    ASSERT_TRUE(state_->setups.Wait());
    FakePlay::AddProduct("gem", "Gem", "$1", "USD");
    auto product = Query({"gem"}).products.at(0);
    // Outcome 1 cancels the first sheet, so the product stays unowned and can be launched again.
    FakePlay::SetNextOutcome(1, 6);
    EXPECT_TRUE(client_->LaunchBillingFlow(product, "a", "p").Ok());
    ASSERT_TRUE(throwing->calls.Wait(1));
    EXPECT_TRUE(client_->LaunchBillingFlow(product, "a", "p").Ok());
    ASSERT_TRUE(throwing->calls.Wait(2));  // the library's thread lived on
    // The count rises before the exception leaves the listener, so Wait(2) can return while that
    // callback is still being handled.
    FakePlay::AwaitIdle();
    EXPECT_TRUE(log.AnyLineContains("billing listener threw: listener bug"));
}

}  // namespace
}  // namespace ORB::BillingJniTest

#pragma once
// A store backend for the kill cases' child processes: the store as it is, with one
// check in front of every consume. A purchase may leave the store only once the service
// has granted its order; a consume before that ends the process at once with
// kConsumedEarly, whatever else the child was to do, so the parent sees it.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <httplib.h>

#include <orb/platform/Billing.h>
#include <orb/platform/Json.h>

namespace ORB::GplayTest {

class GrantBeforeConsume : public Platform::Billing::Backend {
  public:
    static constexpr int kConsumedEarly = 13;
    static constexpr int kNoAnswer = 14;
    // orderOfToken: the order of a purchase the store owns, by its token ("" when none).
    // serviceUrl: the services sandbox, whose loopback admin view tells an order's grants.
    GrantBeforeConsume(std::shared_ptr<Platform::Billing::Backend> store,
                       std::function<std::string(const std::string&)> orderOfToken, std::string serviceUrl)
        : store_(std::move(store)),
          orderOfToken_(std::move(orderOfToken)),
          serviceUrl_(std::move(serviceUrl)) {}

    std::shared_ptr<Platform::Billing::BillingClient> NewClient(
        std::shared_ptr<Platform::Billing::PurchasesUpdatedListener> listener) override {
        return std::make_shared<Client>(store_->NewClient(std::move(listener)), *this);
    }
    Platform::Billing::Preferences& ActivityPreferences() override { return store_->ActivityPreferences(); }

  private:
    using BillingClient = Platform::Billing::BillingClient;

    class Client : public BillingClient {
      public:
        Client(std::shared_ptr<BillingClient> inner, GrantBeforeConsume& guard)
            : inner_(std::move(inner)), guard_(guard) {}
        void StartConnection(
            std::shared_ptr<Platform::Billing::BillingClientStateListener> listener) override {
            inner_->StartConnection(std::move(listener));
        }
        bool IsReady() const override { return inner_->IsReady(); }
        void EndConnection() override { inner_->EndConnection(); }
        void QueryProductDetailsAsync(const std::vector<std::string>& productIds,
                                      ProductDetailsResponseListener listener) override {
            inner_->QueryProductDetailsAsync(productIds, std::move(listener));
        }
        Platform::Billing::BillingResult LaunchBillingFlow(const Platform::Billing::ProductDetails& product,
                                                           const std::string& obfuscatedAccountId,
                                                           const std::string& obfuscatedProfileId) override {
            return inner_->LaunchBillingFlow(product, obfuscatedAccountId, obfuscatedProfileId);
        }
        void QueryPurchasesAsync(PurchasesResponseListener listener) override {
            inner_->QueryPurchasesAsync(std::move(listener));
        }
        void ConsumeAsync(const std::string& purchaseToken, ConsumeResponseListener listener) override {
            guard_.Check(purchaseToken);
            inner_->ConsumeAsync(purchaseToken, std::move(listener));
        }

      private:
        const std::shared_ptr<BillingClient> inner_;
        GrantBeforeConsume& guard_;
    };

    // A token the store does not own has nothing to lose.
    void Check(const std::string& purchaseToken) const {
        const std::string orderId = orderOfToken_(purchaseToken);
        if (orderId.empty()) return;
        httplib::Client service(serviceUrl_);
        const httplib::Result answer = service.Get("/admin/orders/" + orderId);
        const Json order = answer ? JsonUtil::Parse(answer->body) : Json();
        if (!order.is_object() || !order.contains("grant_count")) {
            std::fprintf(stderr, "gplay child: the service did not show order %s\n", orderId.c_str());
            ::_exit(kNoAnswer);
        }
        if (order.value("grant_count", 0) >= 1) return;
        std::fprintf(stderr, "gplay child: order %s consumed before the service granted it\n",
                     orderId.c_str());
        ::_exit(kConsumedEarly);
    }

    const std::shared_ptr<Platform::Billing::Backend> store_;
    const std::function<std::string(const std::string&)> orderOfToken_;
    const std::string serviceUrl_;
};

}  // namespace ORB::GplayTest

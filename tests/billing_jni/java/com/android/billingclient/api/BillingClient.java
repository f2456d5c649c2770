package com.android.billingclient.api;

import android.app.Activity;
import android.content.Context;

/** Test double of the billing library's BillingClient; FakePlayStore scripts it. */
public abstract class BillingClient {
    public abstract void startConnection(BillingClientStateListener listener);

    public abstract void endConnection();

    public abstract boolean isReady();

    public abstract void queryProductDetailsAsync(
            QueryProductDetailsParams params, ProductDetailsResponseListener listener);

    public abstract BillingResult launchBillingFlow(Activity activity, BillingFlowParams params);

    public abstract void queryPurchasesAsync(QueryPurchasesParams params, PurchasesResponseListener listener);

    public abstract void consumeAsync(ConsumeParams consumeParams, ConsumeResponseListener listener);

    public static Builder newBuilder(Context context) {
        return new Builder(context);
    }

    /** BillingClient.ProductType of the library. */
    public @interface ProductType {
        String INAPP = "inapp";
        String SUBS = "subs";
    }

    /** BillingClient.BillingResponseCode of the library. */
    public @interface BillingResponseCode {
        int FEATURE_NOT_SUPPORTED = -2;
        int SERVICE_DISCONNECTED = -1;
        int OK = 0;
        int USER_CANCELED = 1;
        int SERVICE_UNAVAILABLE = 2;
        int BILLING_UNAVAILABLE = 3;
        int ITEM_UNAVAILABLE = 4;
        int DEVELOPER_ERROR = 5;
        int ERROR = 6;
        int ITEM_ALREADY_OWNED = 7;
        int ITEM_NOT_OWNED = 8;
        int NETWORK_ERROR = 12;
    }

    public static final class Builder {
        private final Context context;
        private PurchasesUpdatedListener listener;
        private PendingPurchasesParams pending;

        private Builder(Context context) {
            this.context = context;
        }

        public Builder setListener(PurchasesUpdatedListener listener) {
            this.listener = listener;
            return this;
        }

        public Builder enablePendingPurchases(PendingPurchasesParams pendingPurchasesParams) {
            pending = pendingPurchasesParams;
            return this;
        }

        public BillingClient build() {
            FakePlayStore.maybeThrow("build");
            if (context == null) throw new IllegalArgumentException("Please provide a valid Context.");
            if (listener == null) throw new IllegalArgumentException("Please provide a valid listener for purchases updates.");
            if (pending == null || !pending.oneTimeProducts) {
                throw new IllegalArgumentException("Pending purchases for one-time products must be supported.");
            }
            return new FakeBillingClient(listener);
        }
    }
}

package com.android.billingclient.api;

/** Test double of the billing library's PendingPurchasesParams. */
public final class PendingPurchasesParams {
    final boolean oneTimeProducts;

    private PendingPurchasesParams(boolean oneTimeProducts) {
        this.oneTimeProducts = oneTimeProducts;
    }

    public static Builder newBuilder() {
        return new Builder();
    }

    public static final class Builder {
        private boolean oneTimeProducts;

        private Builder() {}

        public Builder enableOneTimeProducts() {
            oneTimeProducts = true;
            return this;
        }

        public Builder enablePrepaidPlans() {
            return this;
        }

        public PendingPurchasesParams build() {
            return new PendingPurchasesParams(oneTimeProducts);
        }
    }
}

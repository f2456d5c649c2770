package com.android.billingclient.api;

/** Test double of the billing library's ConsumeParams. */
public final class ConsumeParams {
    final String purchaseToken;

    private ConsumeParams(String purchaseToken) {
        this.purchaseToken = purchaseToken;
    }

    public String getPurchaseToken() {
        return purchaseToken;
    }

    public static Builder newBuilder() {
        return new Builder();
    }

    public static final class Builder {
        private String purchaseToken;

        private Builder() {}

        public Builder setPurchaseToken(String purchaseToken) {
            this.purchaseToken = purchaseToken;
            return this;
        }

        public ConsumeParams build() {
            if (purchaseToken == null) throw new IllegalArgumentException("Purchase token must be set");
            return new ConsumeParams(purchaseToken);
        }
    }
}

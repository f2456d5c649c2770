package com.android.billingclient.api;

/** Test double of the billing library's QueryPurchasesParams. */
public final class QueryPurchasesParams {
    final String productType;

    private QueryPurchasesParams(String productType) {
        this.productType = productType;
    }

    public static Builder newBuilder() {
        return new Builder();
    }

    public static final class Builder {
        private String productType;

        private Builder() {}

        public Builder setProductType(String productType) {
            this.productType = productType;
            return this;
        }

        public QueryPurchasesParams build() {
            if (productType == null) throw new IllegalArgumentException("Product type must be set");
            return new QueryPurchasesParams(productType);
        }
    }
}

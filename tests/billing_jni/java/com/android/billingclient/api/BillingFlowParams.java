package com.android.billingclient.api;

import java.util.ArrayList;
import java.util.List;

/** Test double of the billing library's BillingFlowParams. */
public final class BillingFlowParams {
    final List<ProductDetailsParams> products;
    final String obfuscatedAccountId;
    final String obfuscatedProfileId;

    private BillingFlowParams(List<ProductDetailsParams> products, String accountId, String profileId) {
        this.products = products;
        this.obfuscatedAccountId = accountId;
        this.obfuscatedProfileId = profileId;
    }

    public static Builder newBuilder() {
        return new Builder();
    }

    public static final class Builder {
        private List<ProductDetailsParams> products;
        private String accountId;
        private String profileId;

        private Builder() {}

        public Builder setProductDetailsParamsList(List<ProductDetailsParams> productDetailsParamsList) {
            products = new ArrayList<>(productDetailsParamsList);
            return this;
        }

        public Builder setObfuscatedAccountId(String obfuscatedAccountid) {
            accountId = obfuscatedAccountid;
            return this;
        }

        public Builder setObfuscatedProfileId(String obfuscatedProfileId) {
            profileId = obfuscatedProfileId;
            return this;
        }

        public BillingFlowParams build() {
            if (products == null || products.isEmpty()) {
                throw new IllegalArgumentException("Details of the products must be provided.");
            }
            return new BillingFlowParams(products, accountId, profileId);
        }
    }

    public static final class ProductDetailsParams {
        final ProductDetails productDetails;

        private ProductDetailsParams(ProductDetails productDetails) {
            this.productDetails = productDetails;
        }

        public static Builder newBuilder() {
            return new Builder();
        }

        public static final class Builder {
            private ProductDetails productDetails;

            private Builder() {}

            public Builder setProductDetails(ProductDetails productDetails) {
                this.productDetails = productDetails;
                return this;
            }

            public Builder setOfferToken(String offerToken) {
                return this;
            }

            public ProductDetailsParams build() {
                if (productDetails == null) throw new NullPointerException("ProductDetails is required");
                return new ProductDetailsParams(productDetails);
            }
        }
    }
}

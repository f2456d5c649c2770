package com.android.billingclient.api;

import java.util.ArrayList;
import java.util.List;

/** Test double of the billing library's QueryProductDetailsParams. */
public final class QueryProductDetailsParams {
    final List<Product> products;

    private QueryProductDetailsParams(List<Product> products) {
        this.products = products;
    }

    public static Builder newBuilder() {
        return new Builder();
    }

    public static final class Builder {
        private List<Product> products;

        private Builder() {}

        public Builder setProductList(List<Product> productList) {
            products = new ArrayList<>(productList);
            return this;
        }

        public QueryProductDetailsParams build() {
            if (products == null || products.isEmpty()) {
                throw new IllegalArgumentException("Product list must be set to a non empty list.");
            }
            return new QueryProductDetailsParams(products);
        }
    }

    public static final class Product {
        final String productId;
        final String productType;

        private Product(String productId, String productType) {
            this.productId = productId;
            this.productType = productType;
        }

        public static Builder newBuilder() {
            return new Builder();
        }

        public static final class Builder {
            private String productId;
            private String productType;

            private Builder() {}

            public Builder setProductId(String productId) {
                this.productId = productId;
                return this;
            }

            public Builder setProductType(String productType) {
                this.productType = productType;
                return this;
            }

            public Product build() {
                if (productId == null) throw new IllegalArgumentException("Product id must be provided.");
                if (productType == null) throw new IllegalArgumentException("Product type must be provided.");
                return new Product(productId, productType);
            }
        }
    }
}

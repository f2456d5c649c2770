package com.android.billingclient.api;

/** Test double of the billing library's UnfetchedProduct. */
public final class UnfetchedProduct {
    private final String productId;
    private final String productType;
    private final int statusCode;

    UnfetchedProduct(String productId, String productType, int statusCode) {
        this.productId = productId;
        this.productType = productType;
        this.statusCode = statusCode;
    }

    public String getProductId() {
        return productId;
    }

    public String getProductType() {
        return productType;
    }

    public int getStatusCode() {
        return statusCode;
    }
}

package com.android.billingclient.api;

import java.util.List;

/** Test double of the billing library's QueryProductDetailsResult. */
public final class QueryProductDetailsResult {
    private final List<ProductDetails> productDetailsList;
    private final List<UnfetchedProduct> unfetchedProductList;

    QueryProductDetailsResult(List<ProductDetails> found, List<UnfetchedProduct> unfetched) {
        productDetailsList = found;
        unfetchedProductList = unfetched;
    }

    public List<ProductDetails> getProductDetailsList() {
        return productDetailsList;
    }

    public List<UnfetchedProduct> getUnfetchedProductList() {
        return unfetchedProductList;
    }
}

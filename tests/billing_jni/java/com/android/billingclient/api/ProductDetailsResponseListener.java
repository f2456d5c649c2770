package com.android.billingclient.api;

/** Test double of the billing library's ProductDetailsResponseListener. */
public interface ProductDetailsResponseListener {
    void onProductDetailsResponse(BillingResult billingResult, QueryProductDetailsResult productDetailsResult);
}

package com.android.billingclient.api;

/** Test double of the billing library's BillingClientStateListener. */
public interface BillingClientStateListener {
    void onBillingSetupFinished(BillingResult billingResult);
    void onBillingServiceDisconnected();
}

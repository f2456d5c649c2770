package com.android.billingclient.api;

/** Test double of the billing library's ConsumeResponseListener. */
public interface ConsumeResponseListener {
    void onConsumeResponse(BillingResult billingResult, String purchaseToken);
}

package com.android.billingclient.api;

import java.util.List;

/** Test double of the billing library's PurchasesResponseListener. */
public interface PurchasesResponseListener {
    void onQueryPurchasesResponse(BillingResult billingResult, List<Purchase> purchases);
}

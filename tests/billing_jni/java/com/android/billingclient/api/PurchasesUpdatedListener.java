package com.android.billingclient.api;

import java.util.List;

/** Test double of the billing library's PurchasesUpdatedListener. */
public interface PurchasesUpdatedListener {
    void onPurchasesUpdated(BillingResult billingResult, List<Purchase> purchases);
}

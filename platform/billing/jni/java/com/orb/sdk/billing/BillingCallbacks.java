package com.orb.sdk.billing;

import com.android.billingclient.api.BillingClientStateListener;
import com.android.billingclient.api.BillingResult;
import com.android.billingclient.api.ConsumeResponseListener;
import com.android.billingclient.api.ProductDetailsResponseListener;
import com.android.billingclient.api.Purchase;
import com.android.billingclient.api.PurchasesResponseListener;
import com.android.billingclient.api.PurchasesUpdatedListener;
import com.android.billingclient.api.QueryProductDetailsResult;
import java.util.List;

/**
 * The billing library's listeners for the native ORB SDK. Each instance carries the
 * token of one native receiver and hands every call on to it, on the library's thread.
 * Created and called only from native code (keep it from R8: orb-billing-rules.pro).
 */
public final class BillingCallbacks
        implements BillingClientStateListener,
                PurchasesUpdatedListener,
                ProductDetailsResponseListener,
                PurchasesResponseListener,
                ConsumeResponseListener {
    private final long token;

    BillingCallbacks(long token) {
        this.token = token;
    }

    @Override
    public void onBillingSetupFinished(BillingResult billingResult) {
        nativeSetupFinished(token, billingResult);
    }

    @Override
    public void onBillingServiceDisconnected() {
        nativeServiceDisconnected(token);
    }

    @Override
    public void onPurchasesUpdated(BillingResult billingResult, List<Purchase> purchases) {
        nativePurchasesUpdated(token, billingResult, purchases);
    }

    @Override
    public void onProductDetailsResponse(BillingResult billingResult, QueryProductDetailsResult result) {
        nativeProductDetails(token, billingResult, result);
    }

    @Override
    public void onQueryPurchasesResponse(BillingResult billingResult, List<Purchase> purchases) {
        nativePurchasesResponse(token, billingResult, purchases);
    }

    @Override
    public void onConsumeResponse(BillingResult billingResult, String purchaseToken) {
        nativeConsumeResponse(token, billingResult, purchaseToken);
    }

    private static native void nativeSetupFinished(long token, BillingResult result);

    private static native void nativeServiceDisconnected(long token);

    private static native void nativePurchasesUpdated(long token, BillingResult result, List<Purchase> purchases);

    private static native void nativeProductDetails(
            long token, BillingResult result, QueryProductDetailsResult productDetailsResult);

    private static native void nativePurchasesResponse(long token, BillingResult result, List<Purchase> purchases);

    private static native void nativeConsumeResponse(long token, BillingResult result, String purchaseToken);
}

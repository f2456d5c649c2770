package com.android.billingclient.api;

import android.app.Activity;

/** The scripted client that BillingClient.Builder builds. */
final class FakeBillingClient extends BillingClient {
    final PurchasesUpdatedListener purchasesListener;
    private BillingClientStateListener stateListener;
    private boolean ready;

    FakeBillingClient(PurchasesUpdatedListener purchasesListener) {
        this.purchasesListener = purchasesListener;
        FakePlayStore.register(this);
    }

    @Override
    public void startConnection(BillingClientStateListener listener) {
        FakePlayStore.maybeThrow("startConnection");
        if (FakePlayStore.takeSetupHold()) {
            synchronized (FakePlayStore.LOCK) {
                stateListener = listener;
            }
            return;
        }
        final BillingResult result = FakePlayStore.takeSetupResult();
        synchronized (FakePlayStore.LOCK) {
            stateListener = listener;
            ready = result.getResponseCode() == BillingResponseCode.OK;
            FakePlayStore.connections++;
        }
        FakePlayStore.deliver(() -> listener.onBillingSetupFinished(result));
    }

    @Override
    public void endConnection() {
        synchronized (FakePlayStore.LOCK) {
            ready = false;
            stateListener = null;
        }
    }

    @Override
    public boolean isReady() {
        FakePlayStore.maybeThrow("isReady");
        synchronized (FakePlayStore.LOCK) {
            return ready;
        }
    }

    /** The service went away: the client hears it once and stays unusable. */
    void disconnect() {
        final BillingClientStateListener listener;
        synchronized (FakePlayStore.LOCK) {
            if (!ready) return;
            ready = false;
            listener = stateListener;
        }
        if (listener != null) FakePlayStore.deliver(listener::onBillingServiceDisconnected);
    }

    boolean ready() {
        synchronized (FakePlayStore.LOCK) {
            return ready;
        }
    }

    @Override
    public void queryProductDetailsAsync(QueryProductDetailsParams params, ProductDetailsResponseListener listener) {
        FakePlayStore.maybeThrow("queryProductDetailsAsync");
        FakePlayStore.queryProducts(this, params, listener);
    }

    @Override
    public BillingResult launchBillingFlow(Activity activity, BillingFlowParams params) {
        FakePlayStore.maybeThrow("launchBillingFlow");
        if (activity == null) throw new NullPointerException("activity");
        return FakePlayStore.launch(this, params);
    }

    @Override
    public void queryPurchasesAsync(QueryPurchasesParams params, PurchasesResponseListener listener) {
        FakePlayStore.maybeThrow("queryPurchasesAsync");
        FakePlayStore.queryPurchases(this, params, listener);
    }

    @Override
    public void consumeAsync(ConsumeParams consumeParams, ConsumeResponseListener listener) {
        FakePlayStore.maybeThrow("consumeAsync");
        FakePlayStore.consume(this, consumeParams, listener);
    }
}

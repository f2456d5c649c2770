package com.orb.sdk.billing;

import android.app.Activity;
import com.android.billingclient.api.BillingClient;
import com.android.billingclient.api.BillingFlowParams;
import com.android.billingclient.api.BillingResult;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Runs BillingClient.launchBillingFlow on the activity's UI thread, as the library
 * requires, for native callers on any thread, and hands its answer back to the caller.
 */
public final class PurchaseFlowLauncher implements Runnable {
    private final Activity activity;
    private final BillingClient client;
    private final BillingFlowParams params;
    private final CountDownLatch done = new CountDownLatch(1);
    private BillingResult result;
    private RuntimeException failure;
    private boolean abandoned;

    private PurchaseFlowLauncher(Activity activity, BillingClient client, BillingFlowParams params) {
        this.activity = activity;
        this.client = client;
        this.params = params;
    }

    /**
     * The library's answer, or null when the UI thread did not get to it within
     * timeoutMillis (the sheet is then not shown at all). A RuntimeException thrown
     * by the library is thrown here, on the caller's thread.
     */
    public static BillingResult launch(
            Activity activity, BillingClient client, BillingFlowParams params, long timeoutMillis)
            throws InterruptedException {
        PurchaseFlowLauncher launcher = new PurchaseFlowLauncher(activity, client, params);
        activity.runOnUiThread(launcher);  // runs at once when called on the UI thread
        boolean finished = launcher.done.await(timeoutMillis, TimeUnit.MILLISECONDS);
        synchronized (launcher) {
            if (!finished && launcher.result == null && launcher.failure == null) {
                launcher.abandoned = true;
                return null;
            }
            if (launcher.failure != null) throw launcher.failure;
            return launcher.result;
        }
    }

    @Override
    public void run() {
        synchronized (this) {
            if (abandoned) return;
        }
        BillingResult answer = null;
        RuntimeException thrown = null;
        try {
            answer = client.launchBillingFlow(activity, params);
        } catch (RuntimeException e) {
            thrown = e;
        }
        synchronized (this) {
            result = answer;
            failure = thrown;
        }
        done.countDown();
    }
}

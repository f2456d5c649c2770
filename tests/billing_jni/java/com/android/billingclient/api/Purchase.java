package com.android.billingclient.api;

import java.util.Collections;
import java.util.List;

/** Test double of the billing library's Purchase: a snapshot of a purchase record. */
public final class Purchase {
    private final String orderId;
    private final String productId;
    private final String purchaseToken;
    private final int purchaseState;
    private final String accountId;
    private final String profileId;
    private final boolean acknowledged;
    private final String originalJson;
    private final String signature;

    /** The store's JSON of a purchase: what the signature covers. */
    static String json(String orderId, String productId, String purchaseToken, int purchaseState,
            String accountId, String profileId, boolean acknowledged) {
        StringBuilder json = new StringBuilder("{");
        if (orderId != null) json.append("\"orderId\":\"").append(orderId).append("\",");
        json.append("\"packageName\":\"com.orb.game\",\"productId\":\"").append(productId).append('"');
        json.append(",\"purchaseState\":").append(purchaseState == PurchaseState.PURCHASED ? 0 : 4);
        json.append(",\"purchaseToken\":\"").append(purchaseToken).append('"');
        if (accountId != null) json.append(",\"obfuscatedAccountId\":\"").append(accountId).append('"');
        if (profileId != null) json.append(",\"obfuscatedProfileId\":\"").append(profileId).append('"');
        json.append(",\"quantity\":1,\"acknowledged\":").append(acknowledged).append('}');
        return json.toString();
    }

    Purchase(String orderId, String productId, String purchaseToken, int purchaseState, String accountId,
            String profileId, boolean acknowledged, String originalJson, String signature) {
        this.orderId = orderId;
        this.productId = productId;
        this.purchaseToken = purchaseToken;
        this.purchaseState = purchaseState;
        this.accountId = accountId;
        this.profileId = profileId;
        this.acknowledged = acknowledged;
        this.originalJson = originalJson;
        this.signature = signature;
    }

    public List<String> getProducts() {
        return Collections.singletonList(productId);
    }

    public String getPurchaseToken() {
        return purchaseToken;
    }

    public int getPurchaseState() {
        return purchaseState;
    }

    public String getSignature() {
        return signature;
    }

    public String getOriginalJson() {
        FakePlayStore.maybeThrow("getOriginalJson");
        return originalJson;
    }

    public String getOrderId() {
        return orderId;
    }

    public boolean isAcknowledged() {
        return acknowledged;
    }

    public int getQuantity() {
        return 1;
    }

    public AccountIdentifiers getAccountIdentifiers() {
        if (accountId == null && profileId == null) return null;
        return new AccountIdentifiers(accountId, profileId);
    }

    /** Purchase.PurchaseState of the library. */
    public @interface PurchaseState {
        int UNSPECIFIED_STATE = 0;
        int PURCHASED = 1;
        int PENDING = 2;
    }
}

package com.android.billingclient.api;

/** Test double of the billing library's AccountIdentifiers. */
public final class AccountIdentifiers {
    private final String obfuscatedAccountId;
    private final String obfuscatedProfileId;

    AccountIdentifiers(String obfuscatedAccountId, String obfuscatedProfileId) {
        this.obfuscatedAccountId = obfuscatedAccountId;
        this.obfuscatedProfileId = obfuscatedProfileId;
    }

    public String getObfuscatedAccountId() {
        return obfuscatedAccountId;
    }

    public String getObfuscatedProfileId() {
        return obfuscatedProfileId;
    }
}

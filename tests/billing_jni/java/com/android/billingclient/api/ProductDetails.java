package com.android.billingclient.api;

/** Test double of the billing library's ProductDetails (one-time products only). */
public final class ProductDetails {
    private final String productId;
    private final String title;
    private final OneTimePurchaseOfferDetails offer;

    ProductDetails(String productId, String title, OneTimePurchaseOfferDetails offer) {
        this.productId = productId;
        this.title = title;
        this.offer = offer;
    }

    public String getProductId() {
        return productId;
    }

    public String getProductType() {
        return BillingClient.ProductType.INAPP;
    }

    public String getTitle() {
        FakePlayStore.maybeThrow("getTitle");
        return title;
    }

    public String getName() {
        return title;
    }

    public String getDescription() {
        return "";
    }

    public OneTimePurchaseOfferDetails getOneTimePurchaseOfferDetails() {
        return offer;
    }

    public static final class OneTimePurchaseOfferDetails {
        private final String formattedPrice;
        private final String currencyCode;

        OneTimePurchaseOfferDetails(String formattedPrice, String currencyCode) {
            this.formattedPrice = formattedPrice;
            this.currencyCode = currencyCode;
        }

        public String getFormattedPrice() {
            return formattedPrice;
        }

        public long getPriceAmountMicros() {
            return 0;
        }

        public String getPriceCurrencyCode() {
            return currencyCode;
        }
    }
}

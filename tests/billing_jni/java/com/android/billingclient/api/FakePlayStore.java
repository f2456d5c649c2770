package com.android.billingclient.api;

import android.app.FakeMainThread;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.PrivateKey;
import java.security.Signature;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.ArrayList;
import java.util.Base64;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The Play store behind the fake billing library, scripted by the tests: a catalogue,
 * the owned purchases, the outcome of the next purchase sheet and injected faults.
 *
 * <p>What it does as Google Play Billing Library 8 is documented to: every listener is
 * called on the app's main (UI) thread (FakeMainThread), never before the call that
 * asked for it returned, unless synchronous callbacks are asked for; a purchase is
 * reported through onPurchasesUpdated and listed again by queryPurchasesAsync until it
 * is consumed; a pending purchase becomes purchased later and is reported again; a
 * purchase's original JSON is signed (SHA1withRSA, Base64) with the store key when
 * one is set.
 *
 * <p>Where the documentation is silent, the fake chooses, and says why:
 * <ul>
 *   <li>A flow whose service connection drops (DISCONNECT) answers SERVICE_DISCONNECTED
 *       to onPurchasesUpdated and then onBillingServiceDisconnected to every connected
 *       client; no purchase is made. The library documents both calls but not their
 *       order; reporting the flow first is the order in which an app hears of a sheet
 *       that closed because the service went away.</li>
 *   <li>Consuming a pending purchase answers DEVELOPER_ERROR: the documentation only
 *       says pending purchases must not be consumed.</li>
 *   <li>acknowledged stays false: the SDK consumes its products (a consume also
 *       acknowledges), and the library documents no acknowledged state for a consumed
 *       purchase, which is simply no longer owned.</li>
 *   <li>Owned purchases outlive the app's process when a state file is set: they are
 *       Google Play's, not the app's.</li>
 * </ul>
 */
public final class FakePlayStore {
    public static final int APPROVE = 0;
    public static final int CANCEL = 1;
    public static final int FAIL = 2;
    public static final int PENDING_THEN_APPROVE = 3;
    public static final int DISCONNECT = 4;

    static final Object LOCK = new Object();

    private static final class Owned {
        final String productId;
        final String token;
        final String accountId;
        final String profileId;
        final FakeBillingClient client;
        String orderId;
        int state;

        Owned(String productId, String token, String accountId, String profileId, FakeBillingClient client) {
            this.productId = productId;
            this.token = token;
            this.accountId = accountId;
            this.profileId = profileId;
            this.client = client;
        }

        Purchase snapshot() {
            String json = Purchase.json(orderId, productId, token, state, accountId, profileId, false);
            return new Purchase(orderId, productId, token, state, accountId, profileId, false, json, sign(json, token));
        }
    }

    private static final Map<String, ProductDetails> catalogue = new LinkedHashMap<>();
    private static final List<Owned> owned = new ArrayList<>();
    private static final List<FakeBillingClient> clients = new ArrayList<>();
    private static final List<String> consumed = new ArrayList<>();
    private static int outcome = APPROVE;
    private static int failCode = BillingClient.BillingResponseCode.ERROR;
    private static BillingResult setupFailure;
    private static boolean holdSetup;
    private static String throwIn;
    private static String throwMessage;
    private static String nullListIn;
    private static boolean synchronous;
    private static int serial;
    private static int launches;
    private static String lastAccountId;
    private static String lastProfileId;
    private static String lastCallbackThread = "";
    private static String lastLaunchThread = "";
    static int connections;
    private static PrivateKey signingKey;
    private static Path stateFile;
    private static String haltAt;

    private FakePlayStore() {}

    // --- script -----------------------------------------------------------------------

    /** A fresh store: empty catalogue, nothing owned, setup succeeds, asynchronous callbacks. */
    public static void reset() throws InterruptedException {
        awaitIdle();
        synchronized (LOCK) {
            catalogue.clear();
            owned.clear();
            clients.clear();
            consumed.clear();
            outcome = APPROVE;
            failCode = BillingClient.BillingResponseCode.ERROR;
            setupFailure = null;
            holdSetup = false;
            throwIn = null;
            throwMessage = null;
            nullListIn = null;
            synchronous = false;
            launches = 0;
            serial = 0;
            connections = 0;
            lastAccountId = null;
            lastProfileId = null;
            lastCallbackThread = "";
            lastLaunchThread = "";
            signingKey = null;
            stateFile = null;
            haltAt = null;
        }
    }

    /** Purchases are signed with this key (a PKCS#8 PEM RSA private key) from now on. */
    public static void setSigningKey(String pem) throws GeneralSecurityException {
        String body = pem.replaceAll("-----[A-Z ]+-----", "").replaceAll("\\s", "");
        PrivateKey key = KeyFactory.getInstance("RSA")
                .generatePrivate(new PKCS8EncodedKeySpec(Base64.getDecoder().decode(body)));
        synchronized (LOCK) {
            signingKey = key;
        }
    }

    /**
     * Owned purchases are kept in path (read now when it exists, written at every change),
     * so that they outlive the process, as they do on Google Play's side.
     */
    public static void useStateFile(String path) throws IOException {
        synchronized (LOCK) {
            stateFile = Paths.get(path);
            owned.clear();
            if (!Files.exists(stateFile)) return;
            for (String line : Files.readAllLines(stateFile, StandardCharsets.UTF_8)) {
                String[] f = line.split("\t", -1);
                if (f.length == 2 && f[0].equals("serial")) {
                    serial = Math.max(serial, Integer.parseInt(f[1]));
                    continue;
                }
                if (f.length != 7) continue;
                Owned item = new Owned(f[0], f[1], f[2].isEmpty() ? null : f[2], f[3].isEmpty() ? null : f[3], null);
                item.orderId = f[4].isEmpty() ? null : f[4];
                item.state = Integer.parseInt(f[5]);
                serial = Math.max(serial, Integer.parseInt(f[6]));
                owned.add(item);
            }
        }
    }

    /**
     * The process ends at a store step: "launch" (the sheet opens) or "report" (the store
     * took the payment, before the app hears of it).
     */
    public static void haltAt(String step) {
        synchronized (LOCK) {
            haltAt = step;
        }
    }

    public static void addProduct(String id, String title, String formattedPrice, String currencyCode) {
        synchronized (LOCK) {
            catalogue.put(id, new ProductDetails(id, title,
                    new ProductDetails.OneTimePurchaseOfferDetails(formattedPrice, currencyCode)));
        }
    }

    /** A product without a one-time offer (a subscription, say). */
    public static void addProductWithoutOffer(String id, String title) {
        synchronized (LOCK) {
            catalogue.put(id, new ProductDetails(id, title, null));
        }
    }

    public static void setNextOutcome(int nextOutcome, int nextFailCode) {
        synchronized (LOCK) {
            outcome = nextOutcome;
            failCode = nextFailCode;
        }
    }

    public static void failNextSetup(int code, String message) {
        synchronized (LOCK) {
            setupFailure = BillingResult.of(code, message);
        }
    }

    /** The next startConnection never answers (the service does not bind). */
    public static void holdNextSetup() {
        synchronized (LOCK) {
            holdSetup = true;
        }
    }

    /** Takes the hold of the next setup: true when it must not answer. */
    static boolean takeSetupHold() {
        synchronized (LOCK) {
            boolean held = holdSetup;
            holdSetup = false;
            return held;
        }
    }

    /** The next call of the named library method throws IllegalStateException(message). */
    public static void throwNext(String method, String message) {
        synchronized (LOCK) {
            throwIn = method;
            throwMessage = message;
        }
    }

    /** The next answer of the named listener call is OK with a null list. */
    public static void answerNullListNext(String listenerCall) {
        synchronized (LOCK) {
            nullListIn = listenerCall;
        }
    }

    public static void setSynchronousCallbacks(boolean value) {
        synchronized (LOCK) {
            synchronous = value;
        }
    }

    public static void completePending() {
        final List<Runnable> reports = new ArrayList<>();
        synchronized (LOCK) {
            for (Owned item : owned) {
                if (item.state != Purchase.PurchaseState.PENDING) continue;
                item.state = Purchase.PurchaseState.PURCHASED;
                item.orderId = "GPA.0000-" + (++serial);
                if (item.client == null) continue;  // bought in an earlier process: found by queries
                final Purchase snapshot = item.snapshot();
                final PurchasesUpdatedListener listener = item.client.purchasesListener;
                reports.add(() -> listener.onPurchasesUpdated(ok(), list(snapshot)));
            }
            save();
        }
        for (Runnable report : reports) deliver(report);
    }

    public static void disconnectService() {
        final List<FakeBillingClient> all;
        synchronized (LOCK) {
            all = new ArrayList<>(clients);
        }
        for (FakeBillingClient client : all) client.disconnect();
    }

    /** Waits until every listener call queued so far has run. */
    public static void awaitIdle() throws InterruptedException {
        FakeMainThread.await();
    }

    /** The purchases the store owns for the app (purchased or pending, not consumed). */
    public static int ownedCount() {
        synchronized (LOCK) {
            return owned.size();
        }
    }

    // --- inspection ---------------------------------------------------------------------

    public static int launchCount() {
        synchronized (LOCK) {
            return launches;
        }
    }

    public static int connectionCount() {
        synchronized (LOCK) {
            return connections;
        }
    }

    public static String lastAccountId() {
        synchronized (LOCK) {
            return lastAccountId;
        }
    }

    public static String lastProfileId() {
        synchronized (LOCK) {
            return lastProfileId;
        }
    }

    public static String lastCallbackThread() {
        synchronized (LOCK) {
            return lastCallbackThread;
        }
    }

    /** The thread the last launchBillingFlow ran on. */
    public static String lastLaunchThread() {
        synchronized (LOCK) {
            return lastLaunchThread;
        }
    }

    public static String[] consumedTokens() {
        synchronized (LOCK) {
            return consumed.toArray(new String[0]);
        }
    }

    // --- library side -----------------------------------------------------------------

    /** Throws when the script asked this method to. */
    public static void maybeThrow(String method) {
        final String message;
        synchronized (LOCK) {
            if (!method.equals(throwIn)) return;
            message = throwMessage;
            throwIn = null;
        }
        throw new IllegalStateException(message);
    }

    static void deliver(Runnable call) {
        final boolean now;
        synchronized (LOCK) {
            now = synchronous;
        }
        final Runnable named = () -> {
            synchronized (LOCK) {
                lastCallbackThread = Thread.currentThread().getName();
            }
            call.run();
        };
        if (now) {
            named.run();
        } else {
            FakeMainThread.post(named);
        }
    }

    static BillingResult takeSetupResult() {
        synchronized (LOCK) {
            BillingResult result = setupFailure != null ? setupFailure : ok();
            setupFailure = null;
            return result;
        }
    }

    static void register(FakeBillingClient client) {
        synchronized (LOCK) {
            clients.add(client);
        }
    }

    private static boolean takeNullList(String listenerCall) {
        synchronized (LOCK) {
            if (!listenerCall.equals(nullListIn)) return false;
            nullListIn = null;
            return true;
        }
    }

    private static BillingResult ok() {
        return BillingResult.of(BillingClient.BillingResponseCode.OK, "");
    }

    private static BillingResult disconnected() {
        return BillingResult.of(BillingClient.BillingResponseCode.SERVICE_DISCONNECTED, "Service disconnected.");
    }

    private static List<Purchase> list(Purchase purchase) {
        List<Purchase> purchases = new ArrayList<>();
        purchases.add(purchase);
        return purchases;
    }

    static void queryProducts(
            FakeBillingClient client, QueryProductDetailsParams params, ProductDetailsResponseListener listener) {
        if (!client.ready()) {
            deliver(() -> listener.onProductDetailsResponse(disconnected(),
                    new QueryProductDetailsResult(new ArrayList<>(), new ArrayList<>())));
            return;
        }
        final List<ProductDetails> found = new ArrayList<>();
        final List<UnfetchedProduct> unfetched = new ArrayList<>();
        synchronized (LOCK) {
            for (QueryProductDetailsParams.Product product : params.products) {
                ProductDetails details = catalogue.get(product.productId);
                if (details != null && BillingClient.ProductType.INAPP.equals(product.productType)) {
                    found.add(details);
                } else {
                    unfetched.add(new UnfetchedProduct(product.productId, product.productType, 2));
                }
            }
        }
        final boolean nullList = takeNullList("onProductDetailsResponse");
        deliver(() -> listener.onProductDetailsResponse(
                ok(), new QueryProductDetailsResult(nullList ? null : found, unfetched)));
    }

    static BillingResult launch(FakeBillingClient client, BillingFlowParams params) {
        synchronized (LOCK) {
            lastLaunchThread = Thread.currentThread().getName();
        }
        if (!client.ready()) return disconnected();
        if (params.products.size() != 1) {
            return BillingResult.of(BillingClient.BillingResponseCode.DEVELOPER_ERROR, "one product at a time");
        }
        final ProductDetails details = params.products.get(0).productDetails;
        final Runnable report;
        synchronized (LOCK) {
            if ("launch".equals(haltAt)) Runtime.getRuntime().halt(0);
            launches++;
            lastAccountId = params.obfuscatedAccountId;
            lastProfileId = params.obfuscatedProfileId;
            if (catalogue.get(details.getProductId()) != details) {
                return BillingResult.of(BillingClient.BillingResponseCode.ITEM_UNAVAILABLE, "unknown product");
            }
            for (Owned item : owned) {
                if (item.productId.equals(details.getProductId())) {
                    report = () -> client.purchasesListener.onPurchasesUpdated(
                            BillingResult.of(BillingClient.BillingResponseCode.ITEM_ALREADY_OWNED,
                                    "Item is already owned."),
                            null);
                    deliverLater(report);
                    return ok();
                }
            }
            final int thisOutcome = outcome;
            outcome = APPROVE;
            if (thisOutcome == CANCEL) {
                report = () -> client.purchasesListener.onPurchasesUpdated(
                        BillingResult.of(BillingClient.BillingResponseCode.USER_CANCELED, "User canceled."), null);
            } else if (thisOutcome == DISCONNECT) {
                report = () -> {
                    client.purchasesListener.onPurchasesUpdated(disconnected(), null);
                    disconnectService();
                };
            } else if (thisOutcome == FAIL) {
                final int code = failCode;
                report = () -> client.purchasesListener.onPurchasesUpdated(
                        BillingResult.of(code, "Purchase failed."), null);
            } else {
                Owned item = new Owned(details.getProductId(), "token-" + (++serial),
                        params.obfuscatedAccountId, params.obfuscatedProfileId, client);
                if (thisOutcome == PENDING_THEN_APPROVE) {
                    item.state = Purchase.PurchaseState.PENDING;
                } else {
                    item.state = Purchase.PurchaseState.PURCHASED;
                    item.orderId = "GPA.0000-" + (++serial);
                }
                owned.add(item);
                save();
                if ("report".equals(haltAt)) Runtime.getRuntime().halt(0);
                final Purchase snapshot = item.snapshot();
                final boolean nullList = nullListIn != null && nullListIn.equals("onPurchasesUpdated");
                if (nullList) nullListIn = null;
                report = () -> client.purchasesListener.onPurchasesUpdated(ok(), nullList ? null : list(snapshot));
            }
        }
        deliverLater(report);
        return ok();
    }

    // The sheet's outcome always arrives after launchBillingFlow returned, as on a device.
    private static void deliverLater(Runnable report) {
        FakeMainThread.post(() -> {
            synchronized (LOCK) {
                lastCallbackThread = Thread.currentThread().getName();
            }
            report.run();
        });
    }

    static void queryPurchases(
            FakeBillingClient client, QueryPurchasesParams params, PurchasesResponseListener listener) {
        if (!client.ready()) {
            deliver(() -> listener.onQueryPurchasesResponse(disconnected(), new ArrayList<>()));
            return;
        }
        final List<Purchase> purchases = new ArrayList<>();
        synchronized (LOCK) {
            if (BillingClient.ProductType.INAPP.equals(params.productType)) {
                for (Owned item : owned) purchases.add(item.snapshot());
            }
        }
        final boolean nullList = takeNullList("onQueryPurchasesResponse");
        deliver(() -> listener.onQueryPurchasesResponse(ok(), nullList ? null : purchases));
    }

    static void consume(FakeBillingClient client, ConsumeParams params, ConsumeResponseListener listener) {
        final String token = params.getPurchaseToken();
        if (!client.ready()) {
            deliver(() -> listener.onConsumeResponse(disconnected(), token));
            return;
        }
        BillingResult result = BillingResult.of(BillingClient.BillingResponseCode.ITEM_NOT_OWNED, "Item not owned.");
        synchronized (LOCK) {
            for (int i = 0; i < owned.size(); i++) {
                Owned item = owned.get(i);
                if (!item.token.equals(token)) continue;
                if (item.state != Purchase.PurchaseState.PURCHASED) {
                    result = BillingResult.of(BillingClient.BillingResponseCode.DEVELOPER_ERROR,
                            "A pending purchase cannot be consumed.");
                } else {
                    owned.remove(i);
                    consumed.add(token);
                    save();
                    result = ok();
                }
                break;
            }
        }
        final BillingResult answer = result;
        deliver(() -> listener.onConsumeResponse(answer, token));
    }

    private static String sign(String json, String token) {
        final PrivateKey key;
        synchronized (LOCK) {
            key = signingKey;
        }
        if (key == null) return "fake-signature:" + token;
        try {
            Signature signer = Signature.getInstance("SHA1withRSA");
            signer.initSign(key);
            signer.update(json.getBytes(StandardCharsets.UTF_8));
            return Base64.getEncoder().encodeToString(signer.sign());
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    // Written whole to a temporary file and renamed over the old one (called under LOCK).
    private static void save() {
        if (stateFile == null) return;
        StringBuilder text = new StringBuilder();
        for (Owned item : owned) {
            text.append(item.productId).append('\t').append(item.token).append('\t')
                    .append(item.accountId == null ? "" : item.accountId).append('\t')
                    .append(item.profileId == null ? "" : item.profileId).append('\t')
                    .append(item.orderId == null ? "" : item.orderId).append('\t')
                    .append(item.state).append('\t').append(serial).append('\n');
        }
        // Also with nothing owned: a token is never given twice, as on Google Play.
        text.append("serial\t").append(serial).append('\n');
        try {
            Path temporary = stateFile.resolveSibling(stateFile.getFileName() + ".tmp");
            Files.write(temporary, text.toString().getBytes(StandardCharsets.UTF_8));
            Files.move(temporary, stateFile, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }
}

package android.app;

import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;

/**
 * The app's one main (UI) thread in the fakes. Activity.runOnUiThread runs on it, and the
 * fake billing library calls its listeners on it, as the real library does: its
 * BillingClient documents that every asynchronous callback returns on the UI thread.
 */
public final class FakeMainThread {
    public static final String NAME = "fake-ui-thread";

    private static final ExecutorService thread =
            Executors.newSingleThreadExecutor(
                    r -> {
                        Thread t = new Thread(r, NAME);
                        t.setDaemon(true);
                        return t;
                    });

    private FakeMainThread() {}

    public static boolean isCurrent() {
        return Thread.currentThread().getName().equals(NAME);
    }

    /** Runs action later on the main thread, also when called there (a message posted to its looper). */
    public static void post(Runnable action) {
        thread.execute(action);
    }

    /** Waits until everything posted so far has run. */
    public static void await() throws InterruptedException {
        try {
            thread.submit(() -> {}).get(10, TimeUnit.SECONDS);
        } catch (java.util.concurrent.ExecutionException | java.util.concurrent.TimeoutException e) {
            throw new IllegalStateException(e);
        }
    }
}

package android.app;

import android.content.Context;
import android.content.SharedPreferences;
import com.android.billingclient.api.FakePlayStore;
import java.io.File;
import java.util.HashMap;
import java.util.Map;

/** Test double of an Activity: in-memory preference files that live as long as it does. */
public class Activity extends Context {
    private final Map<String, Map<String, Object>> files = new HashMap<>();
    private final File filesDir;

    public Activity() {
        this(null);
    }

    /** An activity whose getFilesDir() is filesDir (null answers null, as no device does). */
    public Activity(File filesDir) {
        this.filesDir = filesDir;
    }

    @Override
    public File getFilesDir() {
        FakePlayStore.maybeThrow("getFilesDir");
        return filesDir;
    }

    /** Keeps the UI thread busy for millis (a long frame, say). */
    public static void stallUiThread(final long millis) {
        FakeMainThread.post(
                () -> {
                    try {
                        Thread.sleep(millis);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                });
    }

    /** Waits until everything posted to the UI thread so far has run. */
    public static void awaitUiThread() throws Exception {
        FakeMainThread.await();
    }

    public final void runOnUiThread(Runnable action) {
        if (FakeMainThread.isCurrent()) {
            action.run();
        } else {
            FakeMainThread.post(action);
        }
    }

    public String getLocalClassName() {
        return "GameActivity";
    }

    /** The names of the preference files opened so far (for the tests). */
    public synchronized String[] preferenceFileNames() {
        return files.keySet().toArray(new String[0]);
    }

    /** Stores a non-text value, as another part of an app might. */
    public synchronized void putInteger(String file, String key, int value) {
        files.computeIfAbsent(file, f -> new HashMap<>()).put(key, value);
    }

    @Override
    public synchronized SharedPreferences getSharedPreferences(String name, int mode) {
        if (mode != MODE_PRIVATE) throw new IllegalArgumentException("mode " + mode);
        final Map<String, Object> values = files.computeIfAbsent(name, f -> new HashMap<>());
        final Object owner = this;
        return new SharedPreferences() {
            @Override
            public String getString(String key, String defValue) {
                synchronized (owner) {
                    Object value = values.get(key);
                    if (value == null) return defValue;
                    return (String) value;  // ClassCastException for another type, as Android does
                }
            }

            @Override
            public Editor edit() {
                final Map<String, String> puts = new HashMap<>();
                final java.util.Set<String> removes = new java.util.HashSet<>();
                return new Editor() {
                    @Override
                    public Editor putString(String key, String value) {
                        puts.put(key, value);
                        removes.remove(key);
                        return this;
                    }

                    @Override
                    public Editor remove(String key) {
                        removes.add(key);
                        puts.remove(key);
                        return this;
                    }

                    @Override
                    public boolean commit() {
                        FakePlayStore.maybeThrow("commit");
                        synchronized (owner) {
                            for (String key : removes) values.remove(key);
                            values.putAll(puts);
                        }
                        return true;
                    }

                    @Override
                    public void apply() {
                        FakePlayStore.maybeThrow("apply");
                        synchronized (owner) {
                            for (String key : removes) values.remove(key);
                            values.putAll(puts);
                        }
                    }
                };
            }
        };
    }
}

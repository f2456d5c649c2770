package android.content;

import java.io.File;

/** Test double of the Android Context: only what the billing bridge and the Android host call. */
public abstract class Context {
    public static final int MODE_PRIVATE = 0;

    public abstract SharedPreferences getSharedPreferences(String name, int mode);

    /** The app's private files folder. */
    public abstract File getFilesDir();

    public ClassLoader getClassLoader() {
        return getClass().getClassLoader();
    }
}

package android.content;

/** Test double of the Android Context: only what the billing bridge calls. */
public abstract class Context {
    public static final int MODE_PRIVATE = 0;

    public abstract SharedPreferences getSharedPreferences(String name, int mode);

    public ClassLoader getClassLoader() {
        return getClass().getClassLoader();
    }
}

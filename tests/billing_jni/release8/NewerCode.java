/** Java 10 and later: what Android's D8 may not read in every app's toolchain. */
final class NewerCode {
    static int length() {
        var text = "orb";
        return text.length();
    }
}

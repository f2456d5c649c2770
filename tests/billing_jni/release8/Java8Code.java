import java.util.ArrayList;
import java.util.List;

/** Java 8 as the SDK's classes write it: lambdas, generics, try-with-resources. */
final class Java8Code {
    static int sum(List<Integer> values) {
        final int[] total = {0};
        values.forEach(v -> total[0] += v);
        return total[0];
    }

    static List<String> names() {
        List<String> names = new ArrayList<>();
        names.add("orb");
        return names;
    }
}

// more_vectors.cs - writes, with the real BinaryFormatter, the list shapes that a .NET build
// of a game can leave in the completed-payment file besides the SDK's own: other
// comparers, null elements and values, shared and removed entries, capacities.
//
// Usage: mono more_vectors.exe OUTDIR   (one NAME.bin per shape)
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.Serialization.Formatters.Binary;

using Rec = System.Collections.Generic.Dictionary<string, string>;
using RecList = System.Collections.Generic.List<System.Collections.Generic.Dictionary<string, string>>;

public static class MoreVectors
{
    static Rec Make(IEqualityComparer<string> comparer, params string[] kv)
    {
        var d = comparer == null ? new Rec() : new Rec(comparer);
        for (int i = 0; i + 1 < kv.Length; i += 2) d.Add(kv[i], kv[i + 1]);
        return d;
    }

    static void Write(string dir, string name, RecList list)
    {
        var ms = new MemoryStream();
        new BinaryFormatter().Serialize(ms, list);
        File.WriteAllBytes(Path.Combine(dir, name + ".bin"), ms.ToArray());
    }

    public static int Main(string[] args)
    {
        if (args.Length != 1) { Console.Error.WriteLine("usage: mono more_vectors.exe OUTDIR"); return 64; }
        string dir = args[0];
        Directory.CreateDirectory(dir);

        Write(dir, "comparer_ordinal", new RecList { Make(StringComparer.Ordinal, "a", "1", "b", "2") });
        Write(dir, "comparer_ordinal_ignore_case", new RecList { Make(StringComparer.OrdinalIgnoreCase, "a", "1") });
        Write(dir, "comparer_invariant_culture_ignore_case",
              new RecList { Make(StringComparer.InvariantCultureIgnoreCase, "k", "v"), Make(null, "x", "y") });
        Write(dir, "comparers_mixed",
              new RecList { Make(null, "a", "1"), Make(StringComparer.Ordinal, "b", "2"), Make(null, "c", "3") });

        Write(dir, "null_element", new RecList { Make(null, "a", "1"), null, Make(null, "b", "2") });
        Write(dir, "null_value", new RecList { Make(null, "a", null, "b", "2") });

        var shared = Make(null, "order_id", "ORD-1");
        Write(dir, "same_dictionary_twice", new RecList { shared, shared });

        var consumed = new RecList { Make(null, "order_id", "A"), Make(null, "order_id", "B"), Make(null, "order_id", "B") };
        consumed.RemoveAt(1);
        Write(dir, "after_consume_duplicate", consumed);

        var removedKey = Make(null, "a", "1", "b", "2", "c", "3", "d", "4");
        removedKey.Remove("b");
        removedKey.Add("e", "5");
        Write(dir, "removed_and_added_key", new RecList { removedKey });

        var hundred = new RecList();
        for (int i = 0; i < 100; i++) hundred.Add(Make(null, "order_id", "ORD-" + i, "server_id", "1"));
        Write(dir, "hundred_records", hundred);

        var capacity = new RecList(1000);
        capacity.Add(Make(null, "a", "b"));
        Write(dir, "capacity_1000", capacity);

        Write(dir, "empty_dictionaries", new RecList { new Rec(), new Rec(4), Make(null, "k", "v"), new Rec() });

        var many = new Rec();
        for (int i = 0; i < 5000; i++) many.Add("key" + i, i % 7 == 0 ? "" : "\u6d4b\ud83d\ude00" + i);
        Write(dir, "five_thousand_keys", new RecList { many });

        // Texts that are separate objects, so that each is written again.
        var a = new RecList();
        for (int i = 0; i < 3; i++) a.Add(Make(null, new string('k', 1), new string('v', 200 + i)));
        Write(dir, "unshared_strings", a);
        return 0;
    }
}

// ReferenceFiles.cs - writes the completed-payment reference files of the tests with .NET's own
// BinaryFormatter (Mono): NAME.bin, beside it NAME.json (the list it must read as, or null when
// it holds another type) and MANIFEST.tsv (one row per file). Every file is read back with
// BinaryFormatter before it counts.
//
//   mono reference_files.exe OUTDIR     (scripts/make-payfile-data.sh runs it for tests/gplay/data)
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;

using Rec = System.Collections.Generic.Dictionary<string, string>;
using RecList = System.Collections.Generic.List<System.Collections.Generic.Dictionary<string, string>>;

public static class ReferenceFiles
{
    // A completed-payment record with the SDK's ten keys, in its order. The keys are literals,
    // so every record of a list shares them, as in the SDK's own C# build.
    static Rec Payment(string product, string order, string token, string signature, string iapData,
                       string character, string account, string server)
    {
        var r = new Rec();
        r.Add("product_id", product);
        r.Add("order_id", order);
        r.Add("reason", "");
        r.Add("purchase_token", token);
        r.Add("purchase_state", "1");
        r.Add("signature", signature);
        r.Add("iap_data", iapData);
        r.Add("character_id", character);
        r.Add("account_id", account);
        r.Add("server_id", server);
        return r;
    }

    // The same texts as separate string objects: BinaryFormatter writes them all again.
    static Rec Copy(Rec r)
    {
        var c = new Rec();
        foreach (var kv in r) c.Add(kv.Key, kv.Value.Length == 0 ? "" : new string(kv.Value.ToCharArray()));
        return c;
    }

    // A 256-byte RSA-sized signature made of fixed bytes (344 Base64 characters).
    static string Signature(int seed)
    {
        var bytes = new byte[256];
        for (int i = 0; i < bytes.Length; i++) bytes[i] = (byte)(i * 37 + seed * 101 + 11);
        return Convert.ToBase64String(bytes);
    }

    struct Row
    {
        public string Name, Expect, Records, Canonical, Description;
    }

    static readonly List<Row> rows = new List<Row>();
    static string outDir;

    static void Save(string name, byte[] bytes, RecList expected, string description)
    {
        string why;
        int verdict = RecordLists.Check(bytes, expected, out why);
        if (verdict != RecordLists.Match || (expected == null && !why.StartsWith("another type: ")))
            throw new Exception(name + ": BinaryFormatter disagrees: " + why);
        File.WriteAllBytes(Path.Combine(outDir, name + ".bin"), bytes);
        File.WriteAllText(Path.Combine(outDir, name + ".json"), RecordLists.ToJson(expected), new UTF8Encoding(false));
        var row = new Row { Name = name + ".bin", Description = description };
        if (expected == null)
        {
            row.Expect = "other-type";
            row.Records = row.Canonical = "-";
        }
        else
        {
            row.Expect = "list";
            row.Records = expected.Count.ToString();
            // Canonical: what the SDK's writer gives for this list (texts shared by value).
            byte[] shared = RecordLists.Serialize(RecordLists.FromJson(RecordLists.ToJson(expected), true));
            row.Canonical = Equal(shared, bytes) ? "yes" : "no";
        }
        rows.Add(row);
    }

    static void SaveList(string name, RecList list, string description)
    {
        Save(name, RecordLists.Serialize(list), list, description);
    }

    static void SaveOther(string name, object graph, string description)
    {
        Save(name, RecordLists.Serialize(graph), null, description + " (" + RecordLists.TypeName(graph) + ")");
    }

    static bool Equal(byte[] a, byte[] b)
    {
        if (a.Length != b.Length) return false;
        for (int i = 0; i < a.Length; i++) if (a[i] != b[i]) return false;
        return true;
    }

    static Rec OneRecord()
    {
        // "1" is one string object used three times: the file refers back to it.
        return Payment("kq.gem.60", "orb5c1e0a7f3b9d2e4f6a8c0b1d", "hcjbmfaeolkgdnpi.AO-J1OyQ7rTz2Kx9Lm4Vw8Bn",
                       "c2FuZGJveC1zaWduYXR1cmUtb25l%3d%3d",
                       "{\"orderId\":\"GPA.3304-1177-2950-61842\",\"productId\":\"kq.gem.60\",\"purchaseState\":0}",
                       "1", "100001", "1");
    }

    public static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: mono reference_files.exe OUTDIR");
            return 64;
        }
        outDir = args[0];
        Directory.CreateDirectory(outDir);

        SaveList("a_empty", new RecList(), "new empty list: _items is the shared empty array of length 0");

        var consumed = new RecList();
        consumed.Add(OneRecord());
        consumed.RemoveAt(0);
        SaveList("a_empty_after_consume", consumed,
                 "one record added, then removed (the last record consumed): capacity 4, _version 2, four nulls");

        SaveList("b_one_record", new RecList { OneRecord() },
                 "one record of ASCII texts; \"1\" is one string object written once and referred to twice");

        string gem = "gem_pack_\u6d4b\u8bd5";  // gem_pack_测试
        var first = Payment(gem, "orb-c-000001", "tok.\u6d4b\u8bd5\ud83d\udc8e.AO-J1OwzQ", Signature(1),
                            "{\"orderId\":\"GPA.4410-2287-6653-10298\",\"productId\":\"" + gem + "\",\n" +
                            "\"developerPayload\":\"\u793c\u7269 \ud83c\udf81 \\\"gift\\\"\",\"purchaseState\":0}",
                            "\u52c7\u8005", "", "s1");
        string purchase = "{\"orderId\":\"GPA.5521-3398-7764-21309\",\"packageName\":\"com.orb.demo\"," +
                          "\"productId\":\"kq.gem.300\",\"purchaseTime\":1735689600000,\"purchaseState\":0," +
                          "\"purchaseToken\":\"gkdoeamcbjlhnfip.AO-J1OxR3tUv5Wx7Yz9Ab1Cd3Ef5Gh7Ij9Kl1Mn3Op5Qr7St9\"," +
                          "\"obfuscatedAccountId\":\"100002|7|2\",\"obfuscatedProfileId\":\"orb-c-000002\"," +
                          "\"quantity\":1,\"acknowledged\":false}";
        string escaped = Signature(2).Replace("+", "%2b").Replace("/", "%2f").Replace("=", "%3d");
        var second = Payment("kq.gem.300", "orb-c-000002", "gkdoeamcbjlhnfip.AO-J1OxR3tUv5Wx7Yz9Ab1Cd3Ef5Gh7Ij9Kl1Mn3Op5Qr7St9",
                             escaped, purchase, "7", "100002", "2");
        SaveList("c_three_records", new RecList { first, second, Copy(second) },
                 "CJK and emoji texts, empty texts, a 344-character Base64 signature, a URL-escaped one " +
                 "ending %3d%3d, JSON with quotes and a line break; records 2 and 3 equal but separate strings");

        SaveOther("d_list_of_string", new List<string> { "product_id", "kq.gem.60" }, "a list of texts");
        SaveOther("d_dictionary", OneRecord(), "one record alone, not in a list");
        var objects = new Dictionary<string, object>();
        objects.Add("product_id", "kq.gem.60");
        SaveOther("d_list_of_dictionary_string_object", new List<Dictionary<string, object>> { objects },
                  "a list of the same shape with object values");
        SaveOther("d_dictionary_array", new Rec[] { OneRecord() }, "an array of records, not a list");
        SaveOther("d_string", "kq.gem.60", "a text as the root");
        SaveOther("d_int32", (object)42, "a boxed number as the root");

        // b_one_record with the header's root id changed from the list (1) to its record's
        // pair array (object 5): BinaryFormatter returns the object the header names.
        byte[] b = RecordLists.Serialize(new RecList { OneRecord() });
        BitConverter.GetBytes(5).CopyTo(b, 1);
        object root = RecordLists.Deserialize(b);
        if (!(root is KeyValuePair<string, string>[]))
            throw new Exception("d_root_id_is_pair_array: object 5 is a " + RecordLists.TypeName(root));
        Save("d_root_id_is_pair_array", b, null,
             "b_one_record with the header's root id set to 5, its pair array (" + RecordLists.TypeName(root) + ")");

        var manifest = new StringBuilder("file\texpect\trecords\tcanonical\tdescription\n");
        foreach (var r in rows)
            manifest.Append(r.Name).Append('\t').Append(r.Expect).Append('\t').Append(r.Records).Append('\t')
                    .Append(r.Canonical).Append('\t').Append(r.Description).Append('\n');
        File.WriteAllText(Path.Combine(outDir, "MANIFEST.tsv"), manifest.ToString(), new UTF8Encoding(false));
        Console.WriteLine("wrote " + rows.Count + " reference files to " + outDir);
        return 0;
    }
}

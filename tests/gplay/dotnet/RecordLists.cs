// RecordLists.cs - what the reference-file writer and the checker share: the completed-payment
// list type, its JSON text (the layout `orb-payfile dump` prints) and BinaryFormatter's reading
// of a file compared with an expected list.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.Serialization.Formatters.Binary;
using System.Text;

using Rec = System.Collections.Generic.Dictionary<string, string>;
using RecList = System.Collections.Generic.List<System.Collections.Generic.Dictionary<string, string>>;

public static class RecordLists
{
    // Exit codes of `check`, also used by the writer's own verification.
    public const int Match = 0, Mismatch = 1, NotSerialized = 2, OtherType = 3;

    // ---- JSON ---------------------------------------------------------------------------

    // "[]\n" for no records, otherwise "[\n" + one compact object per line + "]\n". Texts
    // are escaped the way the SDK's JSON writer escapes them, so that the .json beside a
    // reference file equals `orb-payfile dump` of it byte for byte.
    public static string ToJson(RecList list)
    {
        if (list == null) return "null\n";
        if (list.Count == 0) return "[]\n";
        var sb = new StringBuilder("[\n");
        for (int i = 0; i < list.Count; i++)
        {
            AppendRecord(sb, list[i]);
            sb.Append(i + 1 < list.Count ? ",\n" : "\n");
        }
        return sb.Append("]\n").ToString();
    }

    static void AppendRecord(StringBuilder sb, Rec rec)
    {
        if (rec == null) { sb.Append("null"); return; }
        sb.Append('{');
        bool first = true;
        foreach (var kv in rec)
        {
            if (!first) sb.Append(',');
            first = false;
            AppendText(sb, kv.Key);
            sb.Append(':');
            if (kv.Value == null) sb.Append("null"); else AppendText(sb, kv.Value);
        }
        sb.Append('}');
    }

    static void AppendText(StringBuilder sb, string s)
    {
        sb.Append('"');
        foreach (char c in s)
        {
            switch (c)
            {
                case '"': sb.Append("\\\""); break;
                case '\\': sb.Append("\\\\"); break;
                case '\b': sb.Append("\\b"); break;
                case '\f': sb.Append("\\f"); break;
                case '\n': sb.Append("\\n"); break;
                case '\r': sb.Append("\\r"); break;
                case '\t': sb.Append("\\t"); break;
                default:
                    if (c < 0x20) sb.Append("\\u").Append(((int)c).ToString("x4"));
                    else sb.Append(c);
                    break;
            }
        }
        sb.Append('"');
    }

    // A JSON array of objects of strings (null values allowed), or the literal null. Equal
    // texts become one string object when `shareTexts` is set: BinaryFormatter then writes
    // each text once, as the SDK's own writer does.
    public static RecList FromJson(string text, bool shareTexts)
    {
        var p = new Parser(text, shareTexts);
        RecList list = p.ReadList();
        p.SkipSpace();
        if (!p.AtEnd) throw new FormatException("text after the JSON value");
        return list;
    }

    sealed class Parser
    {
        readonly string s;
        int i;
        readonly Dictionary<string, string> pool;

        public Parser(string text, bool shareTexts)
        {
            s = text;
            pool = shareTexts ? new Dictionary<string, string>(StringComparer.Ordinal) : null;
        }

        public bool AtEnd { get { return i >= s.Length; } }

        public void SkipSpace()
        {
            while (i < s.Length && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
        }

        void Expect(char c)
        {
            SkipSpace();
            if (i >= s.Length || s[i] != c) throw new FormatException("expected '" + c + "' at offset " + i);
            i++;
        }

        bool Peek(char c)
        {
            SkipSpace();
            return i < s.Length && s[i] == c;
        }

        bool Literal(string word)
        {
            SkipSpace();
            if (string.CompareOrdinal(s, i, word, 0, word.Length) != 0) return false;
            i += word.Length;
            return true;
        }

        public RecList ReadList()
        {
            if (Literal("null")) return null;
            var list = new RecList();
            Expect('[');
            if (Peek(']')) { i++; return list; }
            do
            {
                list.Add(Literal("null") ? null : ReadRecord());
            } while (Comma());
            Expect(']');
            return list;
        }

        bool Comma()
        {
            if (!Peek(',')) return false;
            i++;
            return true;
        }

        Rec ReadRecord()
        {
            var rec = new Rec();
            Expect('{');
            if (Peek('}')) { i++; return rec; }
            do
            {
                string key = ReadText();
                Expect(':');
                rec[key] = Literal("null") ? null : ReadText();
            } while (Comma());
            Expect('}');
            return rec;
        }

        string ReadText()
        {
            Expect('"');
            var sb = new StringBuilder();
            while (true)
            {
                if (i >= s.Length) throw new FormatException("unterminated text");
                char c = s[i++];
                if (c == '"') break;
                if (c != '\\') { sb.Append(c); continue; }
                if (i >= s.Length) throw new FormatException("unterminated escape");
                char e = s[i++];
                switch (e)
                {
                    case '"': sb.Append('"'); break;
                    case '\\': sb.Append('\\'); break;
                    case '/': sb.Append('/'); break;
                    case 'b': sb.Append('\b'); break;
                    case 'f': sb.Append('\f'); break;
                    case 'n': sb.Append('\n'); break;
                    case 'r': sb.Append('\r'); break;
                    case 't': sb.Append('\t'); break;
                    case 'u':
                        if (i + 4 > s.Length) throw new FormatException("short \\u escape");
                        sb.Append((char)Convert.ToInt32(s.Substring(i, 4), 16));
                        i += 4;
                        break;
                    default: throw new FormatException("unknown escape \\" + e);
                }
            }
            string text = sb.ToString();
            if (pool == null) return text;
            string shared;
            if (pool.TryGetValue(text, out shared)) return shared;
            pool.Add(text, text);
            return text;
        }
    }

    // ---- BinaryFormatter ------------------------------------------------------------------

    public static byte[] Serialize(object graph)
    {
        var ms = new MemoryStream();
        new BinaryFormatter().Serialize(ms, graph);
        return ms.ToArray();
    }

    // What BinaryFormatter makes of the bytes: the object, or an exception.
    public static object Deserialize(byte[] bytes)
    {
        return new BinaryFormatter().Deserialize(new MemoryStream(bytes));
    }

    public static string TypeName(object o)
    {
        return o == null ? "null" : o.GetType().ToString();
    }

    // Compares BinaryFormatter's reading of `bytes` with `expected`; a null `expected` asks
    // that the bytes do not read as the list type (another type, or no object at all).
    // `why` says what was found.
    public static int Check(byte[] bytes, RecList expected, out string why)
    {
        object o;
        try
        {
            o = Deserialize(bytes);
            var list = o as RecList;
            // Walking the list is part of reading it: a _size past the items array only
            // fails here.
            if (list != null) foreach (var rec in list) if (rec != null) foreach (var kv in rec) { }
        }
        catch (Exception e)
        {
            why = "cannot deserialize: " + e.GetType().Name + ": " + e.Message;
            return expected == null ? Match : NotSerialized;
        }
        var read = o as RecList;
        if (read == null)
        {
            why = "another type: " + TypeName(o);
            return expected == null ? Match : OtherType;
        }
        if (expected == null)
        {
            why = "a list of " + read.Count + " records where another type was expected";
            return Mismatch;
        }
        string diff = Difference(read, expected);
        why = diff ?? "match: " + read.Count + " records";
        return diff == null ? Match : Mismatch;
    }

    static string Difference(RecList read, RecList expected)
    {
        if (read.Count != expected.Count) return "read " + read.Count + " records, expected " + expected.Count;
        for (int r = 0; r < read.Count; r++)
        {
            Rec a = read[r], b = expected[r];
            if (a == null || b == null)
            {
                if (a != b) return "record " + r + ": one of them is null";
                continue;
            }
            if (a.Count != b.Count) return "record " + r + ": " + a.Count + " keys, expected " + b.Count;
            var ea = a.GetEnumerator();
            var eb = b.GetEnumerator();
            int k = 0;
            while (ea.MoveNext() && eb.MoveNext())
            {
                if (ea.Current.Key != eb.Current.Key)
                    return "record " + r + " key " + k + ": \"" + ea.Current.Key + "\", expected \"" + eb.Current.Key + "\"";
                if (ea.Current.Value != eb.Current.Value)
                    return "record " + r + " key \"" + ea.Current.Key + "\": another value";
                k++;
            }
        }
        return null;
    }
}

// PayfileCheck.cs - the tests' window on .NET: Mono's real BinaryFormatter reads the files the
// SDK writes and writes the lists the SDK's writer must reproduce byte for byte.
//
//   mono payfile_check.exe check FILE JSON    exit 0: FILE reads as exactly the list in JSON
//                                             (key order included; JSON null: anything but
//                                             that list type, even no object at all),
//                                             1: another content, 2: not deserializable,
//                                             3: another type; what was found goes to stderr
//   mono payfile_check.exe read-array FILE    the list FILE holds, as JSON on stdout (null
//                                             elements and values kept); 2 or 3 as for check
//   mono payfile_check.exe write JSON FILE    FILE from the list, built as the SDK builds it:
//                                             Add() in order, equal texts one string object
using System;
using System.IO;
using System.Text;

using RecList = System.Collections.Generic.List<System.Collections.Generic.Dictionary<string, string>>;

public static class PayfileCheck
{
    const int Usage = 64;

    static int Fail(string message, int code)
    {
        Console.Error.WriteLine("payfile_check: " + message);
        return code;
    }

    static string ReadText(string path)
    {
        return File.ReadAllText(path, new UTF8Encoding(false, true));
    }

    static int CheckFile(string file, string json)
    {
        RecList expected = RecordLists.FromJson(ReadText(json), true);
        string why;
        int code = RecordLists.Check(File.ReadAllBytes(file), expected, out why);
        Console.Error.WriteLine(why);
        return code;
    }

    static int ReadArray(string file)
    {
        object o;
        try
        {
            o = RecordLists.Deserialize(File.ReadAllBytes(file));
        }
        catch (Exception e)
        {
            return Fail("cannot deserialize: " + e.GetType().Name + ": " + e.Message, RecordLists.NotSerialized);
        }
        var list = o as RecList;
        if (list == null) return Fail("another type: " + RecordLists.TypeName(o), RecordLists.OtherType);
        string text;
        try
        {
            text = RecordLists.ToJson(list);
        }
        catch (Exception e)
        {
            return Fail("the list cannot be walked: " + e.GetType().Name + ": " + e.Message, RecordLists.NotSerialized);
        }
        var stdout = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
        stdout.Write(text);
        stdout.Flush();
        return 0;
    }

    static int Write(string json, string file)
    {
        RecList list = RecordLists.FromJson(ReadText(json), true);
        if (list == null) return Fail(json + " holds no list", Usage);
        File.WriteAllBytes(file, RecordLists.Serialize(list));
        return 0;
    }

    public static int Main(string[] args)
    {
        try
        {
            if (args.Length == 3 && args[0] == "check") return CheckFile(args[1], args[2]);
            if (args.Length == 2 && args[0] == "read-array") return ReadArray(args[1]);
            if (args.Length == 3 && args[0] == "write") return Write(args[1], args[2]);
        }
        catch (Exception e)
        {
            // Unreadable input files or JSON: a fault of the caller, not a verdict on FILE.
            return Fail(e.GetType().Name + ": " + e.Message, Usage);
        }
        return Fail("usage: payfile_check.exe check FILE JSON | read-array FILE | write JSON FILE", Usage);
    }
}

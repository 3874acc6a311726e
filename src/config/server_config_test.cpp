/*
 * Checks that server records and the stored document survive the trip from JSON text to
 * ServerConfig and back. Input goes in as raw text, so the parser's own rules on repeated keys,
 * nesting and trailing bytes are exercised together with the field rules behind them. Tables of
 * cases decide acceptance or compare error texts, while the writer tests match exact bytes or
 * fragments and then read the output again, comparing records with the defaulted operator==. The
 * tests share only constants and small text builders, so they can run in any order.
 */
#include "config/server_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tollamo::config {
namespace {

// Depth 3 gives [[[]]], three levels counting the outermost array. Parentheses select the
// repeat-count constructor; braces would make a two-character string from depth and the bracket.
std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A document whose deepest container sits at `depth` levels (the root object is level 1).
std::string document_with_depth(int depth) {
  // The root object takes one level, so depth 128 needs 127 arrays below it. They hang under an
  // unknown key, which the reader drops, so nesting alone decides the outcome. Depth must be at
  // least 2, since 1 would leave "x" without a value.
  return R"({"version":1,"servers":[],"x":)" + nested_arrays(depth - 1) + "}";
}

// The smallest object the reader accepts: just the three required keys. The other fields keep the
// defaults of ServerConfig.
const std::string kRecord = R"({"id":"a","name":"n","root_dir":"/r"})";
// The records are spliced in as raw text, so the caller supplies the commas between them and can
// also pass something that is not a record.
std::string document(const std::string& records) {
  return R"({"version":1,"servers":[)" + records + "]}";
}

// The depth check runs before a container is pushed: the 128th sees 127 open and passes, the 129th
// sees 128 and is refused.
TEST(ParseStrictJson, EnforcesOneValueUniqueKeysAndDepth) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // The NUL case passes its length, 2 + 1 + 4 = 7 bytes; without it the string would end at the
  // NUL and become a plain {}, which is accepted. The no-break space is valid UTF-8, so it gets
  // past the encoding check and is refused as trailing text. Sibling objects may share a key
  // because uniqueness is checked within one object.
  const Case cases[] = {
      {"128 levels", nested_arrays(128), true},
      {"129 levels", nested_arrays(129), false},
      {"repeated key", R"({"a":1,"a":1})", false},
      {"repeated key in a nested object", R"([{"b":{"a":1,"a":2}}])", false},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
      {"the four whitespace characters after", "{} \t\r\n", true},
      {"junk after", "{} x", false},
      {"a second value", "{}{}", false},
      {"form feed after", "{}\f", false},
      {"no-break space after", "{}\xC2\xA0", false},
      {"NUL then junk", std::string("{}\0junk", 7), false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"comment", "{} // note", false},
      {"bad UTF-8 in a string", "[\"\xC3\x28\"]", false},
      {"encoded surrogate in a string", "[\"\xED\xA0\x80\"]", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = parse_strict_json(c.text);
    // The error text is asked for only when the result holds one, so a wrongly accepted case
    // prints an empty message and its trace names it.
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? std::string() : r.error());
  }
  // When the builder refuses an event the parse stops without a call to parse_error, so the
  // specific text set by the builder is what comes out. For a repeated key it ends with that key.
  EXPECT_EQ(parse_strict_json(R"({"a":1,"a":1})").error(), "JSON 对象中的键重复：a");
  EXPECT_EQ(parse_strict_json(nested_arrays(129)).error(), "JSON 嵌套超过 128 层");
}

TEST(ReadConfigFile, AppliesEveryReadingRule) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Versions are limited to 32 bits, so 4294967295 passes and 4294967296 does not. 1.0 and 8e1 are
  // whole in value but parse as floating-point numbers, which is enough to refuse them. An array
  // record needs between three and nine values. Strict parsing comes before the unknown keys are
  // dropped, so a repeated key or excess depth fails the document even where the content would be
  // ignored.
  const Case cases[] = {
      {"empty list", R"({"version":1,"servers":[]})", true},
      {"version 7", R"({"version":7,"servers":[]})", true},
      {"version 0", R"({"version":0,"servers":[]})", true},
      {"largest version", R"({"version":4294967295,"servers":[]})", true},
      {"version too large", R"({"version":4294967296,"servers":[]})", false},
      {"negative version", R"({"version":-1,"servers":[]})", false},
      {"fractional version", R"({"version":1.0,"servers":[]})", false},
      {"quoted version", R"({"version":"1","servers":[]})", false},
      {"missing version", R"({"servers":[]})", false},
      {"missing servers", R"({"version":1})", false},
      {"servers null", R"({"version":1,"servers":null})", false},
      {"root is an array", R"([1,[]])", false},
      {"repeated version", R"({"version":1,"version":1,"servers":[]})", false},
      {"extra key at the root", R"({"version":1,"servers":[],"x":{"y":[1]}})", true},
      {"one record", document(kRecord), true},
      {"trailing whitespace", document(kRecord) + " \r\n\t\n", true},
      {"trailing junk", document(kRecord) + " ,", false},
      {"missing id", document(R"({"name":"n","root_dir":"/r"})"), false},
      {"missing name", document(R"({"id":"a","root_dir":"/r"})"), false},
      {"missing root_dir", document(R"({"id":"a","name":"n"})"), false},
      {"repeated id", document(R"({"id":"a","id":"b","name":"n","root_dir":"/r"})"), false},
      {"extra key in a record", document(R"({"id":"a","name":"n","root_dir":"/r","x":1})"), true},
      {"port 0", document(R"({"id":"a","name":"n","root_dir":"/r","port":0})"), true},
      {"port 65535", document(R"({"id":"a","name":"n","root_dir":"/r","port":65535})"), true},
      {"port 70000", document(R"({"id":"a","name":"n","root_dir":"/r","port":70000})"), false},
      {"port -1", document(R"({"id":"a","name":"n","root_dir":"/r","port":-1})"), false},
      {"port 80.5", document(R"({"id":"a","name":"n","root_dir":"/r","port":80.5})"), false},
      {"port 8e1", document(R"({"id":"a","name":"n","root_dir":"/r","port":8e1})"), false},
      {"quoted port", document(R"({"id":"a","name":"n","root_dir":"/r","port":"80"})"), false},
      {"switch as 1", document(R"({"id":"a","name":"n","root_dir":"/r","auto_start":1})"), false},
      {"quoted switch", document(R"({"id":"a","name":"n","root_dir":"/r","lan_access":"true"})"),
       false},
      {"null name", document(R"({"id":"a","name":null,"root_dir":"/r"})"), false},
      {"numeric id", document(R"({"id":1,"name":"n","root_dir":"/r"})"), false},
      {"null created_at", document(R"({"id":"a","name":"n","root_dir":"/r","created_at":null})"),
       false},
      {"array form, three values", document(R"(["a","n","/r"])"), true},
      {"array form, nine values", document(R"(["a","n","/r",80,"i",true,false,true,"t"])"), true},
      {"array form, two values", document(R"(["a","n"])"), false},
      {"array form, ten values", document(R"(["a","n","/r",80,"i",true,false,true,"t",1])"), false},
      {"array form, wrong type", document(R"(["a","n","/r","80"])"), false},
      {"record is a text", document(R"("a")"), false},
      {"one bad record spoils all", document(kRecord + R"(,{"id":"b"})"), false},
      {"depth 128", document_with_depth(128), true},
      {"depth 129", document_with_depth(129), false},
  };
  // Only acceptance is compared here; the exact texts for refused records are checked in the
  // ServerConfigFromJson test below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = read_config_file(c.text);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? std::string() : r.error());
  }
}

TEST(ReadConfigFile, FillsDefaultsAndReadsBothForms) {
  // One record for each way of reading: required keys alone, the positional array, and an object
  // with its keys in reverse order plus an unknown one. The reversed object shows that keys are
  // found by name, not by place.
  const auto r = read_config_file(document(
      kRecord + R"(,["b","名","C:\\x",8080,"i.html",true,true,true,"2024"],)" +
      R"({"created_at":"t","spa_fallback":true,"lan_access":true,"auto_start":true,)" +
      R"("index_file":"x/y.html","port":1,"root_dir":"/c","name":"c","id":"c","extra":[1]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  // These initialisers follow the declaration order of ServerConfig and stop at created_at, so the
  // three optional switches stay false. A member inserted before created_at would shift the values
  // here.
  const std::vector<ServerConfig> expected = {
      {"a", "n", "/r", 0, "", false, false, false, ""},
      {"b", "名", "C:\\x", 8080, "i.html", true, true, true, "2024"},
      {"c", "c", "/c", 1, "x/y.html", true, true, true, "t"},
  };
  EXPECT_EQ(*r, expected);
}

const std::vector<ServerConfig> kDemo = {
    {"demo01", "原型 Demo — 首页改版", "~/projects/proto-demo", 8801, "", true, false, true, ""}};

TEST(WriteConfigFile, WritesThePrettyLayoutByteForByte) {
  // An empty list stays on one line as [], and the text ends at the closing brace without a
  // newline.
  EXPECT_EQ(write_config_file({}), "{\n  \"version\": 1,\n  \"servers\": []\n}");
  // The line breaks and indentation inside the raw string are part of the expected value, so
  // reformatting it breaks the test.
  EXPECT_EQ(write_config_file(kDemo),
            R"({
  "version": 1,
  "servers": [
    {
      "id": "demo01",
      "name": "原型 Demo — 首页改版",
      "root_dir": "~/projects/proto-demo",
      "port": 8801,
      "index_file": "",
      "auto_start": true,
      "lan_access": false,
      "spa_fallback": true,
      "created_at": ""
    }
  ]
})");
}

TEST(WriteConfigFile, EscapesTheJsonWay) {
  ServerConfig cfg;
  cfg.root_dir = R"(D:\site\中文)";
  cfg.name = "q\" s/ \n\r\t\b\f \x01\x1f\x7f";
  const std::string text = write_config_file({cfg});
  EXPECT_NE(text.find(R"("root_dir": "D:\\site\\中文",)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\": \"q\\\" s/ \\n\\r\\t\\b\\f \\u0001\\u001f\x7f\","),
            std::string::npos)
      << text;
}

TEST(WriteConfigFile, RoundTripsEveryField) {
  std::vector<ServerConfig> list = kDemo;
  // Required means that the key is present, not that its text is filled in, so a record of empty
  // strings must read back.
  list.push_back({"", "", "", 0, "", false, false, false, ""});
  list.push_back({"ID-2", R"(名 "x" \ y)", R"(C:\a\b)", 65535, "docs/index.html", false, true,
                  false, "2024-05-01T10:00:00.000Z"});
  list.push_back(
      {"ctl", std::string("a\0b\x01", 4), "/tmp/\t", 1, "\u3000", true, true, true, "\U0001F600"});
  const auto r = read_config_file(write_config_file(list));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, list);
}

TEST(WriteConfigFile, ReplacesInvalidUtf8InsteadOfThrowing) {
  ServerConfig cfg;
  cfg.id = "x";
  // The byte 0xFF cannot occur in UTF-8. The library's default handling would throw on it while
  // dumping.
  cfg.name = "ab\xFF";
  std::string text;
  ASSERT_NO_THROW(text = write_config_file({cfg}));
  // The replacement also keeps the output readable, because the strict reader refuses text that is
  // not valid UTF-8. The original byte is lost: the name comes back ending in U+FFFD.
  const auto r = read_config_file(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].name, "ab\xEF\xBF\xBD");
  // The expected text is in three pieces because \x escapes have no effect inside a raw string.
  EXPECT_EQ(
      to_compact_json(cfg),
      R"({"id":"x","name":"ab)"
      "\xEF\xBF\xBD"
      R"(","root_dir":"","port":0,"index_file":"","auto_start":false,"lan_access":false,"spa_fallback":false,"created_at":""})");
}

TEST(ToCompactJson, WritesKeysInFieldOrderWithoutSpaces) {
  EXPECT_EQ(
      to_compact_json(kDemo[0]),
      R"({"id":"demo01","name":"原型 Demo — 首页改版","root_dir":"~/projects/proto-demo","port":8801,"index_file":"","auto_start":true,"lan_access":false,"spa_fallback":true,"created_at":""})");
  // The compact form is a bare record without version or servers, so it is read back through the
  // record reader and not through read_config_file.
  const auto back = server_config_from_json(*parse_strict_json(to_compact_json(kDemo[0])));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, kDemo[0]);
}

// The optional switches: absent means off; on is written after created_at, off is never
// written, so a list that uses none is saved byte for byte as before.
TEST(OptionalSwitches, AreWrittenOnlyWhenOnAndReadByName) {
  ServerConfig on = kDemo[0];
  on.live_reload = true;
  const std::string text = write_config_file({kDemo[0], on});
  // Equal positions rule out a second occurrence, but would also hold if the key were absent; the
  // next check proves that it is there. The missing comma after true in that check shows that the
  // switch is the record's last key.
  EXPECT_EQ(text.find("live_reload"), text.rfind("live_reload")) << text;  // once: for `on`
  EXPECT_NE(text.find("\"created_at\": \"\",\n      \"live_reload\": true\n"), std::string::npos)
      << text;
  const auto back = read_config_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, (std::vector<ServerConfig>{kDemo[0], on}));
  EXPECT_EQ(to_compact_json(kDemo[0]).find("live_reload"), std::string::npos);
  EXPECT_NE(to_compact_json(on).find(R"("created_at":"","live_reload":true})"), std::string::npos);

  // An explicit false is accepted on reading even though the writer leaves the key out.
  const auto off = server_config_from_json(
      Json::parse(R"({"id":"a","name":"n","root_dir":"/r","live_reload":false})"));
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->live_reload);
  // Each value is pasted in as JSON text, giving a string, a number and a null. None is converted
  // to a switch.
  for (const char* bad : {R"("yes")", "1", "null"}) {
    const auto read = server_config_from_json(
        Json::parse(std::string(R"({"id":"a","name":"n","root_dir":"/r","live_reload":)") + bad + "}"));
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error(), "「保存后自动刷新」只能是勾选或不勾选");
  }
}

// The second switch follows the same rule, and the two keep their table's order.
TEST(OptionalSwitches, CrossOriginIsolationIsWrittenOnlyWhenOnAfterLiveReload) {
  ServerConfig isolated = kDemo[0];
  isolated.cross_origin_isolation = true;
  // live_reload is set second here yet must be written first, since the order comes from the table
  // of optional flags.
  ServerConfig both = isolated;
  both.live_reload = true;
  const std::string text = write_config_file({kDemo[0], isolated, both});
  EXPECT_NE(text.find("\"created_at\": \"\",\n      \"cross_origin_isolation\": true\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"live_reload\": true,\n      \"cross_origin_isolation\": true\n"),
            std::string::npos)
      << text;
  const auto back = read_config_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, (std::vector<ServerConfig>{kDemo[0], isolated, both}));
  EXPECT_EQ(write_config_file({kDemo[0]}).find("cross_origin_isolation"), std::string::npos);
  EXPECT_NE(to_compact_json(both).find(
                R"("created_at":"","live_reload":true,"cross_origin_isolation":true})"),
            std::string::npos);

  // Even 0, which C++ would convert to false, is refused: only a JSON boolean counts.
  for (const char* bad : {R"("true")", "0", "[]"}) {
    const auto read = server_config_from_json(Json::parse(
        std::string(R"({"id":"a","name":"n","root_dir":"/r","cross_origin_isolation":)") + bad +
        "}"));
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error(), "「跨源隔离」只能是勾选或不勾选");
  }
}

// The HTTPS switch comes last in the table: alone it follows created_at, with the others it
// follows them, and a wrong type is refused in the editor's words.
TEST(OptionalSwitches, HttpsIsWrittenOnlyWhenOnAfterTheOthers) {
  ServerConfig https = kDemo[0];
  https.https = true;
  ServerConfig all = https;
  all.live_reload = all.cross_origin_isolation = true;
  const std::string text = write_config_file({kDemo[0], https, all});
  EXPECT_NE(text.find("\"created_at\": \"\",\n      \"https\": true\n"), std::string::npos)
      << text;
  // Only the record with all three switches on can match this fragment; the one before it matches
  // the record with https alone.
  EXPECT_NE(text.find("\"cross_origin_isolation\": true,\n      \"https\": true\n"),
            std::string::npos)
      << text;
  const auto back = read_config_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, (std::vector<ServerConfig>{kDemo[0], https, all}));
  EXPECT_EQ(write_config_file({kDemo[0]}).find("https"), std::string::npos);
  const auto read =
      server_config_from_json(Json::parse(R"({"id":"a","name":"n","root_dir":"/r","https":1})"));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "「HTTPS」只能是勾选或不勾选");
}

// Fields are checked in record order and the first failure is returned, so each row has a single
// fault to keep its expected text unambiguous.
TEST(ServerConfigFromJson, RefusesEachFieldInTheEditorsWords) {
  // Range, sign, fraction and wrong type all end in the same port message, so the rows below share
  // it.
  const std::string port = "端口须为 0–65535 之间的整数（0 表示自动分配）";
  // A short array is reported by its first missing position: two values lack index 2, root_dir.
  // 65536 is the first port beyond the range, and ten values are one more than the field table
  // holds.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"name":"n","root_dir":"/r"})", "内部错误：server 设置缺少 ID"},
      {R"({"id":"a","root_dir":"/r"})", "内部错误：server 设置缺少名称"},
      {R"({"id":"a","name":"n"})", "内部错误：server 设置缺少根目录"},
      {R"(["a","n"])", "内部错误：server 设置缺少根目录"},
      {R"({"id":1,"name":"n","root_dir":"/r"})", "内部错误：server ID 须为文本"},
      {R"({"id":"a","name":null,"root_dir":"/r"})", "名称须为文本"},
      {R"({"id":"a","name":"n","root_dir":["/r"]})", "根目录须为文本"},
      {R"({"id":"a","name":"n","root_dir":"/r","port":70000})", port},
      {R"({"id":"a","name":"n","root_dir":"/r","port":-1})", port},
      {R"({"id":"a","name":"n","root_dir":"/r","port":80.5})", port},
      {R"({"id":"a","name":"n","root_dir":"/r","port":null})", port},  // an empty port field
      {R"({"id":"a","name":"n","root_dir":"/r","port":""})", port},
      {R"({"id":"a","name":"n","root_dir":"/r","port":"8080"})", port},
      {R"(["a","n","/r",65536])", port},
      {R"({"id":"a","name":"n","root_dir":"/r","index_file":0})",
       "主页文件须为文本（留空表示自动探测）"},
      {R"({"id":"a","name":"n","root_dir":"/r","auto_start":1})",
       "「应用启动时自动运行」只能是勾选或不勾选"},
      {R"({"id":"a","name":"n","root_dir":"/r","lan_access":"true"})",
       "「允许局域网访问」只能是勾选或不勾选"},
      {R"({"id":"a","name":"n","root_dir":"/r","spa_fallback":null})",
       "「SPA history 模式」只能是勾选或不勾选"},
      {R"({"id":"a","name":"n","root_dir":"/r","created_at":0})", "内部错误：创建时间须为文本"},
      {"null", "内部错误：server 设置须为 JSON 对象"},
      {R"("a")", "内部错误：server 设置须为 JSON 对象"},
      {R"(["a","n","/r",0,"",false,false,false,"",0])", "内部错误：server 设置最多有 9 个值"},
  };
  for (const auto& [record, text] : cases) {
    SCOPED_TRACE(record);
    const auto read = server_config_from_json(Json::parse(record));
    // A failure here leaves the whole test, not just this row, because the error text below must
    // not be read from a successful result.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), text);
  }
}

}  // namespace
}  // namespace tollamo::config

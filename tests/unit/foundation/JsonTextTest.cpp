#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/JsonText.h"

namespace veltrano {
namespace {

struct StringCase {
  const char* json;
  const char* key;
  const char* expected;
};

TEST(JsonTextTest, GetJsonStringFollowsTheQuotedKeyRule) {
  const std::vector<StringCase> cases = {
      // The "code" inside "errorCode" is not quoted on the left, so it is skipped.
      {R"({"errorCode":"E7","code":"200"})", "code", "200"},
      {R"({"code":"200","errorCode":"E7"})", "code", "200"},
      // Value ends: `",` first, then `"}`, then the first quote after the first character.
      {R"({"a":"x","b":1})", "a", "x"},
      {R"({"a":"x"})", "a", "x"},
      {R"("a":"x")", "a", "x"},
      {R"({"a":"","b":1})", "a", ""},
      // `",` is searched in the whole rest of the text, not only the current object.
      {R"({"a":"x"},{"b":"y","c":1})", "a", R"(x"},{"b":"y)"},
      // Raw text: an escaped quote ends the value early and `\/` stays as written.
      {R"({"msg":"say \"hi\", ok","n":1})", "msg", R"(say \"hi\)"},
      {R"({"url":"https:\/\/orch.example\/api"})", "url", R"(https:\/\/orch.example\/api)"},
      // The first accepted occurrence wins, at any depth.
      {R"({"data":{"token":"t1"},"token":"t2"})", "token", "t1"},
      {R"({"name":"张三","id":1})", "name", "张三"},
      {R"({"orchDomain":"https://orch.example","x":1})", "orchDomain", "https://orch.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetJsonString(c.json, c.key, "DEF"), c.expected) << c.json << " / " << c.key;
  }
}

TEST(JsonTextTest, GetJsonStringReturnsTheDefaultWhenNotReadable) {
  const std::vector<StringCase> cases = {
      {R"({"code":"200"})", "missing", "DEF"},
      {R"({"code": "200"})", "code", "DEF"},  // white space after the colon
      {R"({"code" :"200"})", "code", "DEF"},
      {R"({"code":200})", "code", "DEF"},  // not a string
      {R"("a":"")", "a", "DEF"},           // no end after the first character
      {R"({"a":"x)", "a", "DEF"},          // unterminated
      {R"({"errorCode":"E7"})", "code", "DEF"},
      {R"({"a":"x"})", "", "DEF"},
      {"", "a", "DEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetJsonString(c.json, c.key, "DEF"), c.expected) << c.json << " / " << c.key;
  }
  EXPECT_EQ(GetJsonString(R"({"x":1})", "code"), "");
}

TEST(JsonTextTest, GetJsonStringListToleratesQuoteCommaInsideTheValue) {
  const std::string rule = R"({"pwdRegularStr":"^[^\",]{8,}$","clientName":"No quotes or commas"})";
  EXPECT_EQ(GetJsonStringList(rule, "pwdRegularStr"), R"(^[^\",]{8,}$)");
  EXPECT_EQ(GetJsonString(rule, "pwdRegularStr"), R"(^[^\)");
  // Without `","` the other ends apply as for GetJsonString.
  EXPECT_EQ(GetJsonStringList(R"({"p":"a\",b"})", "p"), R"(a\",b)");
  EXPECT_EQ(GetJsonStringList(R"("p":"abc")", "p"), "abc");
  EXPECT_EQ(GetJsonStringList(R"({"p":1})", "p", "DEF"), "DEF");
}

struct IntCase {
  const char* json;
  const char* key;
  int expected;
};

TEST(JsonTextTest, GetJsonBool) {
  const std::vector<IntCase> cases = {
      {R"({"a":true,"b":1})", "a", 1},
      {R"({"a":TRUE,"b":1})", "a", 1},
      {R"({"b":1,"a":False})", "a", 0},
      {R"({"a":yes,"b":1})", "a", 7},
      {R"({"a":"true","b":1})", "a", 7},  // the quotes are part of the value
      {R"({"a": true})", "a", 7},
      {R"({"a":true)", "a", 7},  // neither comma nor brace after the value
      {R"({"data":true,"a":false})", "a", 0},
      {R"({"b":true})", "a", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetJsonBool(c.json, c.key, 7), c.expected) << c.json;
  }
}

TEST(JsonTextTest, GetJsonInt) {
  const std::vector<IntCase> cases = {
      {R"({"code":200,"msg":"ok"})", "code", 200},
      {R"({"errorCode":500,"code":0})", "code", 0},
      {R"({"n":-12})", "n", -12},
      {R"({"n":+3})", "n", 3},
      {R"({"n":"5"})", "n", 0},  // the opening quote is part of the value
      {R"({"n":abc,"m":1})", "n", 0},
      {R"({"n":null})", "n", 0},
      {R"({"n":12abc})", "n", 12},
      {R"({"ipSetMode": 1, "whiteIpSet": []})", "ipSetMode", 1},  // the orchestrator's layout
      {R"({"n":99999999999})", "n", INT_MAX},
      {R"({"n":-99999999999})", "n", INT_MIN},
      {R"({"n":-2147483648})", "n", INT_MIN},
      {R"({"m":1})", "n", 42},
      {R"("n":5)", "n", 42},  // no end
      {R"({"n" :5})", "n", 42},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetJsonInt(c.json, c.key, 42), c.expected) << c.json;
  }
}

TEST(JsonTextTest, GetJsonInt64) {
  EXPECT_EQ(GetJsonInt64(R"({"time":1700000000123,"x":1})", "time"), 1700000000123LL);
  EXPECT_EQ(GetJsonInt64(R"({"bytes":-9000000000})", "bytes"), -9000000000LL);
  EXPECT_EQ(GetJsonInt64(R"({"bytes":99999999999999999999})", "bytes"), INT64_MAX);
  EXPECT_EQ(GetJsonInt64(R"({"x":1})", "time"), 0);
}

TEST(JsonTextTest, GetJsonArrayText) {
  const std::vector<StringCase> cases = {
      {R"({"whiteIpSet":["10.0.0.1","10.0.0.2"],"ipSetMode":1})", "whiteIpSet",
       "10.0.0.1,10.0.0.2"},
      {R"({"ports":[80, 443]})", "ports", "80, 443"},
      {R"({"blackIpSet":[],"whiteIpSet":["a"]})", "blackIpSet", "DEF"},  // nothing between
      {R"({"list":"none"})", "list", "DEF"},                             // no bracket
      {R"({"list":["a")", "list", "DEF"},                                // no closing bracket
      {R"({"x":1})", "list", "DEF"},
      // Plain key: the first occurrence anywhere, even as part of a longer name.
      {R"({"blackIpSet":["b"],"IpSet":["c"]})", "IpSet", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetJsonArrayText(c.json, c.key, "DEF"), c.expected) << c.json;
  }
}

TEST(JsonTextTest, GetJsonObjectTextCountsBraces) {
  const std::vector<StringCase> cases = {
      {R"({"code":0,"data":{"user":{"name":"a"},"n":2},"msg":"ok"})", "data",
       R"(data":{"user":{"name":"a"},"n":2})"},
      // Braces inside strings are counted too.
      {R"({"data":{"s":"{","t":1},"n":2}})", "data", R"(data":{"s":"{","t":1},"n":2})"},
      {R"({"data":{"a":{"b":1})", "data", "DEF"},  // never balances
      {R"({"data":5})", "data", "DEF"},
      {R"({"x":{}})", "data", "DEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetJsonObjectText(c.json, c.key, "DEF"), c.expected) << c.json;
  }
}

TEST(JsonTextTest, NestedFieldIsReadFromTheCutObject) {
  const std::string answer =
      R"({"code":0,"token":"outer","data":{"token":"inner","mode":2},"mode":0})";
  const std::string data = GetJsonObjectText(answer, "data");
  EXPECT_EQ(GetJsonString(data, "token"), "inner");
  EXPECT_EQ(GetJsonInt(data, "mode", -1), 2);
  EXPECT_EQ(GetJsonString(answer, "token"), "outer");
}

TEST(JsonTextTest, ObjectListsInBothForms) {
  const std::string plain = R"({"notices":[{"id":1,"t":"a"},{"id":2,"t":"b"}],"code":0})";
  EXPECT_EQ(GetJsonObjectListText(plain, "notices"), R"({"id":1,"t":"a"},{"id":2,"t":"b"})");
  EXPECT_EQ(GetJsonObjectListTextToEnd(plain, "notices"), R"({"id":1,"t":"a"},{"id":2,"t":"b"})");

  // Objects holding brackets: only the "to end" form keeps them whole.
  const std::string rules =
      R"({"code":0,"data":{"firstPwdRule":[{"pwdRegularStr":"[0-9]+","clientName":"digits"},)"
      R"({"pwdRegularStr":"[a-z]+","clientName":"letters"}]}})";
  EXPECT_EQ(GetJsonObjectListText(rules, "firstPwdRule"), R"({"pwdRegularStr":"[0-9)");
  EXPECT_EQ(GetJsonObjectListTextToEnd(rules, "firstPwdRule"),
            R"({"pwdRegularStr":"[0-9]+","clientName":"digits"},)"
            R"({"pwdRegularStr":"[a-z]+","clientName":"letters"})");

  const std::vector<StringCase> missing = {
      {R"({"list":[]})", "list", "DEF"},
      {R"({"list":[1,2]})", "list", "DEF"},
      {R"({"list":{"a":1}})", "list", "DEF"},
      {R"({"x":[{"a":1}]})", "list", "DEF"},
  };
  for (const auto& c : missing) {
    EXPECT_EQ(GetJsonObjectListText(c.json, c.key, "DEF"), c.expected) << c.json;
    EXPECT_EQ(GetJsonObjectListTextToEnd(c.json, c.key, "DEF"), c.expected) << c.json;
  }
  // A list of plain values followed by a list of objects: the brace must lie inside the list.
  EXPECT_EQ(GetJsonObjectListText(R"({"list":[1],"o":[{"a":1}]})", "list", "DEF"), "DEF");
}

TEST(JsonTextTest, SetJsonStringMasksSecretsForTheLog) {
  const std::string body = R"({"customerId":1001,"username":"password1","password":"se\"c\/ret",)"
                           R"("encryptPassword":"QUJD+/==","rsaType":1})";
  const std::string masked =
      SetJsonString(SetJsonString(body, "encryptPassword", "***"), "password", "***");
  EXPECT_EQ(masked, R"({"customerId":1001,"username":"password1","password":"***",)"
                    R"("encryptPassword":"***","rsaType":1})");

  EXPECT_EQ(SetJsonString(R"({"password": "x","a":1})", "password", "***"),
            R"({"password": "***","a":1})");
  const std::vector<std::string> unchanged = {
      R"({"username":"a"})",  // no such member
      R"({"password":5})",    // not a string
      R"({"password":"abc)",  // unterminated
      R"({"x":"password"})",  // only as a value
  };
  for (const auto& json : unchanged) {
    EXPECT_EQ(SetJsonString(json, "password", "***"), json);
  }
}

TEST(JsonTextTest, SetJsonNumber) {
  EXPECT_EQ(SetJsonNumber(R"({"ipSetMode": 1, "whiteIpSet": ["10.0.0.1"]})", "ipSetMode", 0),
            R"({"ipSetMode": 0, "whiteIpSet": ["10.0.0.1"]})");
  EXPECT_EQ(SetJsonNumber(R"({"a":1,"ipSetMode":-1})", "ipSetMode", 0), R"({"a":1,"ipSetMode":0})");
  EXPECT_EQ(SetJsonNumber(R"({"n":12345,"m":2})", "n", -7), R"({"n":-7,"m":2})");
  EXPECT_EQ(SetJsonNumber(R"({"a":1})", "ipSetMode", 0), R"({"a":1})");
  EXPECT_EQ(SetJsonNumber(R"({"ipSetMode":1)", "ipSetMode", 0), R"({"ipSetMode":1)");
}

TEST(JsonTextTest, EscapeJsonString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\\b)"},
      {"a/b", R"(a\/b)"},
      {"a\tb\r\n", "ab"},
      {std::string("a\0b", 3), "ab"},
      {"a\x7f"
       "b",
       "ab"},
      {"a\xC2\x85"
       "b",
       "ab"},                            // U+0085, a C1 control
      {"\xC2\xA0张三", "\xC2\xA0张三"},  // non-ASCII passes through
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // invalid UTF-8
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(EscapeJsonString(in), out) << in;
  }
  // Escaped user text in a body cannot add members of its own.
  const std::string body =
      R"({"username":")" + EscapeJsonString(R"(x","admin":true,"a":")") + R"(","n":1})";
  EXPECT_EQ(GetJsonBool(body, "admin", -1), -1);
}

}  // namespace
}  // namespace veltrano

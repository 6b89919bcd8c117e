// The requests of gpsd's clients as the server reads them, called directly:
// the text a client sent split into requests, and a ?WATCH argument applied
// to the client's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/GpsdJson.h"

namespace {

using teskgps::ClientRequest;

std::string Shown(const std::vector<ClientRequest>& requests) {
    std::string s;
    for (const ClientRequest& r : requests) s += "[" + r.name + "|" + r.argument + "]";
    return s;
}

TEST(GpsdSplitRequests, NamesArgumentsAndWhatIsNotARequest) {
    struct Case {
        const char* text;
        const char* requests;  // [name|argument]..., name empty for what is not a request
    };
    const Case cases[] = {
        {"?POLL;", "[POLL|]"},
        {"?VERSION;\n", "[VERSION|]"},
        {"?DEVICES\n", "[DEVICES|]"},  // a line end ends a request too
        {"?WATCH={\"enable\":true,\"json\":true};", "[WATCH|{\"enable\":true,\"json\":true}]"},
        {"?WATCH={\"enable\":true}", "[WATCH|{\"enable\":true}]"},  // the text ends the request
        // Several requests in one buffer, with the separators clients put between them.
        {"?VERSION;?DEVICES;\r\n?WATCH={\"enable\":true};  ?POLL;",
         "[VERSION|][DEVICES|][WATCH|{\"enable\":true}][POLL|]"},
        {";;\r\n \t", ""},
        {"", ""},
        // Braces, separators and escaped quotes inside strings belong to the object.
        {"?WATCH={\"device\":\"/dev/a}b;c\"};?POLL;", "[WATCH|{\"device\":\"/dev/a}b;c\"}][POLL|]"},
        {"?WATCH={\"device\":\"x\\\"};\"};", "[WATCH|{\"device\":\"x\\\"};\"}]"},
        {"?WATCH={\"a\":{\"b\":1}};", "[WATCH|{\"a\":{\"b\":1}}]"},
        {"?POLL ;", "[POLL|]"},  // blanks before the separator
        // Not requests: the offending text up to the separator.
        {"hello;?POLL;", "[|hello][POLL|]"},
        {"?poll;", "[|?poll]"},
        {"?;", "[|?]"},
        {"?POLL x;?VERSION;", "[|?POLL x][VERSION|]"},
        {"?WATCH={\"enable\":true}junk;", "[|?WATCH={\"enable\":true}junk]"},
        {"?WATCH=true;", "[|?WATCH=true]"},
        {"?WATCH=;", "[WATCH|]"},
        {"?WA-TCH;", "[|?WA-TCH]"},
        // An object the line ends in stops there; the rest is not a request.
        {"?WATCH={\"enable\":\ntrue};", "[WATCH|{\"enable\":][|true}]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(teskgps::SplitRequests(c.text)), c.requests) << c.text;
    }
}

TEST(GpsdApplyWatch, SetsTheMembersAClientNames) {
    struct Case {
        const char* argument;
        bool enable, json, nmea;
        int raw;
    };
    const Case cases[] = {
        {"{\"enable\":true}", true, true, false, 0},  // no form named: the JSON reports
        {"{\"enable\":true,\"json\":true}", true, true, false, 0},
        {"{\"enable\":true,\"nmea\":true}", true, false, true, 0},
        {"{\"enable\":true,\"raw\":1}", true, false, false, 1},
        {"{\"enable\":true,\"raw\":2,\"json\":true}", true, true, false, 2},
        {"{\"enable\":false}", false, false, false, 0},
        {"{\"json\":true}", false, true, false, 0},
        // Members that do not change what the server sends are ignored.
        {"{\"enable\":true,\"device\":\"/dev/ttyUSB0\",\"remote\":null,\"class\":\"WATCH\"}", true, true,
         false, 0},
        {" { \"enable\" : true } ", true, true, false, 0},
    };
    for (const Case& c : cases) {
        teskgps::WatchSettings w;
        std::string error;
        ASSERT_TRUE(teskgps::ApplyWatch(c.argument, w, error)) << c.argument << ": " << error;
        EXPECT_EQ(w.enable, c.enable) << c.argument;
        EXPECT_EQ(w.json, c.json) << c.argument;
        EXPECT_EQ(w.nmea, c.nmea) << c.argument;
        EXPECT_EQ(w.raw, c.raw) << c.argument;
    }
    // Settings stay from one ?WATCH to the next.
    teskgps::WatchSettings w;
    std::string error;
    ASSERT_TRUE(teskgps::ApplyWatch("{\"enable\":true,\"nmea\":true,\"scaled\":true}", w, error));
    ASSERT_TRUE(teskgps::ApplyWatch("{\"timing\":true,\"pps\":true,\"split24\":true}", w, error));
    EXPECT_TRUE(w.enable && w.nmea && w.scaled && w.timing && w.pps && w.split24);
    EXPECT_FALSE(w.json);
    ASSERT_TRUE(teskgps::ApplyWatch("{\"enable\":false}", w, error));
    EXPECT_FALSE(w.enable);
    EXPECT_TRUE(w.nmea);
}

TEST(GpsdApplyWatch, BadArgumentsLeaveTheSettingsUnchanged) {
    struct Case {
        const char* argument;
        const char* error;
    };
    const Case cases[] = {
        {"", "not JSON"},
        {"{", "not JSON"},
        {"{\"enable\":true", "not JSON"},
        {"{enable:true}", "not JSON"},
        {"{\"enable\":true}}", "not JSON"},
        {"[true]", "expected a JSON object"},
        {"true", "expected a JSON object"},
        {"\"enable\"", "expected a JSON object"},
        {"{\"enable\":1}", "'enable' must be true or false"},
        {"{\"enable\":\"true\"}", "'enable' must be true or false"},
        // The first members apply only if every one is right.
        {"{\"enable\":true,\"json\":null}", "'json' must be true or false"},
        {"{\"nmea\":true,\"pps\":[]}", "'pps' must be true or false"},
        {"{\"raw\":3}", "'raw' must be 0, 1 or 2"},
        {"{\"raw\":-1}", "'raw' must be 0, 1 or 2"},
        {"{\"raw\":1.0}", "'raw' must be 0, 1 or 2"},
        {"{\"raw\":true}", "'raw' must be 0, 1 or 2"},
        {"{\"raw\":18446744073709551615}", "'raw' must be 0, 1 or 2"},
    };
    for (const Case& c : cases) {
        teskgps::WatchSettings w;
        w.scaled = true;  // a setting from before, which must survive
        std::string error;
        EXPECT_FALSE(teskgps::ApplyWatch(c.argument, w, error)) << c.argument;
        EXPECT_EQ(error, c.error) << c.argument;
        EXPECT_FALSE(w.enable || w.json || w.nmea || w.pps || w.raw != 0) << c.argument;
        EXPECT_TRUE(w.scaled) << c.argument;
    }
}

}  // namespace

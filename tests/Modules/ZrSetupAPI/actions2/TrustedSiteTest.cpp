/*
 * Tests the AddTrustedSite and DelTrustedSite actions and ZrAddTrustedSite on the zone map kept in
 * the current user's hive file, which KeyLines reads back as text. The steps run in order on one
 * root, and later steps rely on keys that earlier ones wrote or removed. The trusted zone's flags,
 * set through SetZoneFlags, decide whether an http site is accepted; each step checks one key,
 * including the zone's own key, which must never change.
 */
#include <string>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionAddTrustedSite.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDelTrustedSite.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_TrustedSite.h"
#include "ZrError.h"
#include "platform/registry/Registry.h"
#include "platform/zonemap/ZoneMap.h"
#include "tests/Modules/ZrSetupAPI/actions2/ActionsFixture.h"

namespace zr::test {
namespace {

using namespace zr::setup;

// Key paths exactly as they appear in the hive file's "[...]" section headers.
const std::string kMap =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
const std::string kTrustedZone =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";

// The value lines of one key in the user's hive file, as the registry
// editor would show them; "(none)" when the key is not there.
std::string KeyLines(const std::string& key) {
    // The header match includes "]\n", so a subkey's "[key\sub]" header never matches its parent.
    // Values are joined with '\n' and no trailing newline. For example, the range key yields two
    // lines: ":Range" followed by "https".
    const std::string hive = ReadFileText(platform::RegHivePath(platform::kHkeyCurrentUser));
    const std::string head = "[" + key + "]\n";
    size_t at = hive.find(head);
    if (at == std::string::npos) return "(none)";
    at += head.size();
    std::string lines;
    // Stops at a blank line or the next section header.
    while (at < hive.size() && hive[at] != '\n' && hive[at] != '[') {
        size_t end = hive.find('\n', at);
        if (end == std::string::npos) end = hive.size();
        lines += (lines.empty() ? "" : "\n") + hive.substr(at, end - at);
        at = end + 1;
    }
    return lines;
}

// Any element name other than AddTrustedSite runs DelTrustedSite.
uint32_t RunAction(const std::string& element, const std::string& url) {
    Script s("<" + element + " Url=\"" + url + "\"/>", "");
    if (element == "AddTrustedSite") return CZrActionAddTrustedSite(s.Action()).Do(nullptr);
    return CZrActionDelTrustedSite(s.Action()).Do(nullptr);
}

class TrustedSite : public FreshRoot {};

TEST_F(TrustedSite, ZoneMapInTheUsersHive) {
    // The trusted zone demands verified servers, as Windows ships it.
    ASSERT_EQ(platform::SetZoneFlags(platform::kZoneTrusted, 0x47), 0u);
    const struct {
        const char* name;
        const char* element;
        const char* url;
        uint32_t rc;
        std::string key;    // the key to look at afterwards
        const char* lines;  // its value lines
    } steps[] = {
        {"https site", "AddTrustedSite", "https://www.Example.com", ZR_OK,
         kMap + "\\Domains\\example.com\\www", "\"https\"=dword:00000002"},
        {"added again counts as success", "AddTrustedSite", "https://www.example.com/", ZR_OK,
         kMap + "\\Domains\\example.com\\www", "\"https\"=dword:00000002"},
        {"whole domain", "AddTrustedSite", "https://*.example.net", ZR_OK,
         kMap + "\\Domains\\example.net", "\"https\"=dword:00000002"},
        {"address", "AddTrustedSite", "https://10.1.2.3:8443", ZR_OK, kMap + "\\Ranges\\Range1",
         "\":Range\"=\"10.1.2.3\"\n\"https\"=dword:00000002"},
        {"http refused by a zone that demands TLS", "AddTrustedSite", "http://plain.example.org",
         0x80070005u, kMap + "\\Domains\\example.org\\plain", "(none)"},
        {"any scheme includes http", "AddTrustedSite", "plain.example.org", 0x80070005u,
         kMap + "\\Domains\\example.org\\plain", "(none)"},
        {"the zone's demand untouched", "AddTrustedSite", "http://plain.example.org", 0x80070005u,
         kTrustedZone, "\"Flags\"=dword:00000047"},
        {"a path is no site", "AddTrustedSite", "https://a.example.com/x", 0x80070057u,
         kMap + "\\Domains\\example.com\\a", "(none)"},
        {"the emptied site key goes", "DelTrustedSite", "https://WWW.example.com", ZR_OK,
         kMap + "\\Domains\\example.com\\www", "(none)"},
        {"and its emptied domain key", "DelTrustedSite", "https://WWW.example.com", 0x80070002u,
         kMap + "\\Domains\\example.com", "(none)"},
        {"a site below a mapped domain", "AddTrustedSite", "https://www.example.net", ZR_OK,
         kMap + "\\Domains\\example.net\\www", "\"https\"=dword:00000002"},
        {"a domain key that maps a site stays", "DelTrustedSite", "https://www.example.net",
         ZR_OK, kMap + "\\Domains\\example.net", "\"https\"=dword:00000002"},
        {"the emptied range key goes", "DelTrustedSite", "https://10.1.2.3", ZR_OK,
         kMap + "\\Ranges\\Range1", "(none)"},
        {"empty Url", "AddTrustedSite", "", ZR_ERR_INVALID_PARAM, kTrustedZone,
         "\"Flags\"=dword:00000047"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(RunAction(s.element, s.url), s.rc) << s.name;
        EXPECT_EQ(KeyLines(s.key), s.lines) << s.name;
    }
    // The API reports the already-mapped domain with 0x80070050, where the action reported the
    // same kind of repeat as ZR_OK.
    EXPECT_EQ(ZrAddTrustedSite(u"https://*.example.net"), 0x80070050u) << "the service tells";

    // A user who lets the zone take sites without TLS gets the http site.
    ASSERT_EQ(platform::SetZoneFlags(platform::kZoneTrusted, 0x43), 0u);
    EXPECT_EQ(RunAction("AddTrustedSite", "http://plain.example.org"), ZR_OK);
    EXPECT_EQ(KeyLines(kMap + "\\Domains\\example.org\\plain"), "\"http\"=dword:00000002");
    EXPECT_EQ(KeyLines(kTrustedZone), "\"Flags\"=dword:00000043");
}

TEST_F(TrustedSite, Description) {
    // $[url] expands to the Url attribute as written, for both elements.
    for (const char* element : {"AddTrustedSite", "DelTrustedSite"}) {
        const std::string e = element;
        Script s("<" + e + " Url=\"https://a.example.com\"/>",
                 "<" + e + "><en_us>Site $[url]</en_us></" + e + ">");
        CZrString text;
        const uint32_t rc =
            e == "AddTrustedSite"
                ? CZrActionAddTrustedSite(s.Action()).GetDescription(s.Texts(), nullptr, &text)
                : CZrActionDelTrustedSite(s.Action()).GetDescription(s.Texts(), nullptr, &text);
        EXPECT_EQ(rc, ZR_OK) << e;
        EXPECT_EQ(Utf8(text), "Site https://a.example.com") << e;
    }
}

}  // namespace
}  // namespace zr::test

// URL parsing: the web's rules for special and opaque schemes, hosts, ports, paths, escaping and
// resolution against a base URL.
#include "trellis/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using trellis::Url;

struct Parsed {
  std::string input;
  std::string href;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string pathname;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses c.input against base, or as an absolute URL when base is null, and checks every expected
// field. A failed ASSERT_TRUE returns only from this helper, so that case's other fields are
// skipped but the caller's loop goes on.
void expect_parsed(const Parsed& c, const Url* base = nullptr) {
  auto parsed = Url::parse(c.input, base);
  ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error().message;
  const Url& u = parsed.value();
  EXPECT_EQ(u.href(), c.href) << c.input;
  EXPECT_EQ(u.scheme(), c.scheme) << c.input;
  EXPECT_EQ(u.host(), c.host) << c.input;
  EXPECT_EQ(u.port(), c.port) << c.input;
  EXPECT_EQ(u.pathname(), c.pathname) << c.input;
  EXPECT_EQ(u.query(), c.query) << c.input;
  EXPECT_EQ(u.fragment(), c.fragment) << c.input;
}

// Short name for nullopt so the tables stay readable; it converts to each optional field of
// Parsed.
const auto none = std::nullopt;

TEST(UrlParse, SpecialSchemes) {
  // In the credential rows, userinfo is everything before the last '@', split at its first ':'. A
  // later ':' or an inner '@' is escaped, so "::@c@d" gives an empty username and the password
  // ":@c", written "%3A%40c".
  const Parsed cases[] = {
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/", "http", "127.0.0.1", 1420, "/", none,
       none},
      {"HTTP://LOCALHOST:1420", "http://localhost:1420/", "http", "localhost", 1420, "/", none,
       none},
      {"https://quillet.oskavel.com/a/b?x#y", "https://quillet.oskavel.com/a/b?x#y", "https",
       "quillet.oskavel.com", none, "/a/b", "x", "y"},
      {"https:\\\\host\\p", "https://host/p", "https", "host", none, "/p", none, none},
      {"http:///example.com/", "http://example.com/", "http", "example.com", none, "/", none, none},
      {"https://h?", "https://h/?", "https", "h", none, "/", "", none},
      {"https://h#", "https://h/#", "https", "h", none, "/", none, ""},
      {"http://h/?a#b#c", "http://h/?a#b#c", "http", "h", none, "/", "a", "b#c"},
      {"ws://h:80/", "ws://h/", "ws", "h", none, "/", none, none},
      {"wss://h:443", "wss://h/", "wss", "h", none, "/", none, none},
      {"ftp://h:21/f", "ftp://h/f", "ftp", "h", none, "/f", none, none},
      {"http://h:443/", "http://h:443/", "http", "h", 443, "/", none, none},
      {"http://h:0080/", "http://h/", "http", "h", none, "/", none, none},
      {"http://h:/", "http://h/", "http", "h", none, "/", none, none},
      {"http://h:65535", "http://h:65535/", "http", "h", 65535, "/", none, none},
      {"http://example.com./", "http://example.com./", "http", "example.com.", none, "/", none,
       none},
      {"http://%41.com/", "http://a.com/", "http", "a.com", none, "/", none, none},
      {"http://xn--tda.com/", "http://xn--tda.com/", "http", "xn--tda.com", none, "/", none, none},
      {"http://f:00000000000000/c", "http://f:0/c", "http", "f", 0, "/c", none, none},
      {"http://f:00000000000000000000080/c", "http://f/c", "http", "f", none, "/c", none, none},
      {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e", "http", "f", 21, "/%20b%20",
       "%20d%20", "%20e"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/", "http", "d", 2, "/", none, none},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/", "http", "d", 2, "/", none, none},
      // Percent-escapes in a host are decoded before it is read as an IPv4 address.
      {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/", "http", "192.168.0.1", none,
       "/", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// Non-special schemes keep their host as an opaque string: its case stays, its non-ASCII bytes are
// percent-escaped, and the path may be empty. A scheme not followed by a slash has an opaque path
// that keeps its spaces, while its query and fragment still escape them.
TEST(UrlParse, OpaqueAndNonSpecialSchemes) {
  // In "sc:/..//p" the ".." at the root is dropped, leaving the path "//p". Without the "/."
  // written before it in href, that text would reparse with "p" as a host.
  const Parsed cases[] = {
      {"trellis://localhost/index.html", "trellis://localhost/index.html", "trellis", "localhost",
       none, "/index.html", none, none},
      {"mailto:a@b", "mailto:a@b", "mailto", none, none, "a@b", none, none},
      {"tel:+1-555", "tel:+1-555", "tel", none, none, "+1-555", none, none},
      {"javascript:alert(1)", "javascript:alert(1)", "javascript", none, none, "alert(1)", none,
       none},
      {"mailto:a b?c d#e f", "mailto:a b?c%20d#e%20f", "mailto", none, none, "a b", "c%20d",
       "e%20f"},
      // Opaque hosts keep their case; only special hosts are domains.
      {"sc://EXAMPLE:99/x", "sc://EXAMPLE:99/x", "sc", "EXAMPLE", 99, "/x", none, none},
      {"sc://\xC3\xB1/", "sc://%C3%B1/", "sc", "%C3%B1", none, "/", none, none},
      {"sc:/a/b", "sc:/a/b", "sc", none, none, "/a/b", none, none},
      // A path that starts with an empty segment and has no host is written so that it cannot
      // read back as an authority.
      {"sc:/..//p", "sc:/.//p", "sc", none, none, "//p", none, none},
      {"sc://h", "sc://h", "sc", "h", none, "", none, none},
      {"sc://", "sc://", "sc", "", none, "", none, none},
      {"data:text/plain,a", "data:text/plain,a", "data", none, none, "text/plain,a", none, none},
      // Non-special URLs take backslashes literally.
      {"sc://h/a\\b", "sc://h/a\\b", "sc", "h", none, "/a\\b", none, none},
      {"sc:\\../", "sc:\\../", "sc", none, none, "\\../", none, none},
      {"sc::a@example.net", "sc::a@example.net", "sc", none, none, ":a@example.net", none, none},
      {"foo://", "foo://", "foo", "", none, "", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// Each IPv4 part may be decimal, octal with a leading 0, or hex with 0x, and the last part fills
// all remaining bytes. So "192.168.257" puts 257 into the last two bytes as 1.1, and the single
// number 2130706433 becomes 127.0.0.1. One trailing dot is allowed.
TEST(UrlParse, Ipv4Forms) {
  const Parsed cases[] = {
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", none, "/", none, none},
      {"http://0x7F.0.0.1:1420/", "http://127.0.0.1:1420/", "http", "127.0.0.1", 1420, "/", none,
       none},
      {"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1", none, "/", none, none},
      {"http://0300.0250.0.1/", "http://192.168.0.1/", "http", "192.168.0.1", none, "/", none,
       none},
      {"http://4294967295/", "http://255.255.255.255/", "http", "255.255.255.255", none, "/", none,
       none},
      {"http://1.2.3.4./", "http://1.2.3.4/", "http", "1.2.3.4", none, "/", none, none},
      {"http://192.168.257/", "http://192.168.1.1/", "http", "192.168.1.1", none, "/", none, none},
      {"http://0x/", "http://0.0.0.0/", "http", "0.0.0.0", none, "/", none, none},
      // Not an IPv4 address unless the last label is a number.
      {"http://1.2.3.a/", "http://1.2.3.a/", "http", "1.2.3.a", none, "/", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// IPv6 hosts are written in lowercase without leading zeros, with the longest run of zero pieces
// replaced by "::". With two equal runs, as in "[1:2:0:0:5:0:0:8]", the first is compressed, and a
// lone zero piece stays. A dotted IPv4 tail becomes two hex pieces.
TEST(UrlParse, Ipv6Forms) {
  const Parsed cases[] = {
      {"http://[::1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080, "/", none, none},
      {"http://[1:0::]", "http://[1::]/", "http", "[1::]", none, "/", none, none},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/", "http", "[::]", none, "/", none, none},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http",
       "[2001:db8::1:0:0:1]", none, "/", none, none},
      {"http://[1:2:0:0:5:0:0:8]/", "http://[1:2::5:0:0:8]/", "http", "[1:2::5:0:0:8]", none, "/",
       none, none},
      {"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/", "http", "[1:0:3:4:5:6:7:8]", none,
       "/", none, none},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/", "http", "[::d01:4403]", none, "/",
       none, none},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/", "http", "[::7f00:1]", none, "/", none, none},
      {"http://[0001:0002::]/", "http://[1:2::]/", "http", "[1:2::]", none, "/", none, none},
      {"http://[::1.2.3.4]", "http://[::102:304]/", "http", "[::102:304]", none, "/", none, none},
      {"sc://[::1]/", "sc://[::1]/", "sc", "[::1]", none, "/", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// Dot segments are removed, including their %2e spellings in either case. ".." pops one segment
// but never climbs above the root, and a final "." or ".." leaves a trailing slash. "..bar" and an
// incomplete "%2e%2" are kept as they are. Disallowed characters are encoded as UTF-8 bytes, while
// existing escapes, even "%zz", pass through.
TEST(UrlParse, PathsDotSegmentsAndEscaping) {
  const Parsed cases[] = {
      {"http://h/a/b/../../c", "http://h/c", "http", "h", none, "/c", none, none},
      {"http://h/a/%2e%2E/b", "http://h/b", "http", "h", none, "/b", none, none},
      {"http://h/./a/.", "http://h/a/", "http", "h", none, "/a/", none, none},
      {"http://h/a/..", "http://h/", "http", "h", none, "/", none, none},
      {"http://h/../../x", "http://h/x", "http", "h", none, "/x", none, none},
      {"http://h/a\\..\\b", "http://h/b", "http", "h", none, "/b", none, none},
      {"http://h/a b", "http://h/a%20b", "http", "h", none, "/a%20b", none, none},
      {"http://h/\xC3\xA4?\xC3\xA4#\xC3\xA4", "http://h/%C3%A4?%C3%A4#%C3%A4", "http", "h", none,
       "/%C3%A4", "%C3%A4", "%C3%A4"},
      {"http://h/\"<>`{}", "http://h/%22%3C%3E%60%7B%7D", "http", "h", none, "/%22%3C%3E%60%7B%7D",
       none, none},
      {"http://h/%zz%41", "http://h/%zz%41", "http", "h", none, "/%zz%41", none, none},
      {"http://h/foo/%2e", "http://h/foo/", "http", "h", none, "/foo/", none, none},
      {"http://h/foo/..bar", "http://h/foo/..bar", "http", "h", none, "/foo/..bar", none, none},
      {"http://h/foo/%2e%2", "http://h/foo/%2e%2", "http", "h", none, "/foo/%2e%2", none, none},
      // The apostrophe is escaped in the query of special URLs only.
      {"http://h/?a'b c", "http://h/?a%27b%20c", "http", "h", none, "/", "a%27b%20c", none},
      {"sc://h/?a'b", "sc://h/?a'b", "sc", "h", none, "/", "a'b", none},
      {"http://h/#a b`", "http://h/#a%20b%60", "http", "h", none, "/", none, "a%20b%60"},
      // Invalid UTF-8 is read as U+FFFD.
      {"http://h/\xFF", "http://h/%EF%BF%BD", "http", "h", none, "/%EF%BF%BD", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// Leading and trailing C0 controls and spaces are trimmed, and tab, LF and CR are removed
// anywhere, even inside the scheme. \x7F is not trimmed and is escaped in the path.
TEST(UrlParse, WhitespaceIsStrippedOrTrimmed) {
  const Parsed cases[] = {
      {"  http://h/  ", "http://h/", "http", "h", none, "/", none, none},
      {"\x01\x1Fhttp://h/\x7F", "http://h/%7F", "http", "h", none, "/%7F", none, none},
      {"ht\ttp://h/\na\r", "http://h/a", "http", "h", none, "/a", none, none},
      {"http://h/a\t b", "http://h/a%20b", "http", "h", none, "/a%20b", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

TEST(UrlParse, Credentials) {
  auto u = Url::parse("http://us er:pa:ss@h/");
  ASSERT_TRUE(u.ok()) << u.error().message;
  EXPECT_EQ(u.value().username(), "us%20er");
  EXPECT_EQ(u.value().password(), "pa%3Ass");
  EXPECT_EQ(u.value().href(), "http://us%20er:pa%3Ass@h/");

  auto at = Url::parse("http://a@b@h/");
  ASSERT_TRUE(at.ok()) << at.error().message;
  EXPECT_EQ(at.value().username(), "a%40b");
  EXPECT_EQ(at.value().host(), "h");

  auto empty = Url::parse("http://@h/");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().href(), "http://h/");

  auto password_only = Url::parse("http://:p@h/");
  ASSERT_TRUE(password_only.ok());
  EXPECT_EQ(password_only.value().href(), "http://:p@h/");
}

// The host "localhost" becomes empty, and a drive letter written with '|' gets ':'. Backslashes
// become slashes, and ".." never climbs above the drive letter, as "/C:/../.." shows.
TEST(UrlParse, FileUrls) {
  const Parsed cases[] = {
      {"file:///C:/x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
      {"file://localhost/etc/x", "file:///etc/x", "file", "", none, "/etc/x", none, none},
      {"file:c:\\foo\\bar", "file:///c:/foo/bar", "file", "", none, "/c:/foo/bar", none, none},
      {"file://server/share", "file://server/share", "file", "server", none, "/share", none, none},
      {"file:///C|/x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
      {"file:///C:/../..", "file:///C:/", "file", "", none, "/C:/", none, none},
  };
  for (const auto& c : cases) expect_parsed(c);
}

// Relative references resolve against base. A path replaces the base path's last segment, and ""
// keeps the base but drops its fragment. "?z" replaces only the query, and "//" replaces the
// authority. "http:e" shares the base's scheme and so stays relative, while "https:x" is absolute.
TEST(UrlParse, RelativeReferencesAgainstABase) {
  auto base = Url::parse("http://example.com/a/b/c?q#f");
  ASSERT_TRUE(base.ok());
  const Parsed cases[] = {
      {"../d", "http://example.com/a/d", "http", "example.com", none, "/a/d", none, none},
      {"./", "http://example.com/a/b/", "http", "example.com", none, "/a/b/", none, none},
      {"d", "http://example.com/a/b/d", "http", "example.com", none, "/a/b/d", none, none},
      {"/x", "http://example.com/x", "http", "example.com", none, "/x", none, none},
      {"?z", "http://example.com/a/b/c?z", "http", "example.com", none, "/a/b/c", "z", none},
      {"#g", "http://example.com/a/b/c?q#g", "http", "example.com", none, "/a/b/c", "q", "g"},
      {"", "http://example.com/a/b/c?q", "http", "example.com", none, "/a/b/c", "q", none},
      {"//other.com/p", "http://other.com/p", "http", "other.com", none, "/p", none, none},
      {"\\\\other.com\\p", "http://other.com/p", "http", "other.com", none, "/p", none, none},
      {"http:e", "http://example.com/a/b/e", "http", "example.com", none, "/a/b/e", none, none},
      {"https:x", "https://x/", "https", "x", none, "/", none, none},
      {"../../../../z", "http://example.com/z", "http", "example.com", none, "/z", none, none},
      {"mailto:m", "mailto:m", "mailto", none, none, "m", none, none},
  };
  for (const auto& c : cases) expect_parsed(c, &base.value());

  // A base with an opaque path accepts a fragment-only reference but refuses the relative path
  // "x", and the error's wording is checked.
  auto opaque = Url::parse("mailto:a@b");
  ASSERT_TRUE(opaque.ok());
  expect_parsed({"#frag", "mailto:a@b#frag", "mailto", none, none, "a@b", none, "frag"},
                &opaque.value());
  auto refused = Url::parse("x", &opaque.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("cannot have relative URLs"), std::string::npos)
      << refused.error().message;

  // Against a file base with a drive letter, an absolute path keeps that drive and ".." stops at
  // it.
  auto file_base = Url::parse("file:///C:/dir/file");
  ASSERT_TRUE(file_base.ok());
  expect_parsed({"/x", "file:///C:/x", "file", "", none, "/C:/x", none, none}, &file_base.value());
  expect_parsed({"..", "file:///C:/", "file", "", none, "/C:/", none, none}, &file_base.value());
}

struct Refused {
  std::string input;
  std::string reason;  // a part of the error text that says what is wrong
};

TEST(UrlParse, RefusesInvalidInputSayingWhy) {
  const Refused cases[] = {
      {"", "relative URL without a base URL"},
      {"example.com/x", "relative URL without a base URL"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"http://u@/", "empty host after the credentials"},
      {"http://h:65536/", "out of range"},
      {"http://h:99999999999/", "out of range"},
      {"http://h:8a/", "invalid port"},
      {"http://h:-1/", "invalid port"},
      {"http://h: 80/", "invalid port"},
      {"http://exa mple.com/", "forbidden code point ' '"},
      {"http://a<b/", "forbidden code point '<'"},
      {"http://a%2Fb/", "forbidden code point '/'"},
      {"http://a%00b/", "forbidden code point U+0000"},
      {"http://a%25b/", "forbidden code point '%'"},
      {"sc://a b/", "forbidden code point ' '"},
      {"sc://a|b/", "forbidden code point '|'"},
      {"http://\xC3\xBC.com/", "internationalised domain names are not supported"},
      {"http://%C3%BC.com/", "internationalised domain names are not supported"},
      {"http://xn--/", "invalid Punycode"},
      {"http://1.2.3.4.5/", "more than four parts"},
      {"http://256.0.0.1/", "above 255"},
      {"http://4294967296/", "too large"},
      {"http://1.2.3.09/", "is not a number"},
      {"http://foo.0x/", "invalid IPv4"},
      {"http://[::1/", "unclosed IPv6"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6"},
      {"http://[1::2::3]/", "more than one '::'"},
      {"http://[:1]/", "single ':'"},
      {"http://[1:2:3]/", "fewer than eight pieces"},
      {"http://[::1.2.3]/", "fewer than four parts"},
      {"http://[::1.2.3.256]/", "above 255"},
      {"http://[::01.2.3.4]/", "leading zero"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "no room"},
      {"http://[::g]/", "unexpected 'g'"},
      {"http://[1:]/", "ends with a single ':'"},
      {"http://[www.example.com]/", "invalid IPv6"},
      {"http://[::1.2.3.]/", "invalid IPv6"},
      {"http://192.168.0.257/", "too large"},
      {"file://example:1/", "forbidden code point ':'"},
      {"sc://:/", "empty host"},
      {"sc://@/", "empty host after the credentials"},
      {"sc://\\/", "forbidden code point '\\'"},
      {std::string("sc://\0/", 7), "forbidden code point U+0000"},
  };
  for (const auto& c : cases) {
    auto parsed = Url::parse(c.input);
    // The streamed text, and so parsed.value(), is evaluated only when the assertion fails, that
    // is only when parsing succeeded.
    ASSERT_FALSE(parsed.ok()) << c.input << " parsed as " << parsed.value().href();
    EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos)
        << c.input << ": " << parsed.error().message;
  }
}

// Parsing an href again must give the same href. The inputs include ones whose serialisation needs
// care: the "/." prefix, escaped credentials, dot segments and the replacement for invalid UTF-8.
TEST(UrlParse, HrefReparsesToItself) {
  const char* inputs[] = {
      "HTTP://LOCALHOST:1420", "https:\\\\host\\p", "sc:/..//p",     "http://[0:0::1]",
      "http://h/a/../b?x y#z", "mailto:a b",        "file:c:\\x",    "http://a@b@h/",
      "http://0x7f.1/%2e/",    "non-special:/.//",  "http://h/\xFF", "sc://h/?'",
  };
  for (const char* input : inputs) {
    auto first = Url::parse(input);
    ASSERT_TRUE(first.ok()) << input << ": " << first.error().message;
    auto second = Url::parse(first.value().href());
    ASSERT_TRUE(second.ok()) << first.value().href() << ": " << second.error().message;
    EXPECT_EQ(second.value().href(), first.value().href()) << input;
  }
}

// For special schemes other than file, the origin is the scheme, the host and any non-default
// port. file, non-special schemes and opaque paths give "null", but a blob URL whose path holds an
// https URL takes that URL's origin. search and hash give "" for an empty component as well as a
// missing one.
TEST(UrlAccessors, OriginSearchHashAndSpecialness) {
  struct Case {
    std::string input, origin, search, hash;
    bool special;
  };
  const Case cases[] = {
      {"https://quillet.oskavel.com/a?x#y", "https://quillet.oskavel.com", "?x", "#y", true},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420", "", "", true},
      {"https://h:443/?#", "https://h", "", "", true},
      {"ws://h:81/", "ws://h:81", "", "", true},
      {"ftp://[::1]/", "ftp://[::1]", "", "", true},
      {"file:///x", "null", "", "", true},
      {"trellis://localhost/index.html", "null", "", "", false},
      {"mailto:a@b", "null", "", "", false},
      {"blob:https://a.com:8443/uuid", "https://a.com:8443", "", "", false},
      {"blob:ftp://a.com/uuid", "null", "", "", false},
      {"blob:nothing", "null", "", "", false},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input << ": " << u.error().message;
    EXPECT_EQ(u.value().origin(), c.origin) << c.input;
    EXPECT_EQ(u.value().search(), c.search) << c.input;
    EXPECT_EQ(u.value().hash(), c.hash) << c.input;
    EXPECT_EQ(u.value().is_special(), c.special) << c.input;
  }
  // The slash after the colon in "sc:/x" makes its path a list of segments rather than an opaque
  // path.
  EXPECT_TRUE(Url::parse("mailto:x").value().has_opaque_path());
  EXPECT_FALSE(Url::parse("sc:/x").value().has_opaque_path());
  // URLs that differ only in scheme and host case and in the missing "/" path compare equal once
  // parsed.
  EXPECT_EQ(Url::parse("HTTP://H/").value(), Url::parse("http://h").value());
}

// Each '%' followed by two hex digits of either case becomes one byte, and any other '%' stays as
// it is. In "%%41" the first '%' is kept and the following escape decodes. "%00" yields a real NUL
// byte.
TEST(PercentDecode, DecodesValidEscapesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41%62c", "Abc"}, {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%", "%"},         {"%4", "%4"},
      {"%zz", "%zz"},     {"a%2", "a%2"},
      {"%%41", "%A"},     {"%00", std::string(1, '\0')},
      {"100%", "100%"},   {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trellis::percent_decode(in), out) << in;
}

// The scheme must match exactly, with no case folding, so "HTTP" gives nullopt, as do file and the
// non-special "trellis".
TEST(DefaultPorts, SpecialSchemesOnly) {
  EXPECT_EQ(trellis::default_port("http"), 80);
  EXPECT_EQ(trellis::default_port("https"), 443);
  EXPECT_EQ(trellis::default_port("ws"), 80);
  EXPECT_EQ(trellis::default_port("wss"), 443);
  EXPECT_EQ(trellis::default_port("ftp"), 21);
  EXPECT_EQ(trellis::default_port("file"), std::nullopt);
  EXPECT_EQ(trellis::default_port("trellis"), std::nullopt);
  EXPECT_EQ(trellis::default_port("HTTP"), std::nullopt);
}

}  // namespace

// The WebView2 bridge's messages and frame tokens, without the engine: what a page may post, what
// the application posts back, and which document's token opens a frame.
#include "bridge_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trellis/call_limit.hpp"
#include "trellis/json.hpp"

namespace trellis::win32 {
namespace {

TEST(PageMessage, ACallCarriesItsTokenIdCommandPayloadAndHeaders) {
  const auto call = parse_page_message(
      R"({"trellis":"call","token":"t1","id":7,"cmd":"plugin:window|minimize",)"
      R"("payload":"{\"label\":\"main\"}","headers":"{\"X-A\":\"1\",\"X-N\":2}"})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->kind, PageMessage::Kind::call);
  EXPECT_EQ(call->token, "t1");
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "plugin:window|minimize");
  EXPECT_EQ(call->payload, R"({"label":"main"})");
  EXPECT_EQ(call->headers, R"({"X-A":"1","X-N":2})");

  const auto bare = parse_page_message(
      R"({"trellis":"call","token":"t1","id":1,"cmd":"x","payload":"{}","headers":""})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->headers.empty());

  const auto hello = parse_page_message(R"({"trellis":"hello","token":"ignored"})");
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->kind, PageMessage::Kind::hello);
}

TEST(PageMessage, AnythingElseOnTheChannelIsNotTheBridges) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_field =
      R"({"trellis":"call","token":"t","id":1,"cmd":"x","payload":"{}","extra":)" + deep + "}";
  for (const std::string& text : std::vector<std::string>{
           "",
           "not json",
           R"("a string")",
           "[1,2]",
           "null",
           R"({"kind":"call"})",
           R"({"trellis":"reply","token":"t","id":1,"ok":true,"value":1})",
           R"({"trellis":"token","token":"t"})",
           R"({"trellis":7})",
           R"({"trellis":"call","id":1,"cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":"t","cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":"t","id":1,"payload":"{}"})",
           R"({"trellis":"call","token":"t","id":1,"cmd":"x"})",
           R"({"trellis":"call","token":"t","id":0,"cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":"t","id":-3,"cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":"t","id":1.5,"cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":"t","id":"1","cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":7,"id":1,"cmd":"x","payload":"{}"})",
           R"({"trellis":"call","token":"t","id":1,"cmd":"x","payload":{}})",
           deep,
           deep_field}) {
    SCOPED_TRACE(text.substr(0, 120));
    EXPECT_FALSE(parse_page_message(text).has_value());
  }
}

// The runtime reads (and may ignore) the headers once it has admitted the call; the channel
// carries the page's text as it stands.
TEST(PageMessage, HeadersReachTheRuntimeAsThePageWroteThem) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("[1]")", "[1]"}, {R"("not json")", "not json"}, {R"("{\"a\":")", R"({"a":)"}};
  for (const auto& [field, text] : cases) {
    SCOPED_TRACE(field);
    const auto call = parse_page_message(
        std::string(R"({"trellis":"call","token":"t","id":1,"cmd":"x","payload":"{}","headers":)") +
        field + "}");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->headers, text);
  }
}

TEST(ApplicationMessages, AreJsonWhateverTheTokenHolds) {
  const std::string hostile = "a\"b\\c\n\x01</script>\xE4\xB8\xAD";
  const Json token = Json::parse(token_message(hostile));
  EXPECT_EQ(token, (Json{{"trellis", "token"}, {"token", hostile}}));

  const Json reply = Json::parse(reply_message(hostile, 42, true, R"({"a":[1,null]})"));
  EXPECT_EQ(reply, (Json{{"trellis", "reply"},
                         {"token", hostile},
                         {"id", 42},
                         {"ok", true},
                         {"value", Json{{"a", Json::array({1, nullptr})}}}}));
  const Json refusal = Json::parse(reply_message("t", 9007199254740993u, false, R"("no")"));
  EXPECT_EQ(refusal["ok"], false);
  EXPECT_EQ(refusal["value"], "no");
  EXPECT_EQ(refusal["id"].get<std::uint64_t>(), 9007199254740993u);
  EXPECT_EQ(Json::parse(reply_message("t", 1, true, ""))["value"], nullptr);

  EXPECT_EQ(Json::parse(stale_message(hostile, 3)),
            (Json{{"trellis", "stale"}, {"token", hostile}, {"id", 3}}));
}

TEST(FrameChannel, OnlyTheCurrentDocumentsTokenOpensTheFrame) {
  int minted = 0;
  FrameChannel channel([&] { return "t" + std::to_string(++minted); });
  EXPECT_FALSE(channel.admits(""));
  EXPECT_FALSE(channel.admits("t1")) << "no token before the document asked for one";

  EXPECT_EQ(channel.token_for_hello(), "t1");
  EXPECT_EQ(channel.token_for_hello(), "t1") << "asking again keeps the document's token";
  EXPECT_TRUE(channel.admits("t1"));
  EXPECT_FALSE(channel.admits("t2"));
  EXPECT_FALSE(channel.admits(""));

  // The frame navigates: the token of the document it leaves opens nothing any more, also
  // before the next document asks for its own.
  channel.document_changed();
  EXPECT_FALSE(channel.admits("t1"));
  EXPECT_EQ(channel.token_for_hello(), "t2");
  EXPECT_FALSE(channel.admits("t1"));
  EXPECT_TRUE(channel.admits("t2"));
  EXPECT_EQ(minted, 2);
}

TEST(FrameChannel, AnOpaqueOriginHoldsForTheDocumentWhateverThePagePostsAfter) {
  FrameChannel channel([] { return std::string("t"); });
  EXPECT_FALSE(channel.opaque());
  // The bootstrap's first word, then the page's own hello saying the contrary.
  channel.claim(true);
  channel.claim(false);
  EXPECT_TRUE(channel.opaque());
  // A navigation that the page starts, and that keeps the document (a download, a 204), drops
  // the token and keeps what the document is.
  channel.navigation_started();
  channel.claim(false);
  EXPECT_TRUE(channel.opaque());
  // A new document: its own bootstrap speaks for it.
  channel.document_changed();
  EXPECT_FALSE(channel.opaque());
  channel.claim(false);
  EXPECT_FALSE(channel.opaque());
}

TEST(FrameChannel, AReplyGoesOutOnlyWhileItsDocumentIsCurrent) {
  int minted = 0;
  FrameChannel channel([&] { return "t" + std::to_string(++minted); });
  const std::string caller = channel.token_for_hello();
  EXPECT_TRUE(channel.still_current(caller));
  channel.navigation_started();
  EXPECT_FALSE(channel.still_current(caller)) << "the frame began to leave the caller";
  const std::string next = channel.token_for_hello();
  EXPECT_FALSE(channel.still_current(caller)) << "the next document is not the caller";
  EXPECT_TRUE(channel.still_current(next));
  channel.document_changed();
  EXPECT_FALSE(channel.still_current(next));
}

TEST(PageMessage, TheBootstrapsOpaqueClaimIsReadFromEveryMessage) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"trellis":"hello","opaque":true})", true},
      {R"({"trellis":"hello","opaque":false})", false},
      {R"({"trellis":"hello"})", false},
      {R"({"trellis":"hello","opaque":"yes"})", false},
      {R"({"trellis":"call","token":"t","id":1,"cmd":"x","payload":"{}","opaque":true})", true},
  };
  for (const auto& [text, opaque] : cases) {
    SCOPED_TRACE(text);
    const auto message = parse_page_message(text);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->opaque_claim, opaque);
  }
}

TEST(PageMessage, OpaqueOriginsTheUrlAloneShows) {
  for (const char* url : {"data:text/html,<p>x", "DATA:text/plain,x", "about:blank", "about:srcdoc",
                          "blob:null/7f3c", "javascript:void(0)"}) {
    EXPECT_TRUE(url_has_opaque_origin(url)) << url;
  }
  for (const char* url : {"https://trellis.invalid/index.html", "https://quillet.example/?data:",
                          "blob:https://quillet.example/7f3c", "http://127.0.0.1:1420/", ""}) {
    EXPECT_FALSE(url_has_opaque_origin(url)) << url;
  }
}

// The raw message's length, in the engine's UTF-16 units, is checked before it is converted: only
// a message that no call within the limit could make is dropped unread.
TEST(PageMessage, OnlyAMessageNoCallWithinTheLimitCouldMakeIsDroppedUnread) {
  // A call of exactly the limit whose every byte the engine's JSON writes as \u00XX.
  const std::size_t largest_escaped = kMaxCallBytes * 6 + 200;
  EXPECT_FALSE(exceeds_call_limit(0));
  EXPECT_FALSE(exceeds_call_limit(kMaxCallBytes));
  EXPECT_FALSE(exceeds_call_limit(largest_escaped));
  EXPECT_TRUE(exceeds_call_limit(kMaxCallBytes * 7));
  EXPECT_TRUE(exceeds_call_limit(std::size_t(-1)));
}

// A navigation that starts closes the frame to the document's token but leaves the document its
// name and its events; only a new document ends them.
TEST(FrameChannel, NamesItsCurrentDocumentUntilANewOneArrives) {
  int minted = 0;
  FrameChannel channel([&] { return "t" + std::to_string(++minted); });
  EXPECT_EQ(channel.document(), "") << "no name before the document's first hello";
  EXPECT_EQ(channel.document_changed(), "") << "the first document never said hello";
  channel.token_for_hello();
  const std::string first = channel.document();
  EXPECT_NE(first, "");
  EXPECT_EQ(channel.last_token(), "t1");

  channel.navigation_started();  // say, a link that turned out to be a download
  EXPECT_FALSE(channel.admits("t1"));
  EXPECT_EQ(channel.document(), first);
  EXPECT_EQ(channel.last_token(), "t1");
  EXPECT_EQ(channel.token_for_hello(), "t2");
  EXPECT_EQ(channel.document(), first) << "the same document asking again";
  EXPECT_EQ(channel.last_token(), "t2");

  EXPECT_EQ(channel.document_changed(), first);
  EXPECT_EQ(channel.document(), "");
  EXPECT_EQ(channel.last_token(), "");
  channel.token_for_hello();
  EXPECT_NE(channel.document(), first);
  EXPECT_NE(channel.document(), "");
}

TEST(ApplicationMessages, AnEventCarriesItsListenersAndThePayloadOnce) {
  const Json event = Json::parse(
      event_message("t", "trellis://resize", {{1, 7}, {4, 9}}, R"({"width":1920,"height":1080})"));
  EXPECT_EQ(event, (Json{{"trellis", "event"},
                         {"token", "t"},
                         {"event", "trellis://resize"},
                         {"listeners", Json::array({Json::array({1, 7}), Json::array({4, 9})})},
                         {"payload", Json{{"width", 1920}, {"height", 1080}}}}));
  EXPECT_EQ(Json::parse(event_message("t", "e", {}, ""))["payload"], nullptr);
}

TEST(FrameChannel, TokensAre128RandomBits) {
  const std::string a = random_token();
  const std::string b = random_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  FrameChannel channel;
  const std::string first = channel.token_for_hello();
  channel.document_changed();
  EXPECT_NE(channel.token_for_hello(), first);
}

}  // namespace
}  // namespace trellis::win32

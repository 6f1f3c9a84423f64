#include "ServerClient/Auth/Service/AuthService.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "ServerClient/Common/SDKError.h"
#include "ServerClient/Utils/UnretainedError.h"
#include "support/FakeSocketClient.h"
#include "support/LogCapture.h"
#include "support/SignInAnswer.h"
#include "support/StreamRecorder.h"

namespace kel {
namespace {

using platform::InMemoryHTTPClient;
using Outcome = InMemoryHTTPClient::Outcome;
using testing::StreamRecorder;

const std::string kAnswer = testing::signInAnswer();

class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_->setResponder(
        [](const platform::HTTPRequest&) { return Outcome::respond(200, kAnswer); });
  }

  std::shared_ptr<AuthService> makeService(std::shared_ptr<SocketClient> client) {
    return std::make_shared<AuthService>(SocketClientSlot(std::move(client)), http_,
                                         std::make_shared<platform::FixedDeviceInfo>());
  }

  static boost::urls::url base() { return boost::urls::url("https://kel.example.com/api"); }

  std::shared_ptr<InMemoryHTTPClient> http_ = std::make_shared<InMemoryHTTPClient>();
};

TEST_F(AuthServiceTest, RegisterPostsTheTokenThenConnectsAndReadsThePermissions) {
  auto socket = std::make_shared<testing::FakeSocketClient>();
  socket->queueReply(testing::FakeSocketClient::Reply::withBody(
      {{"recording", {{"recordingType", "all"}}}, {"voicemail", nlohmann::json::object()}}));
  auto service = makeService(socket);

  StreamRecorder registered(service->registerUser("outside", base(), "4.2.0"));
  ASSERT_EQ(1u, registered.values().size()) << describeError(registered.error());
  ASSERT_TRUE(registered.values()[0].permissions);
  EXPECT_TRUE(registered.values()[0].permissions->recordingTypeGranted("all"));
  EXPECT_EQ("/permissions", socket->requests().at(0).at("path"));
  EXPECT_EQ("GET", socket->requests().at(0).at("method"));

  const auto requests = http_->requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("https://kel.example.com/api/login", requests[0].url.buffer());
  EXPECT_EQ((std::vector<platform::HTTPHeaderField>{{"Content-Type", "application/json"},
                                                    {"Accept", "application/json"}}),
            requests[0].headerFields);
  EXPECT_EQ(std::chrono::milliseconds(60'000), requests[0].timeout);
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ("outside", body.at("token"));
  const auto deviceId = body["context"]["deviceId"];
  body["context"].erase("deviceId");
  EXPECT_EQ((nlohmann::json{{"location", "https://kel.example.com/api"},
                            {"platform", "Linux"},
                            {"useragent", "Linux 1.0;ModelID - x86_64;App version 4.2.0"}}),
            body["context"]);

  // The base URL is used exactly as configured; a device without an identifier is a new device
  // every time.
  StreamRecorder(
      service->login("outside", boost::urls::url("https://kel.example.com/api/"), "4.2.0"));
  EXPECT_EQ("https://kel.example.com/api//login", http_->requests().at(1).url.buffer());
  EXPECT_NE(deviceId,
            nlohmann::json::parse(http_->requests().at(1).body).at("context").at("deviceId"));
}

TEST_F(AuthServiceTest, SocketStepFailures) {
  const auto error = StreamRecorder(makeService(nullptr)->registerUser("x", base(), "1")).error();
  const auto* missing = errorAs<ConnectionError>(error);
  ASSERT_NE(nullptr, missing) << describeError(error);
  EXPECT_EQ(ConnectionErrorType::noSocketClient, missing->type());
  EXPECT_EQ(1u, http_->requests().size());

  // The service goes away while the HTTP answer is outstanding.
  http_->setResponder([](const platform::HTTPRequest&) { return std::nullopt; });
  auto service = makeService(std::make_shared<testing::FakeSocketClient>());
  std::exception_ptr late;
  auto subscription =
      service->session("stored", base(), "1")
          .subscribe([](const AuthenticationData&) {}, [&](std::exception_ptr e) { late = e; });
  EXPECT_EQ("https://kel.example.com/api/login/sessionToken",
            http_->requests().back().url.buffer());
  service.reset();
  ASSERT_TRUE(http_->completePending(Outcome::respond(200, kAnswer)));
  EXPECT_NE(nullptr, errorAs<UnretainedError>(late));
}

TEST_F(AuthServiceTest, EachServerAnswerBecomesItsResult) {
  auto service = makeService(nullptr);
  // A refusal says "Wrong credentials", with the status and what the body says, but never a
  // secret and never a page of text. An error document means the same whatever the status.
  const struct {
    int status;
    std::string body, kind, description;
  } cases[] = {
      {401, R"({"message":"unknown x-secret-1","access_token":"T9","Set-Cookie":"c=1"})",
       "auth/Wrong credentials",
       R"(HTTP 401: {"message":"unknown <redacted>","access_token":"<redacted>",)"
       R"("Set-Cookie":"<redacted>"})"},
      {403, std::string(500, 'a'), "auth/Wrong credentials",
       "HTTP 403: " + std::string(200, 'a') + "… (500 bytes)"},
      {500, R"({"type": "Wrong credentials", "message": "no"})", "auth/Wrong credentials", ""},
      {404, "{}", "connection/notFound", ""},
      {502, "<html>bad gateway</html>", "generic/decoding", ""},
      {200, "", "generic/invalidResponse", ""},
      {200, R"({"access_token": "T1"})", "generic/decoding", ""},
      {500, kAnswer, "none", ""},
  };
  // The URL's user name and password are logged with every failure, redacted.
  const boost::urls::url withUser("https://pia:hunter2@kel.example.com/api");
  testing::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 30));
    http_->setResponder(
        [&](const platform::HTTPRequest&) { return Outcome::respond(c.status, c.body); });
    const auto error = StreamRecorder(service->login("x-secret-1", withUser, "1")).error();
    EXPECT_EQ(c.kind, errorKind(error)) << describeError(error);
    if (!c.description.empty()) {
      ASSERT_NE(nullptr, errorAs<AuthError>(error));
      EXPECT_EQ(c.description, errorAs<AuthError>(error)->description());
    }
  }

  // Transport failures arrive wrapped; a malformed URL is refused without a request.
  const auto failed = std::make_exception_ptr(
      platform::HTTPClientError(platform::HTTPClientError::Kind::timedOut, {}, "slow"));
  http_->setResponder([&](const platform::HTTPRequest&) { return Outcome::fail(failed); });
  const auto transport = StreamRecorder(service->login("x", base(), "1")).error();
  ASSERT_NE(nullptr, errorAs<GenericError>(transport));
  EXPECT_EQ(failed, errorAs<GenericError>(transport)->type().underlyingError());
  StreamRecorder(service->login("x", withUser, "1")).error();
  EXPECT_TRUE(log.contains("for the request to https://<redacted>@kel.example.com/api/login"));
  EXPECT_FALSE(log.contains("hunter2"));
  const auto requests = http_->requests().size();
  const auto invalid = StreamRecorder(service->post("not a url", "{}")).error();
  ASSERT_NE(nullptr, errorAs<GenericError>(invalid));
  EXPECT_EQ(GenericErrorType::invalidURL("not a url"), errorAs<GenericError>(invalid)->type());
  EXPECT_EQ(requests, http_->requests().size());
}

TEST_F(AuthServiceTest, DisposingASignInLetsTheExchangeFinishAndDropsItsResult) {
  http_->setResponder([](const platform::HTTPRequest&) { return std::nullopt; });
  auto service = makeService(std::make_shared<testing::FakeSocketClient>());
  auto subscriber = std::make_shared<int>(0);
  std::weak_ptr<int> watched = subscriber;
  auto subscription = service->registerUser("outside", base(), "1")
                          .subscribe([subscriber](const AuthenticationData&) { ++*subscriber; },
                                     [subscriber](std::exception_ptr) { ++*subscriber; });
  subscriber.reset();
  subscription.dispose();
  EXPECT_TRUE(watched.expired()) << "the subscriber is released at once";
  EXPECT_EQ(1u, http_->pendingCount()) << "the server may already have made the session";
  EXPECT_TRUE(http_->completePending(Outcome::respond(200, kAnswer)));
}

}  // namespace
}  // namespace kel

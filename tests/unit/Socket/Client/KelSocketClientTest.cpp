#include "ServerClient/Socket/Client/KelSocketClient.h"

#include <gtest/gtest.h>

#include "SocketTestSupport.h"
#include "support/LogCapture.h"

namespace kel::testing {
namespace {

using platform::OvNetworkStatus;
using platform::SocketCloseCode;
using Reason = SocketStateDisconnectedReason;

class KelSocketClientTest : public SocketClientTest {};

// --- connecting ---------------------------------------------------------------------------------

TEST_F(KelSocketClientTest, ConnectWalksToAuthenticatedAndSendsTheToken) {
  std::vector<SocketState> states;
  client_->socketConnectionEventChannel().subscribe(
      [&](const SocketState& s) { states.push_back(s); });
  acknowledgeAuthentication();
  int elements = 0;
  bool completed = false;
  auto connecting = client_->connect(kToken);
  EXPECT_EQ(0u, socket_->connectCount()) << "nothing happens before the subscription";
  connecting.subscribe([&](rx::Unit) { ++elements; }, {}, [&] { completed = true; });

  EXPECT_EQ(1, elements);
  EXPECT_TRUE(completed);
  EXPECT_EQ((std::vector{SocketState::newSocket(), SocketState::connected(),
                         SocketState::authenticated()}),
            states);
  EXPECT_EQ(std::vector<std::string>{"AUTH session-token"}, socket_->sentTexts());
  EXPECT_EQ(0u, scheduler_->pendingCount()) << "both time-outs were cancelled";
}

TEST_F(KelSocketClientTest, AStoppedClientCannotConnectAgain) {
  std::vector<SocketState> states;
  client_->socketConnectionEventChannel().subscribe(
      [&](const SocketState& s) { states.push_back(s); });
  client_->stop(SocketCloseCode::normalClosure);
  EXPECT_EQ(SocketState::disconnected(Reason::expectedClose), client_->currentStatus())
      << "stopping a client that never opened still publishes the close";

  auto record = std::make_shared<SendRecord>();
  client_->connect(kToken).subscribe([&](rx::Unit) { record->completed = true; },
                                     [&](std::exception_ptr e) {
                                       record->error = e;
                                       record->errorAt = scheduler_->now();
                                     });
  EXPECT_EQ(1u, socket_->connectCount());
  EXPECT_EQ((std::vector{SocketCloseCode::normalClosure}), socket_->disconnectCodes())
      << "the socket that opened was closed again at once";
  scheduler_->advanceBy(19s);
  EXPECT_FALSE(record->error);
  scheduler_->advanceBy(1s);
  const auto* error = errorAs<ConnectionError>(record->error);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(ConnectionErrorType::timeout, error->type());
  EXPECT_EQ(-1, error->code());
  EXPECT_EQ(rx::TestScheduler::at(20s), record->errorAt);
  for (const auto& state : states) EXPECT_NE(SocketState::connected(), state);
  EXPECT_TRUE(client_->stopByUser().isStopped);
}

TEST_F(KelSocketClientTest, LogLinesNameTheSocketURLWithoutItsCredentials) {
  LogCapture log;
  auto socket =
      std::make_shared<platform::InMemorySocket>(boost::urls::url("wss://ann:MARK@kel.test/ws"));
  KelSocketClient::Options options;
  options.socketScheduler = options.connectionScheduler = options.authenticationScheduler =
      options.reconnectionScheduler = scheduler_;
  options.applicationLifecycle = lifecycle_;
  auto client = KelSocketClient::create(socket, KelSocketEventHandler::create(socket),
                                        serverEvents_, {}, 3s, options);
  client->stop(SocketCloseCode::normalClosure);
  EXPECT_TRUE(log.contains("]: Connecting to wss://<redacted>@kel.test/ws"));
  EXPECT_TRUE(log.contains("]: Closing socket to: wss://<redacted>@kel.test/ws"));
  EXPECT_FALSE(log.contains("MARK"));
}

// --- sending ------------------------------------------------------------------------------------

TEST_F(KelSocketClientTest, SendingIsRefusedUnlessAuthenticatedAtTheTimeOfTheCall) {
  auto whileNew = send(testRequest(1));
  socket_->connect();
  ASSERT_EQ(SocketState::connected(), client_->currentStatus());
  auto whileConnected = client_->send(testRequest(2));

  // The check was made at the call: authenticating before subscribing changes nothing.
  socket_->receiveMessage(R"({"kapiId":"k"})");
  ASSERT_EQ(SocketState::authenticated(), client_->currentStatus());
  auto record = std::make_shared<SendRecord>();
  whileConnected.subscribe([](const Resource&) {},
                           [&](std::exception_ptr e) { record->error = e; });
  scheduler_->start();

  for (const auto& error : {whileNew->error, record->error}) {
    const auto* connectionError = errorAs<ConnectionError>(error);
    ASSERT_NE(nullptr, connectionError);
    EXPECT_EQ(ConnectionErrorType::noSocketClient, connectionError->type());
    EXPECT_EQ(-1, connectionError->code());
    EXPECT_EQ("", connectionError->description());
  }
  EXPECT_TRUE(socket_->sentTexts().empty());
  EXPECT_TRUE(client_->pendingRequests().empty());
}

TEST_F(KelSocketClientTest, AResponseCompletesItsRequestWithTheCompactBody) {
  authenticate();
  auto record = send(testRequest(42));
  EXPECT_TRUE(requestFrames().empty()) << "registering and writing run on the socket queue";
  scheduler_->advanceBy(0s);
  ASSERT_EQ(1u, requestFrames().size());
  EXPECT_EQ(*testRequest(42).toMessage(), requestFrames()[0]);
  EXPECT_EQ(std::vector<std::int64_t>{42}, client_->pendingRequests());

  socket_->receiveMessage(
      responseFrame(42, {{"status", 200}, {"body", {{"b", {1, 2}}, {"a", "x"}}}}));
  EXPECT_EQ((std::vector{Resource{"42", R"({"a":"x","b":[1,2]})"}}), record->resources);
  EXPECT_TRUE(record->completed);
  EXPECT_TRUE(client_->pendingRequests().empty());
  EXPECT_EQ(0u, scheduler_->pendingCount()) << "the time-out was cancelled";
}

TEST_F(KelSocketClientTest, FailedResponsesAreMapped) {
  authenticate();
  auto notFound = send(testRequest(1));
  auto serverCode = send(testRequest(2));
  auto notAFailure = send(testRequest(3));
  scheduler_->advanceBy(0s);
  socket_->receiveMessage(responseFrame(1, {{"status", 404}, {"body", {{"a", 1}}}}));
  socket_->receiveMessage(responseFrame(2, {{"error", 0}}));
  socket_->receiveMessage(responseFrame(3, {{"status", 501}, {"body", "dropped text"}}));

  const auto* error = errorAs<ConnectionError>(notFound->error);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(ConnectionErrorType::notFound, error->type());
  EXPECT_EQ(404, error->code());
  EXPECT_TRUE(notFound->resources.empty());
  error = errorAs<ConnectionError>(serverCode->error);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(0, error->code());
  EXPECT_EQ((std::vector{Resource{"3", ""}}), notAFailure->resources);
  EXPECT_TRUE(notAFailure->completed);
}

TEST_F(KelSocketClientTest, ARequestTimesOutAndItsLateResponseIsLoggedWithoutSecrets) {
  LogCapture log;
  authenticate();
  auto request = testRequest(7);
  request.body = nlohmann::json::object({{"password", "MARK"}});
  auto record = send(request);
  scheduler_->advanceBy(19'999ms);
  EXPECT_FALSE(record->terminated());
  scheduler_->advanceBy(1ms);

  const auto* error = errorAs<ConnectionError>(record->error);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(ConnectionErrorType::timeout, error->type());
  EXPECT_EQ(-1, error->code());
  EXPECT_EQ(rx::TestScheduler::at(20s), record->errorAt);
  EXPECT_TRUE(client_->pendingRequests().empty()) << "the time-out unregisters the request";

  socket_->receiveMessage(responseFrame(7, {{"body", {{"late", true}, {"token", "MARK"}}}}));
  EXPECT_TRUE(record->resources.empty());
  EXPECT_EQ(1u, log.count("]: No request found for response:7"));
  EXPECT_TRUE(log.contains("]: Sending request 2{"));
  EXPECT_TRUE(log.contains(" from socketID: " + client_->socketID()));
  EXPECT_TRUE(log.contains("]: Response received "));
  EXPECT_FALSE(log.contains("MARK"));

  // A time-out names the socket's last failure beside it, once there is one.
  EXPECT_EQ("ConnectionError.timeout (code -1)",
            describeErrorWithSocketFailure(record->error, client_));
  handler_->socketDidClose(platform::socketCloseCodeFrom(4401), "invalid session token");
  EXPECT_EQ(
      "ConnectionError.timeout (code -1); the socket was closed with 4401 (invalid session token)",
      describeErrorWithSocketFailure(record->error, client_));
}

TEST_F(KelSocketClientTest, ALaterRegistrationReplacesAnEarlierOneUnderTheSameIdentifier) {
  authenticate();
  auto earlier = send(testRequest(9, 5s));
  scheduler_->advanceBy(1s);
  auto later = send(testRequest(9, 20s));
  scheduler_->advanceBy(0s);
  ASSERT_EQ(2u, requestFrames().size());

  // The earlier caller's time-out must not take the later registration with it.
  scheduler_->advanceBy(5s);
  ASSERT_NE(nullptr, errorAs<ConnectionError>(earlier->error));
  EXPECT_EQ(std::vector<std::int64_t>{9}, client_->pendingRequests());

  socket_->receiveMessage(responseFrame(9, {{"body", {1}}}));
  EXPECT_EQ((std::vector{Resource{"9", "[1]"}}), later->resources);
  EXPECT_TRUE(later->completed);
  EXPECT_TRUE(earlier->resources.empty());
}

TEST_F(KelSocketClientTest, DisposingAPendingSendUnregistersItAndCancelsItsTimer) {
  LogCapture log;
  authenticate();
  auto record = send(testRequest(11));
  scheduler_->advanceBy(0s);
  ASSERT_EQ(std::vector<std::int64_t>{11}, client_->pendingRequests());
  record->subscription.dispose();
  scheduler_->advanceBy(0s);
  EXPECT_TRUE(client_->pendingRequests().empty());
  EXPECT_EQ(0u, scheduler_->pendingCount());
  socket_->receiveMessage(responseFrame(11));
  EXPECT_FALSE(record->terminated());
  EXPECT_TRUE(log.contains("]: No request found for response:11"));

  // Cancelled before the socket queue got to it: nothing is registered or written.
  auto cancelled = send(testRequest(12));
  cancelled->subscription.dispose();
  scheduler_->advanceBy(0s);
  EXPECT_TRUE(client_->pendingRequests().empty());
  EXPECT_EQ(1u, requestFrames().size());
  EXPECT_EQ(0u, scheduler_->pendingCount());
}

TEST_F(KelSocketClientTest, ARequestThatCannotBeFramedFailsWithItsWireText) {
  authenticate();
  auto record = send(JsonRequest<TestPath>{
      .requestID = 5, .pathname = TestPath::users, .body = "bad \xff", .method = "PUT"});
  scheduler_->advanceBy(0s);
  const auto* error = errorAs<GenericError>(record->error);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(GenericErrorType::Kind::encoding, error->type().kind());
  EXPECT_NE(std::string::npos, error->type().text().find("\"/users\"")) << error->type().text();
  EXPECT_TRUE(requestFrames().empty());
  EXPECT_TRUE(client_->pendingRequests().empty());
}

TEST_F(KelSocketClientTest, ASendOutlivingItsClientFailsWithoutTouchingIt) {
  authenticate();
  auto sending = client_->send(testRequest(3));
  std::weak_ptr<KelSocketClient> weak = client_;
  client_.reset();
  EXPECT_TRUE(weak.expired()) << "an unsubscribed send does not keep the client alive";
  std::exception_ptr failure;
  sending.subscribe([](const Resource&) {}, [&](std::exception_ptr e) { failure = e; });
  scheduler_->advanceBy(0s);
  const auto* error = errorAs<GenericError>(failure);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(GenericErrorType::Kind::underlying, error->type().kind());
  EXPECT_EQ(nullptr, error->type().underlyingError());
}

// --- stopping -----------------------------------------------------------------------------------

TEST_F(KelSocketClientTest, StopCompletesEveryPendingRequestWithoutAnElement) {
  authenticate();
  std::vector<std::shared_ptr<SendRecord>> records{send(testRequest(1)), send(testRequest(2)),
                                                   send(testRequest(3))};
  scheduler_->advanceBy(0s);
  ASSERT_EQ(3u, client_->pendingRequests().size());
  // Sent before the stop, subscribed on the socket queue only after it.
  auto straggler = send(testRequest(4));

  client_->stop(SocketCloseCode::normalClosure);
  for (const auto& record : records) {
    EXPECT_TRUE(record->completed);
    EXPECT_TRUE(record->resources.empty());
    EXPECT_FALSE(record->error);
  }
  EXPECT_TRUE(client_->pendingRequests().empty());
  EXPECT_EQ((std::vector{SocketCloseCode::normalClosure}), socket_->disconnectCodes());
  EXPECT_EQ(SocketState::disconnected(Reason::expectedClose), client_->currentStatus());

  scheduler_->advanceBy(0s);
  EXPECT_TRUE(straggler->completed) << "a stopped client leaves no request behind";
  EXPECT_EQ(3u, requestFrames().size());
  EXPECT_TRUE(client_->pendingRequests().empty());
  EXPECT_EQ(0u, scheduler_->pendingCount()) << "every time-out was cancelled";
}

// --- socket events ------------------------------------------------------------------------------

TEST_F(KelSocketClientTest, EventsGoToTheServerEventHandler) {
  authenticate();
  socket_->receiveMessage(R"(3{"path":"/presence/1","method":"put","body":{"s":1}})");
  socket_->receiveMessage(R"(3{"id":"not an integer"})");
  ASSERT_EQ(2u, serverEvents_->events().size());
  EXPECT_EQ("/presence/1", serverEvents_->events()[0]["path"]);
}

TEST_F(KelSocketClientTest, OnlyALostConnectionWithATokenStartsAReconnection) {
  authenticate();
  socket_->setOptions({.openOnConnect = false});
  socket_->close(SocketCloseCode::goingBackground);
  EXPECT_FALSE(client_->socketReconnector()->isReconnecting());
  handler_->disconnect(SocketCloseCode::normalClosure);
  EXPECT_FALSE(client_->socketReconnector()->isReconnecting());

  sessionToken_.reset();
  handler_->disconnect(SocketCloseCode::abnormalClosure);
  EXPECT_FALSE(client_->socketReconnector()->isReconnecting()) << "no session, no reconnection";

  sessionToken_ = "renewed-token";
  handler_->disconnect(SocketCloseCode::abnormalClosure);
  EXPECT_TRUE(client_->socketReconnector()->isReconnecting());
  handler_->disconnect(SocketCloseCode::goingAway);
  EXPECT_EQ(SocketState::disconnected(Reason::lostConnection), client_->currentStatus());

  const auto connectsBefore = socket_->connectCount();
  scheduler_->advanceBy(3s);
  EXPECT_EQ(connectsBefore + 1, socket_->connectCount())
      << "two lost connections in a row start one reconnection";

  // The socket opens: authenticated again with the token read when the reconnection started.
  acknowledgeAuthentication();
  socket_->open();
  EXPECT_EQ(SocketState::authenticated(), client_->currentStatus());
  EXPECT_EQ("AUTH renewed-token", socket_->sentTexts().back());
  EXPECT_FALSE(client_->socketReconnector()->isReconnecting());
  scheduler_->advanceBy(60s);
  EXPECT_EQ(connectsBefore + 1, socket_->connectCount());
  EXPECT_EQ(0u, scheduler_->pendingCount());
}

TEST_F(KelSocketClientTest, StopDuringAReconnectionEndsThePulse) {
  authenticate();
  socket_->setOptions({.openOnConnect = false});
  socket_->close(SocketCloseCode::abnormalClosure);
  scheduler_->advanceBy(3s);
  ASSERT_TRUE(client_->socketReconnector()->isReconnecting());
  const auto connects = socket_->connectCount();

  scheduler_->advanceBy(1s);
  client_->stop(SocketCloseCode::normalClosure);
  scheduler_->advanceBy(2s);
  EXPECT_FALSE(client_->socketReconnector()->isReconnecting()) << "the next tick saw the stop";
  EXPECT_EQ(0u, scheduler_->pendingCount()) << "no pulse and no attempt left";
  scheduler_->advanceBy(60s);
  EXPECT_EQ(connects, socket_->connectCount());
}

TEST_F(KelSocketClientTest, PongsWhenTheNetworkComesBackOrTheAppReturnsWhileAuthenticated) {
  socket_->connect();
  ASSERT_EQ(SocketState::connected(), client_->currentStatus());
  network_->setStatus(OvNetworkStatus::notReachable);
  network_->setStatus(OvNetworkStatus::reachable);
  EXPECT_EQ(0u, socket_->pongCount()) << "not while merely connected";

  socket_->receiveMessage(R"({"kapiId":"k"})");
  EXPECT_EQ(0u, socket_->pongCount()) << "authenticating is no change of the network";
  network_->setStatus(OvNetworkStatus::notReachable);
  network_->setStatus(OvNetworkStatus::reachable);
  EXPECT_EQ(1u, socket_->pongCount());

  lifecycle_->postWillEnterForeground();
  EXPECT_EQ(1u, socket_->pongCount()) << "a foreground after reachable is a repeat";

  network_->setStatus(OvNetworkStatus::unknown);
  lifecycle_->postWillEnterForeground();
  EXPECT_EQ(2u, socket_->pongCount()) << "a foreground after another status pongs";
  lifecycle_->postWillEnterForeground();
  EXPECT_EQ(2u, socket_->pongCount());

  network_->setStatus(OvNetworkStatus::notReachable);
  client_->stop(SocketCloseCode::normalClosure);
  network_->setStatus(OvNetworkStatus::reachable);
  EXPECT_EQ(2u, socket_->pongCount());
}

TEST_F(KelSocketClientTest, AReleasedClientLetsGoOfItsSocketAndSubscriptions) {
  authenticate();
  std::weak_ptr<KelSocketClient> weak = client_;
  client_.reset();
  EXPECT_TRUE(weak.expired());

  // Its subscriptions ended with it: no pong, no reconnection, no work left behind.
  network_->setStatus(OvNetworkStatus::notReachable);
  network_->setStatus(OvNetworkStatus::reachable);
  EXPECT_EQ(0u, socket_->pongCount());
  socket_->close(SocketCloseCode::abnormalClosure);
  scheduler_->advanceBy(60s);
  EXPECT_EQ(1u, socket_->connectCount());
  EXPECT_EQ(0u, scheduler_->pendingCount());
}

}  // namespace
}  // namespace kel::testing

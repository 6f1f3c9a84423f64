#pragma once

// A socket client wired to an in-memory socket and one virtual-time scheduler for every queue,
// with the test playing the server; and the checks the socket tests share.

#include <gtest/gtest.h>

#include <atomic>

#include "ServerClient/Common/SDKError.h"
#include "ServerClient/Socket/Client/KelSocketClient.h"
#include "ServerClient/Socket/Events/KelSocketEventHandler.h"
#include "ServerClient/platform/InMemorySocket.h"
#include "ServerClient/rx/TestScheduler.h"
#include "support/StreamRecorder.h"

namespace kel::testing {

using namespace std::chrono_literals;

enum class TestPath { presence, users };
[[maybe_unused]] constexpr auto pathTable(TestPath) {
  return makePathTable<TestPath>({{TestPath::presence, "/presence"}, {TestPath::users, "/users"}});
}

inline JsonRequest<TestPath> testRequest(std::int64_t id,
                                         std::chrono::seconds timeout = kDefaultRequestTimeout) {
  return {.requestID = id, .timeout = timeout, .pathname = TestPath::presence, .method = "GET"};
}

/// A response frame for request `id`.
inline std::string responseFrame(std::int64_t id, const nlohmann::json& members = {}) {
  nlohmann::json response = members.is_object() ? members : nlohmann::json::object();
  response["id"] = id;
  return "3" + response.dump();
}

inline void expectConnectionError(const std::exception_ptr& failure, ConnectionErrorType type,
                                  int code) {
  const auto* error = errorAs<ConnectionError>(failure);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(type, error->type());
  EXPECT_EQ(code, error->code());
}

/// Counts the events handed on by the client.
struct CountingServerEventHandler final : ServerEventHandler {
  void handle(const nlohmann::json&) override { ++events; }
  void stopListeningForEvents() override {}
  std::atomic<int> events{0};
};

/// Records one stream with the virtual times of its notifications.
template <class T>
std::shared_ptr<StreamRecorder<T>> record(const rx::Observable<T>& stream,
                                          rx::SchedulerPtr scheduler) {
  return std::make_shared<StreamRecorder<T>>(stream, std::move(scheduler));
}

class SocketClientTest : public ::testing::Test {
 protected:
  static constexpr auto kToken = "session-token";

  SocketClientTest() {
    client_ = makeClient();
    client_->socketConnectionEventChannel().subscribe(
        [this](const SocketState& s) { states_.push_back(s); });
  }

  std::shared_ptr<KelSocketClient> makeClient() {
    // Every queue on the scheduler; no cookies.
    return KelSocketClient::create(
        socket_, handler_, serverEvents_, [this] { return sessionToken_; }, 3s,
        {scheduler_, scheduler_, scheduler_, scheduler_, {}, network_, lifecycle_});
  }

  /// Lets the server acknowledge every "AUTH " frame while it is being written.
  void acknowledgeAuthentication() {
    // Weakly: the socket owns its handler.
    socket_->setSendHandler([weak = std::weak_ptr(socket_)](const std::string& text) {
      auto socket = weak.lock();
      if (socket && text.starts_with("AUTH ")) socket->receiveMessage(R"({"kapiId":"k-1"})");
    });
  }

  /// Connects and authenticates; everything happens at once on the in-memory socket.
  void authenticate() {
    acknowledgeAuthentication();
    auto connecting = record(client_->connect(kToken), scheduler_);
    EXPECT_EQ(1u, connecting->values().size());
    ASSERT_TRUE(connecting->completed());
    EXPECT_EQ((std::vector{SocketState::newSocket(), SocketState::connected(),
                           SocketState::authenticated()}),
              states_);
    EXPECT_EQ(std::vector<std::string>{"AUTH session-token"}, socket_->sentTexts());
    EXPECT_EQ(0u, scheduler_->pendingCount()) << "both time-outs were cancelled";
  }

  std::shared_ptr<StreamRecorder<Resource>> send(const AnyRequest& request) {
    return record(client_->send(request), scheduler_);
  }

  /// Request frames written so far (the "AUTH " frame left out).
  std::vector<std::string> requestFrames() const {
    std::vector<std::string> frames;
    for (auto& text : socket_->sentTexts()) {
      if (text.starts_with("2")) frames.push_back(text);
    }
    return frames;
  }

  std::shared_ptr<rx::TestScheduler> scheduler_ = std::make_shared<rx::TestScheduler>();
  // Credentials in the URL, so that every log line is seen to leave them out.
  std::shared_ptr<platform::InMemorySocket> socket_ = std::make_shared<platform::InMemorySocket>(
      boost::urls::url("wss://ann:MARK@kel.test/ws/kel"), std::vector<std::string>{"kel"});
  std::shared_ptr<KelSocketEventHandler> handler_ = KelSocketEventHandler::create(socket_);
  std::shared_ptr<CountingServerEventHandler> serverEvents_ =
      std::make_shared<CountingServerEventHandler>();
  std::shared_ptr<platform::InMemoryNetworkManager> network_ =
      std::make_shared<platform::InMemoryNetworkManager>(platform::OvNetworkStatus::reachable);
  std::shared_ptr<platform::ApplicationLifecycle> lifecycle_ =
      std::make_shared<platform::ApplicationLifecycle>();
  std::optional<std::string> sessionToken_ = kToken;
  std::shared_ptr<KelSocketClient> client_;
  std::vector<SocketState> states_;
};

}  // namespace kel::testing

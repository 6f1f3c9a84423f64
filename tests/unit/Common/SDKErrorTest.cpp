#include "ServerClient/Common/SDKError.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ServerClient/Common/SafeText.h"

namespace kel {
namespace {

TEST(ConnectionErrorMapping, StatusCodesMapToTheirKindsAndKeepTheCode) {
  using enum ConnectionErrorType;
  const std::pair<int, ConnectionErrorType> cases[] = {
      {400, badRequest},  {401, unauthorized}, {403, forbidden},   {404, notFound},
      {408, timeout},     {409, conflict},     {402, clientError}, {499, clientError},
      {500, serverError}, {599, serverError},  {0, unknown},       {-7, unknown},
      {600, unknown}};
  for (auto [code, type] : cases) {
    auto error = ConnectionError::mapToOvError(code);
    EXPECT_EQ(type, error.type()) << code;
    EXPECT_EQ(code, error.code());
  }
}

TEST(ErrorKinds, OrdinalsPayloadsAndRawValues) {
  // Callers identify kinds by their ordinal and raw text.
  EXPECT_EQ(3, static_cast<int>(ConnectionErrorType::notFound));
  for (int i = 0; i <= static_cast<int>(ConnectionErrorType::unknown); ++i) {
    auto type = static_cast<ConnectionErrorType>(i);
    EXPECT_EQ(type, connectionErrorTypeFrom(rawValue(type)));
  }
  EXPECT_FALSE(connectionErrorTypeFrom("NotFound"));
  EXPECT_EQ(4, static_cast<int>(GenericErrorType::Kind::underlying));
  EXPECT_EQ(6, static_cast<int>(GenericErrorType::Kind::invalidResponse));
  EXPECT_EQ("+call-history",
            GenericError(GenericErrorType::notAllowed("+call-history")).type().text());
  EXPECT_FALSE(GenericErrorType::decoding("x") == GenericErrorType::encoding("x"));
}

TEST(SDKErrorText, ShowsNoSecretAndCutsLongPayloadsWhileTheErrorKeepsThem) {
  // A sign-in answer that failed to decode: retyped field, a megabyte of filler, a trailing NUL.
  const std::string answer = R"({"access_token":"MARK-T","user":{"password":"MARK-P"},"fill":")" +
                             std::string(1 << 20, 'f') + std::string("\"}\0", 3);
  const GenericError decoding(GenericErrorType::decoding(answer), "at token=MARK-R");
  EXPECT_EQ(answer, decoding.type().text());
  const std::string what = decoding.what();
  EXPECT_LT(what.size(), 2 * kDisplayLimit);
  EXPECT_NE(std::string::npos, what.find("(1048")) << "says how long the payload was";

  const std::exception_ptr errors[] = {
      makeError(decoding),
      makeError(AuthError(AuthErrorType::wrongCredentials, "Cookie: sid=MARK-C")),
      makeError(ConnectionError(ConnectionErrorType::unknown, 1, "Authorization: Bearer MARK-B")),
      std::make_exception_ptr(std::runtime_error("wss://u:MARK-U@host/x")),
      toSDKError(std::make_exception_ptr(std::runtime_error(R"({"secret":"MARK-S"})"))),
  };
  for (const auto& error : errors) {
    EXPECT_EQ(std::string::npos, describeError(error).find("MARK")) << describeError(error);
  }
}

TEST(ToSDKError, KeepsSDKErrorsAndWrapsEverythingElse) {
  auto sdk = makeError(ConnectionError(ConnectionErrorType::timeout, -1));
  EXPECT_EQ(sdk, toSDKError(sdk));
  EXPECT_EQ(nullptr, toSDKError(nullptr));
  auto foreign = std::make_exception_ptr(std::runtime_error("disk full"));
  auto converted = toSDKError(foreign);
  const auto* generic = errorAs<GenericError>(converted);
  ASSERT_NE(nullptr, generic);
  EXPECT_EQ(GenericErrorType::Kind::underlying, generic->type().kind());
  EXPECT_EQ(foreign, generic->type().underlyingError());
  EXPECT_EQ("disk full", generic->description());
  auto odd = toSDKError(std::make_exception_ptr(42));
  EXPECT_NE(nullptr, errorAs<GenericError>(odd));
  EXPECT_EQ("AuthError(\"Session expired\")",
            describeError(toSDKError(makeError(AuthError(AuthErrorType::sessionExpired)))));
}

TEST(AdaptSDKError, RecognisesServerAuthDocumentsInDecodingFailures) {
  auto wrong = makeError(GenericError(
      GenericErrorType::decoding(R"({"type":"Wrong credentials","message":"bad token"})")));
  auto adapted = adaptSDKError<AuthErrorType>(wrong, "");
  const auto* auth = errorAs<AuthError>(adapted);
  ASSERT_NE(nullptr, auth);
  EXPECT_EQ(AuthErrorType::wrongCredentials, auth->type());
  EXPECT_EQ("Wrong credentials", rawValue(auth->type()));
  EXPECT_EQ("bad token", auth->description());

  auto withResource = adaptSDKError<AuthErrorType>(wrong, "/login");
  EXPECT_EQ("/login: bad token", errorAs<AuthError>(withResource)->description());

  // Unknown type texts, non-objects and other kinds stay what they were.
  for (const char* text : {R"({"type":"wrong credentials"})", "[1]", "not json", ""}) {
    auto other = makeError(GenericError(GenericErrorType::decoding(text)));
    EXPECT_EQ(other, adaptSDKError<AuthErrorType>(other, "")) << text;
  }
  auto status = makeError(ConnectionError::mapToOvError(401));
  EXPECT_EQ(status, adaptSDKError<AuthErrorType>(status, ""));
  auto foreign = std::make_exception_ptr(std::logic_error("x"));
  auto foreignAdapted = adaptSDKError<AuthErrorType>(foreign, "");
  EXPECT_NE(nullptr, errorAs<GenericError>(foreignAdapted));
}

}  // namespace
}  // namespace kel

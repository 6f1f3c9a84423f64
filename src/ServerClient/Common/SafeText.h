#pragma once

// Texts that leave the library for people to read (error texts, log lines, records' text form)
// may carry what the server or the user wrote: tokens, passwords, cookies, credentials in URLs,
// megabytes of payload, terminal escape sequences. These helpers are the one place that makes
// such texts safe; every error text and every log line that dumps outside data goes through them.
//
// Redaction works on text, not on parsed JSON, because the texts are often not valid JSON: a
// truncated body, a frame with its "2" prefix, a record's description, a header line. It replaces
// the value that follows a secret name, keeping the name, so a reader still sees which field was
// there:
//
//   {"access_token": "abc", "n": 1}      -> {"access_token": "<redacted>", "n": 1}
//   {"password": 1234}                   -> {"password": <redacted>}
//   {\"token\":\"abc\"} (JSON in a text) -> {\"token\":\"<redacted>\"}
//   token=abc&x=1, Cookie: a=b; c=d       -> token=<redacted>&x=1, Cookie: <redacted>
//   Authorization: Bearer abc            -> Authorization: <redacted>
//   Bearer abc, "AUTH abc"               -> Bearer <redacted>, "AUTH <redacted>"
//   wss://user:pass@host/x               -> wss://<redacted>@host/x
//
// A name is secret when, lower-cased, it contains one of: token, password, passwd, secret,
// cookie, authorization, apikey, api_key, privatekey, private_key; or equals pwd or pass; and
// does not end in "type" ("token_type" names a scheme such as Bearer).
// A value runs to its closing quote (or the end of the text when it is cut short), to its
// matching bracket for an object or a list, to the end of the line for a header, and otherwise
// to the next separator (, ; & } ] ) or white space).

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

/// What stands in for a removed secret.
inline constexpr std::string_view kRedacted = "<redacted>";

/// Longest outside text shown in an error or a log line before it is cut.
inline constexpr std::size_t kDisplayLimit = 2048;

/// True when a field, key or header called `name` holds a secret (see the top of this header).
bool isSecretName(std::string_view name) noexcept;

/// `text` with every secret value replaced by kRedacted.
std::string redactSecrets(std::string_view text);

/// `text` itself when it has at most `limit` bytes; otherwise its first `limit` bytes (never
/// splitting a UTF-8 sequence) followed by "… (N bytes)", N being the whole length.
std::string truncateForDisplay(std::string_view text, std::size_t limit = kDisplayLimit);

/// redactSecrets, then truncateForDisplay: the form of any outside text in an error or log line.
std::string displayText(std::string_view text, std::size_t limit = kDisplayLimit);

/// `text` made harmless for a terminal: "\n" becomes the two characters \n, every other C0
/// control, DEL and C1 control (U+0080-U+009F) becomes \xNN, and so does each byte that is not
/// part of valid UTF-8. Printable text, UTF-8 included, is kept as it is.
std::string escapeControlCharacters(std::string_view text);

}  // namespace kel

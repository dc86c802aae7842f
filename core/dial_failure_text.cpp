/*
 * Turns the structured failures of an address check, a name lookup or a connect into error texts.
 * The wording is chosen by the failure's kind or reason, and some address faults are worded as
 * lookups, through the same helper that serves real lookup failures. Nothing is kept between
 * calls.
 */
#include "core/dial_failure_text.hpp"

#include <cctype>
#include <string_view>

#include "common/os_error.hpp"

namespace vorn {
namespace {

std::string_view addressFaultWords(common::AddressError::Kind kind) {
  using Kind = common::AddressError::Kind;
  switch (kind) {
    case Kind::missingPort:
      return "missing port in address";
    case Kind::missingBracket:
      return "missing ']' in address";
    case Kind::tooManyColons:
      return "too many colons in address";
    case Kind::unexpectedOpenBracket:
      return "unexpected '[' in address";
    case Kind::unexpectedCloseBracket:
      return "unexpected ']' in address";
    case Kind::invalidPort:
    case Kind::unknownPort:
    case Kind::nulInHost:
      // These kinds have no words here because addressErrorText returns its own text for them
      // before it would call this function.
      break;
  }
  return {};
}

// c-ares words its reasons as sentences; every error text of the program starts lower-case.
std::string lowerFirst(std::string s) {
  // The cast comes first because tolower is undefined for negative values other than EOF, and a
  // non-ASCII byte in a signed char is negative.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string lookupReasonWords(const common::LookupFailure& failure) {
  using Reason = common::LookupFailure::Reason;
  switch (failure.reason) {
    case Reason::noSuchHost:
      return "no such host";
    case Reason::timedOut:
      return "i/o timeout";
    case Reason::serverMisbehaving:
      return "server misbehaving";
    case Reason::resolverFailed:
      break;
  }
  // Only this reason reads the detail, so a caller reporting a timeout or an unknown host can
  // leave it empty, as DialStage does.
  return lowerFirst(failure.detail);
}

std::string lookupText(std::string_view what, std::string_view reason) {
  std::string text = "dial tcp: lookup ";
  text.append(what).append(": ").append(reason);
  return text;
}

}  // namespace

std::string addressErrorText(const common::AddressError& error) {
  using Kind = common::AddressError::Kind;
  switch (error.kind) {
    case Kind::invalidPort:
      return "dial tcp: address " + error.port + ": invalid port";
    case Kind::unknownPort:
      return lookupText("tcp/" + error.port, "unknown port");
    case Kind::nulInHost:
      // Only the host is named, without its port, just as in the text of a failed lookup.
      return lookupText(error.host, "no such host");
    case Kind::missingPort:
    case Kind::missingBracket:
    case Kind::tooManyColons:
    case Kind::unexpectedOpenBracket:
    case Kind::unexpectedCloseBracket:
      break;
  }
  std::string text = "dial tcp: address ";
  text.append(error.address).append(": ").append(addressFaultWords(error.kind));
  return text;
}

std::string lookupFailureText(const common::LookupFailure& failure) {
  return lookupText(failure.host, lookupReasonWords(failure));
}

std::string connectFailureText(const common::ConnectFailure& failure) {
  using Kind = common::ConnectFailure::Kind;
  std::string text = "dial tcp " + common::endpointText(failure.endpoint) + ": ";
  switch (failure.kind) {
    case Kind::socket:
      return text + "socket: " + common::errnoText(failure.err);
    case Kind::connect:
      return text + "connect: " + common::errnoText(failure.err);
    // A timeout names no system call and its err is not read, so the 0 that DialStage::onDialTimer
    // passes never shows up as an errno text.
    case Kind::timedOut:
      break;
  }
  return text + "i/o timeout";
}

}  // namespace vorn

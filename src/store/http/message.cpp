/*
 * Implements case-blind header lookup, the answer's body setters, and the decoding of
 * percent-escapes and of query or form parameters. A Response holds its body in one of three ways:
 * text in `body`, shared `pieces` kept alive by `keeper`, or `files`. Each setter clears the other
 * two, so a later setter replaces whatever an earlier one chose.
 */
#include "store/http/message.h"

#include <algorithm>
#include <cctype>

namespace zuvo::store {

bool CaseBlindLess::operator()(const std::string& a, const std::string& b) const {
  // Each byte goes through unsigned char before tolower, since a negative char is not a valid
  // argument; "Content-Type" and "content-type" then compare equal.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Request::headerValue(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

std::string Request::paramValue(const std::string& name) const {
  auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

void Response::setHeader(const std::string& name, const std::string& value) {
  CaseBlindLess less;
  for (auto& [key, existing] : headers) {
    // Two names are equal when neither is less; the stored name keeps its first spelling and only
    // the value changes.
    if (!less(key, name) && !less(name, key)) {
      existing = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string Response::headerValue(const std::string& name) const {
  CaseBlindLess less;
  for (const auto& [key, value] : headers) {
    if (!less(key, name) && !less(name, key)) return value;
  }
  return "";
}

void Response::setContent(std::string content, const std::string& contentType) {
  body = std::move(content);
  files.clear();
  keeper.reset();
  pieces.clear();
  setHeader("Content-Type", contentType);
}

void Response::setSharedContent(std::shared_ptr<const void> owner,
                                std::vector<std::string_view> parts,
                                const std::string& contentType) {
  body.clear();
  files.clear();
  keeper = std::move(owner);
  pieces = std::move(parts);
  setHeader("Content-Type", contentType);
}

std::string Response::bodyText() const {
  // Without a keeper the text body is returned, which is empty after setFile or setFiles.
  if (!keeper) return body;
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

void Response::setFile(std::shared_ptr<UniqueFd> handle, uint64_t size,
                       const std::string& contentType, uint64_t offset) {
  // One file with an empty head, so only its bytes are sent.
  setFiles({FileAnswer{std::move(handle), size, offset, ""}}, contentType);
}

void Response::setFiles(std::vector<FileAnswer> answers, const std::string& contentType) {
  body.clear();
  keeper.reset();
  pieces.clear();
  files = std::move(answers);
  setHeader("Content-Type", contentType);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '%') {
      // Needs two characters after the '%': "a%4" at i=1 has i+2=3, which is not below size 3, so
      // it fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2*16+15 = 47, which is '/'.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void parseParams(std::string_view text, std::multimap<std::string, std::string>& into) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty pairs, such as those from "a=1&&b=2" or a trailing '&', are skipped.
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    // With no '=', the whole pair is the key and the value is empty: "b" gives b → "".
    auto key = percentDecode(pair.substr(0, equals), true);
    auto value = percentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    // Duplicate keys are all kept; a pair with either part badly escaped is dropped on its own.
    if (key && value) into.emplace(std::move(*key), std::move(*value));
  }
}

}  // namespace zuvo::store

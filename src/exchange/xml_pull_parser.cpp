/*
 * Pulls XML parts one at a time from a document held whole in memory. The constructor refuses
 * UTF-16 and strips a UTF-8 byte order mark. When the prolog names a known 8-bit encoding it
 * converts the text to UTF-8, and it can require the text to open with "<?". Next() classifies the
 * text at pos_ by its leading characters and fills name_, text_ and attributes_ for the caller,
 * with ReadName, ReadAttributes and Unescape doing the scanning. The open_ stack checks end tags
 * and single rooting. End and empty tags only set popPending_, so Open() still lists that element
 * until the following Next() call.
 */
#include "exchange/xml_pull_parser.h"

#include <cctype>
#include <cstdlib>

#include "engine/values/code_page.h"
#include "exchange/import_staged.h"

namespace kelmora {

namespace {

// Bytes from 0x80 up are accepted so multi-byte UTF-8 names pass without being decoded.
bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool NameChar(unsigned char c) { return NameStart(c) || std::isdigit(c) || c == '-' || c == '.'; }

// The encoding named in the prolog, when it comes before anything else.
std::string PrologEncoding(std::string_view doc) {
  // The prolog must begin at the first byte; leading blanks mean no encoding is found and the text
  // is kept as UTF-8.
  if (doc.substr(0, 5) != "<?xml") return {};
  const size_t end = doc.find("?>");
  // With no "?>" the whole document is searched for "encoding"; the value is the text between the
  // first quote after it and the next matching quote, lowercased.
  const std::string_view prolog = doc.substr(0, end);
  const size_t at = prolog.find("encoding");
  if (at == std::string_view::npos) return {};
  const size_t q = prolog.find_first_of("\"'", at);
  if (q == std::string_view::npos) return {};
  const size_t close = prolog.find(prolog[q], q + 1);
  if (close == std::string_view::npos) return {};
  return AsciiLower(std::string(prolog.substr(q + 1, close - q - 1)));
}

}  // namespace

std::string_view XmlLocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

TkmXmlPullParser::TkmXmlPullParser(std::string_view bytes, bool requireProlog) {
  // A zero in either of the first two bytes is also taken as UTF-16 without a byte order mark.
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF" ||
      (bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0)))
    throw EXmlParser("Unicode not supports for the XML file, except UTF8.");
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string encoding = PrologEncoding(bytes);
  if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8") {
    if (encoding.find("utf-16") != std::string::npos || encoding == "unicode")
      throw EXmlParser("Unicode not supports for the XML file, except UTF8.");
    const int codePage = CodePageOfName(encoding);
    // An encoding name that maps to no known code page leaves the bytes unconverted.
    if (codePage > 0 && CodePageKnown(codePage)) doc_ = ToUtf8(bytes, codePage);
    else doc_.assign(bytes);
  } else {
    doc_.assign(bytes);
  }
  // Only blanks may precede "<?"; pos_ still starts at 0, so leading blanks come back from Next()
  // as a text part.
  if (requireProlog) {
    size_t at = 0;
    while (at < doc_.size() && std::isspace(static_cast<unsigned char>(doc_[at]))) ++at;
    if (doc_.compare(at, 2, "<?") != 0) throw EXmlParser("Invalid prolog of the XML file or prolog not exists.");
  }
}

void TkmXmlPullParser::Fail(const std::string& message) const { throw EXmlParser(message); }

std::string TkmXmlPullParser::Attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes_)
    if (key == name) return value;
  return {};
}

void TkmXmlPullParser::SkipBlanks() {
  while (pos_ < doc_.size() && std::isspace(static_cast<unsigned char>(doc_[pos_]))) ++pos_;
}

// Reads up to a blank, '>', '/', '=' or '?', then checks that the first character may start a name
// and every other may continue one.
void TkmXmlPullParser::ReadName(std::string& out) {
  out.clear();
  if (pos_ >= doc_.size()) Fail("Unexpected end of the XML file.");
  const size_t start = pos_;
  while (pos_ < doc_.size() && !std::isspace(static_cast<unsigned char>(doc_[pos_])) && doc_[pos_] != '>' &&
         doc_[pos_] != '/' && doc_[pos_] != '=' && doc_[pos_] != '?')
    ++pos_;
  out.assign(doc_, start, pos_ - start);
  // An empty name means pos_ stands on one of the stop characters, which is named in the message.
  if (out.empty()) Fail("\"\" contains invalid character \"" + std::string(1, doc_[pos_]) + "\".");
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (i == 0 ? !NameStart(c) : !NameChar(c)) Fail("\"" + out + "\" contains invalid character \"" + std::string(1, out[i]) + "\".");
  }
}

// Copies runs between '&' characters unchanged and replaces each reference up to its ';'.
void TkmXmlPullParser::Unescape(std::string_view raw, std::string& out) const {
  out.clear();
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const size_t semi = raw.find(';', amp);
    // An entity longer than 12 characters between '&' and ';' is refused, so a stray '&' cannot
    // swallow the rest of the text.
    if (semi == std::string_view::npos || semi - amp > 12) Fail("Invalid entity in the XML file.");
    const std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "apos") out += '\'';
    else if (ent == "quot") out += '"';
    else if (ent.size() > 1 && ent[0] == '#') {
      // Decimal or hexadecimal character reference: "&#65;" gives code 65, appended as one UTF-8
      // byte. Zero, surrogates, values past 0x10FFFF and trailing non-digits are refused.
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      const std::string digits(ent.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (digits.empty() || *end != 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        Fail("Invalid character reference \"&" + std::string(ent) + ";\" in the XML file.");
      AppendUtf8(out, static_cast<char32_t>(code));
    } else {
      Fail("Unknown entity \"&" + std::string(ent) + ";\" in the XML file.");
    }
    i = semi + 1;
  }
}

// Collects name="value" pairs until '>', '/' or, in the prolog, '?', leaving pos_ on that
// character; duplicate names are all kept in order.
void TkmXmlPullParser::ReadAttributes(bool prolog) {
  attributes_.clear();
  std::string key;
  for (;;) {
    SkipBlanks();
    if (pos_ >= doc_.size()) Fail("Unexpected end of the XML file.");
    const char c = doc_[pos_];
    if (c == '>' || c == '/' || (prolog && c == '?')) return;
    ReadName(key);
    SkipBlanks();
    if (pos_ >= doc_.size() || doc_[pos_] != '=') Fail("Attribute \"" + key + "\" has no value.");
    ++pos_;
    SkipBlanks();
    if (pos_ >= doc_.size() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) Fail("Attribute \"" + key + "\" has no value.");
    const char quote = doc_[pos_++];
    // A value runs to the next matching quote, whatever it holds, and is unescaped as text.
    const size_t close = doc_.find(quote, pos_);
    if (close == std::string::npos) Fail("Unexpected end of the XML file.");
    std::string value;
    Unescape(std::string_view(doc_).substr(pos_, close - pos_), value);
    pos_ = close + 1;
    attributes_.emplace_back(std::move(key), std::move(value));
  }
}

TkmXmlPart TkmXmlPullParser::Next() {
  // The pop deferred by the last end or empty tag happens only now, so the caller could still read
  // that element in Open().
  if (popPending_) {
    open_.pop_back();
    popPending_ = false;
  }
  name_.clear();
  text_.clear();
  attributes_.clear();
  // The end is clean only when every element has been closed.
  if (pos_ >= doc_.size()) {
    if (!open_.empty()) Fail("Unexpected end of the XML file: \"" + open_.back() + "\" is not closed.");
    return TkmXmlPart::kEnd;
  }
  // Text runs to the next '<' or the end, blanks included, and is unescaped.
  if (doc_[pos_] != '<') {
    const size_t lt = doc_.find('<', pos_);
    const size_t stop = lt == std::string::npos ? doc_.size() : lt;
    Unescape(std::string_view(doc_).substr(pos_, stop - pos_), text_);
    pos_ = stop;
    return TkmXmlPart::kText;
  }
  auto until = [&](std::string_view end, size_t from) {
    const size_t at = doc_.find(end, from);
    if (at == std::string::npos) Fail("Unexpected end of the XML file.");
    return at;
  };
  // Comment and CDATA bodies are returned raw, without entity resolution.
  if (doc_.compare(pos_, 4, "<!--") == 0) {
    const size_t end = until("-->", pos_ + 4);
    text_.assign(doc_, pos_ + 4, end - pos_ - 4);
    pos_ = end + 3;
    return TkmXmlPart::kComment;
  }
  if (doc_.compare(pos_, 9, "<![CDATA[") == 0) {
    const size_t end = until("]]>", pos_ + 9);
    text_.assign(doc_, pos_ + 9, end - pos_ - 9);
    pos_ = end + 3;
    return TkmXmlPart::kCData;
  }
  if (doc_.compare(pos_, 9, "<!DOCTYPE") == 0) {
    // Declarations may hold '>' inside an internal subset in brackets.
    size_t i = pos_ + 9;
    // The bracket depth keeps a '>' inside an internal subset from ending the DOCTYPE.
    int depth = 0;
    while (i < doc_.size() && (doc_[i] != '>' || depth > 0)) {
      if (doc_[i] == '[') ++depth;
      else if (doc_[i] == ']') --depth;
      ++i;
    }
    if (i >= doc_.size()) Fail("Unexpected end of the XML file.");
    text_.assign(doc_, pos_ + 9, i - pos_ - 9);
    pos_ = i + 1;
    return TkmXmlPart::kDoctype;
  }
  if (doc_.compare(pos_, 2, "<?") == 0) {
    pos_ += 2;
    ReadName(name_);
    // Only a processing instruction named xml, in any case, is read as the prolog with attributes;
    // any other target returns the raw text up to "?>".
    const bool prolog = AsciiLower(name_) == "xml";
    if (prolog) {
      ReadAttributes(true);
      SkipBlanks();
      if (doc_.compare(pos_, 2, "?>") != 0) Fail("Invalid prolog of the XML file or prolog not exists.");
      pos_ += 2;
      return TkmXmlPart::kProlog;
    }
    const size_t end = until("?>", pos_);
    text_.assign(doc_, pos_, end - pos_);
    pos_ = end + 2;
    return TkmXmlPart::kProcessing;
  }
  if (doc_.compare(pos_, 2, "</") == 0) {
    pos_ += 2;
    ReadName(name_);
    SkipBlanks();
    if (pos_ >= doc_.size() || doc_[pos_] != '>') Fail("Unexpected end of the XML file.");
    ++pos_;
    // An end tag must close the innermost open element, or parsing stops.
    if (open_.empty() || open_.back() != name_)
      Fail("Mismatch tag names \"" + (open_.empty() ? std::string() : open_.back()) + "\" with \"" + name_ + "\".");
    popPending_ = true;
    return TkmXmlPart::kEndTag;
  }
  // Any other "<!" form also lands here and fails in ReadName, since '!' cannot start a name.
  ++pos_;
  ReadName(name_);
  // A second element at the outer level is refused once the first has been seen.
  if (open_.empty() && sawRoot_) Fail("The XML file has more than one root element \"" + name_ + "\".");
  sawRoot_ = true;
  ReadAttributes(false);
  open_.push_back(name_);
  // ReadAttributes stopped on '>' or '/', so pos_ is within the document; "/>" is pushed and
  // popped on the next call.
  if (doc_[pos_] == '/') {
    if (pos_ + 1 >= doc_.size() || doc_[pos_ + 1] != '>') Fail("Unexpected end of the XML file.");
    pos_ += 2;
    popPending_ = true;
    return TkmXmlPart::kEmptyTag;
  }
  ++pos_;
  return TkmXmlPart::kStartTag;
}

}  // namespace kelmora

#pragma once
// A small non-validating XML pull parser for the XML import layouts. It
// reports the parts of a document in order (prolog, comments, processing
// instructions, DOCTYPE, CDATA, start, empty and end tags, text), keeps the
// stack of open elements and resolves the predefined entities and
// character references in text and attribute values.
//
// Input is UTF-8 (with or without its byte order mark) or 8-bit text of
// the encoding the prolog names, converted to UTF-8 up front. UTF-16 input
// is refused. Errors raise EXmlParser with the message the user sees.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora {

class EXmlParser : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TkmXmlPart : uint8_t {
  kProlog, kComment, kProcessing, kDoctype, kCData, kStartTag, kEmptyTag, kEndTag, kText, kEnd,
};

class TkmXmlPullParser {
 public:
  // requireProlog: the document must begin with "<?" (after the byte order mark).
  explicit TkmXmlPullParser(std::string_view bytes, bool requireProlog = true);

  // The next part; kEnd at the end of the document (unclosed elements raise).
  TkmXmlPart Next();

  // Of the last part: the element name (tags), the text (text, CDATA,
  // comments), the attributes (tags and the prolog), in document order.
  const std::string& Name() const { return name_; }
  const std::string& Text() const { return text_; }
  const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }
  // The value of an attribute by name, or empty.
  std::string Attribute(std::string_view name) const;
  // Names of the open elements, outermost first (after a start tag it
  // includes that tag; after an end tag it no longer does).
  const std::vector<std::string>& Open() const { return open_; }

 private:
  [[noreturn]] void Fail(const std::string& message) const;
  void ReadName(std::string& out);
  void ReadAttributes(bool prolog);
  void SkipBlanks();
  // Resolves entities and character references of raw text into out.
  void Unescape(std::string_view raw, std::string& out) const;

  std::string doc_;
  size_t pos_ = 0;
  std::string name_, text_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::vector<std::string> open_;
  bool popPending_ = false;
  bool sawRoot_ = false;
};

// Local part of a name with a namespace prefix ("s:AttributeType" -> "AttributeType").
std::string_view XmlLocalName(std::string_view name);

}  // namespace kelmora

#pragma once
// Import of the XML layouts: simple XML (a root, one element per row, one
// child element per value), datapacket XML (METADATA with the fields,
// ROWDATA with one ROW element per row, values in attributes) and ADO
// recordset XML (an s:Schema of attribute types, rs:data with z:row).
//
// Simple XML goes through a TAB file (TXmlToTabFile) with its SCHEMA.INI
// section beside it, which stays on disk and is used again while it is
// newer than the XML file; the other two layouts describe their own types
// and are read straight into a staged data set.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange/import_staged.h"

namespace kelmora {

class EXmlToTabFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts a simple XML file to a UTF-16 TAB file with a SCHEMA.INI
// section: every element path that holds text is a column named after its
// innermost element (NAME, NAME2, ... when names repeat), typed by what
// all its values are (Long, Double, DateTime, Bit, Text Width n, Memo).
class TXmlToTabFile {
 public:
  void SetInputFileName(std::string name) { input_ = std::move(name); }
  const std::string& InputFileName() const { return input_; }
  // Valid after Convert: orders.XML gives orders_xml.tab in the same folder.
  const std::string& OutputFileName() const { return output_; }
  static std::string OutputNameFor(const std::string& input);

  // True when the TAB file exists afterwards. A TAB file at least as new as
  // the XML file, with its SCHEMA.INI section, is used as it is (Reused()).
  // Raises EXmlToTabFile for a missing input, EXmlParser for bad XML and
  // ExbDataSetError when the files cannot be written.
  bool Convert();
  bool Reused() const { return reused_; }

 private:
  std::string input_, output_;
  bool reused_ = false;
};

// The simple layout's TAB text (UTF-8, header line first) and SCHEMA.INI
// lines (key, value) for an XML document, without touching the disk.
struct TkmSimpleXmlTable {
  std::string tabText;
  std::vector<std::pair<std::string, std::string>> schemaKeys;
};
TkmSimpleXmlTable ConvertSimpleXml(std::string_view xmlBytes);

// The XML layouts of an import file.
enum class TkmXmlLayout : uint8_t { kSimple, kDataPacket, kAdo };
// The layout of a document from its root element.
TkmXmlLayout DetectXmlLayout(std::string_view xmlBytes);

// Datapacket and ADO XML documents as data sets; raise EXmlParser for bad
// XML and for a document of another layout.
std::unique_ptr<TkmStagedDataSet> ReadDataPacketXml(std::string_view xmlBytes);
std::unique_ptr<TkmStagedDataSet> ReadAdoXml(std::string_view xmlBytes);

}  // namespace kelmora

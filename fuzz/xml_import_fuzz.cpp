// Arbitrary bytes as an XML import file: the pull parser over every part,
// the simple layout's conversion to a TAB text (read back through the TAB
// reader), and the datapacket and ADO readers with every value read. A
// clean EXmlParser or ExbDataSetError is fine; a crash, hang or any other
// exception is a bug.
#include <cstdint>
#include <string>

#include "exchange/import_text.h"
#include "exchange/import_xml.h"
#include "exchange/xml_pull_parser.h"
#include "fuzz/import_fuzz_read.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const TkmSimpleXmlTable table = ConvertSimpleXml(bytes);
    TkmSchemaSection schema;
    schema.layout = TkmTextLayout::kTab;
    auto source = ReadDelimitedText(table.tabText, schema);
    fuzz::ReadEveryValue(*source);
  } catch (const EXmlParser&) {
  }
  for (auto* reader : {&ReadDataPacketXml, &ReadAdoXml}) {
    try {
      auto source = reader(bytes);
      fuzz::ReadEveryValue(*source);
    } catch (const EXmlParser&) {
    }
  }
  (void)DetectXmlLayout(bytes);
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROWDATA>\r\n  <ROW>\r\n    <NAME>A &amp; B</NAME>\r\n"
      "    <QTY>12</QTY>\r\n    <WHEN>2024-01-05T10:20:30</WHEN>\r\n  </ROW>\r\n</ROWDATA>\r\n",
      "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"D\" fieldtype=\"dateTime\"/>"
      "<FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/><FIELD attrname=\"B\" fieldtype=\"bin.hex\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW N=\"1\" D=\"20240105T10:20:30000\" M=\"a&#13;&#10;b\" B=\"AAEC\"/>"
      "<ROW N=\"x\" B=\"!!\"/></ROWDATA></DATAPACKET>",
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
      "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
      "<s:ElementType name='row'><s:AttributeType name='c0' rs:name='Order No'><s:datatype dt:type='number' "
      "rs:dbtype='currency'/></s:AttributeType><s:AttributeType name='B'><s:datatype dt:type='bin.hex'/>"
      "</s:AttributeType></s:ElementType></s:Schema><rs:data><z:row c0='12.5' B='0aff'/><rs:insert><z:row B='zz'/>"
      "</rs:insert></rs:data></xml>",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><!DOCTYPE r [<!ENTITY x \"y\">]><r><?pi data?><a><![CDATA[<]]>"
      "</a><a>&#1;</a><b/></r>",
      "<?xml version='1.0'?><a><b></a>",
  };
}

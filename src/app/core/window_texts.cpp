/*
 * Builds the main window's caption, the status-bar texts for the table and the record position,
 * and the opening window size, all as plain strings and numbers. TableFactsText reads the table
 * and its handler, and CollateName names the collation of the handler's active tag. The other
 * functions work only on their arguments.
 */
#include "app/core/window_texts.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/core/history.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/handler/index_files.h"
#include "indexes/index_tag.h"

namespace kelmora {
namespace {

std::string LastComponent(const std::string& folder) {
  // The root is its own last component, so the caption reads "/ - /".
  if (folder == "/") return folder;
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::string CollateName(const TxbFox& handler) {
  const TxbIndexTag* tag = handler.ActiveTag();
  // A handler without an active tag has no collation to name.
  if (!tag) return "None";
  switch (DescribeTag(*tag).collation) {
    case 0:  // dBase and Clipper index files compare the bytes as they are
    case 1: return "Machine";
    case 2: return "General";
    case 3: return "Russian";
    default: return "Unknown";
  }
}

}  // namespace

std::string CaptionText(const std::string& openFile, const std::string& currentFolder, const std::string& detail) {
  if (openFile.empty()) {
    const std::string folder = HistoryFolderName(currentFolder);
    return LastComponent(folder) + " - " + folder;
  }
  const std::filesystem::path file(openFile);
  std::string folder = HistoryFolderName(file.parent_path().string());
  // A bare file name has an empty parent, so the current folder stands in for it.
  if (folder.empty()) folder = HistoryFolderName(currentFolder);
  std::string caption = file.filename().string();
  // Example: "/data/a.dbf" with detail "Query" gives "a.dbf : Query - /data".
  if (!detail.empty()) caption += " : " + detail;
  return caption + " - " + folder;
}

std::string TableFactsText(TxbTable& table) {
  const TxbFox* handler = table.Handler();
  if (!table.Active() || !handler) return {};
  std::string text = table.VersionName();
  text += "  Length:" + std::to_string(handler->RecordLength());
  text += "  Fields:" + std::to_string(table.FieldCount());
  const int codePage = table.CodePage();
  text += "  Code Page:" + std::to_string(codePage);
  // The language driver byte is added only when the code page reads 0, so the panel still shows
  // what the table declares.
  if (codePage == 0) text += "(" + std::to_string(handler->LanguageDriver()) + ")";
  text += "  Collate:" + CollateName(*handler);
  // A tag number of 0 or less means no index is in use, and then no Index item is written.
  if (const int n = table.ActiveTagNumber(); n > 0) {
    const std::string file = table.TagFileName(n);
    const TxbIndexKind kind = IndexKindOfPath(file);
    // CDX and MDX files hold several tags, so the tag name shows which one is in use; any other
    // index file is shown by its file name.
    const bool compound = kind == TxbIndexKind::kCdx || kind == TxbIndexKind::kMdx;
    text += "  Index:" + (compound ? table.TagName(n) : std::filesystem::path(file).filename().string());
    if (handler->ActiveTag() && handler->ActiveTag()->HasScope()) text += " [Filter]";
  }
  if (table.Filtered() && !table.Filter().empty()) text += "  [SQL-Filter]";
  return text;
}

std::string RecordPanelText(int64_t recordNumber, int64_t recordCount) {
  // A count of zero or below hides the record number too.
  if (recordCount <= 0) return "0-0";
  return std::to_string(recordNumber) + "-" + std::to_string(recordCount);
}

std::string RecordCountPanelText(int64_t recordCount, bool limited) {
  // A negative count is shown as 0.
  return (limited ? "Top " : "") + std::to_string(std::max<int64_t>(recordCount, 0));
}

TkmWindowSize DefaultWindowSize(int workAreaWidth, int workAreaHeight) {
  // Both sides are raised to at least 1, so the divisions below never work on zero.
  const int h = std::max(workAreaHeight, 1), w = std::max(workAreaWidth, 1);
  static constexpr int kSteps[][2] = {{1060, 1060}, {960, 932}, {876, 876}, {804, 804}, {660, 660}, {516, 516}};
  const int ninetyPercent = h * 9 / 10;
  int height = ninetyPercent;
  for (const auto& step : kSteps) {
    // Steps are checked from the largest down, and the first one the height exceeds wins. Example:
    // for 1366×768, 768 > 660 picks 660, which is under 90 % of the height (691).
    if (h > step[0]) {
      height = step[1];
      break;
    }
  }
  height = std::max(1, std::min(height, ninetyPercent));
  const long divisor = std::max(1L, std::lround(0.9 * h));
  // The width keeps the work area's ratio to its 90 % height and is then capped at 90 % of the
  // width. For 1366×768, 1366·660/691 gives 1304, capped to 1229; for 1920×1080, the height is 972
  // and the width 1728.
  const int width = static_cast<int>(std::min<long>(static_cast<long>(w) * height / divisor, w * 9L / 10));
  return {std::max(1, width), height};
}

}  // namespace kelmora

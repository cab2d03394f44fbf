/*
 * Builds the source tree model lazily. The invisible top node owns one root folder node. A folder
 * gets its children only when a view asks (canFetchMore/fetchMore) or when a path lookup passes
 * through it, each time from ListFolder with the current extension table, exclusions and options.
 * Parents own their nodes through unique_ptr, and every QModelIndex carries a raw TNodeData
 * pointer, so each change to a children vector is wrapped in begin/end row calls and keeps each
 * child's row equal to its place. openTable_ points at the node whose fields are shown, and a
 * removal that would destroy that node clears the pointer first.
 */
#include "app/source_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <map>
#include <unordered_set>

#include "app/icons.h"

namespace kelmora {
namespace {

// Converts a byte string to QString as UTF-8; used for display names and listing errors.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The theme icon of each image base (closed, open); bundled fallbacks
// under the same names.
struct TImageNames {
  const char* closed;
  const char* open;  // null: the closed icon with an "open" mark
};
// ImageIcon reads row image / 2, clamped to 0..9, so a row's place here is its image base.
constexpr TImageNames kImages[] = {
    {"folder", "folder-open"},             // 0 folder
    {"folder-remote", nullptr},            // 1 alias list
    {"server-database", nullptr},          // 2 database
    {"x-office-spreadsheet", nullptr},     // 3 table
    {"view-list-details", nullptr},        // 4 view
    {"x-office-document", nullptr},        // 5 alias table, extra DBF file
    {"network-server", nullptr},           // 6 database of an alias extension
    {"system-run", nullptr},               // 7 stored procedure
    {"insert-text", nullptr},              // 8 field
    {"text-x-generic", nullptr},           // 9 unknown
};

// The closed icon with a small green mark at its lower right: the node's
// data is open.
QIcon WithOpenMark(const QIcon& icon) {
  // Draws the mark on the icon at each of four sizes, so a view asking for any of them gets a
  // marked pixmap. The dot's diameter is 45% of the side and it sits half a pixel in from the
  // corner: at 16 px it is 7.2 px wide at (8.3, 8.3), with a 1 px outline (size / 16).
  QIcon marked;
  for (int size : {16, 22, 32, 48}) {
    QPixmap pixmap = icon.pixmap(size, size);
    // A theme without this icon gives a null pixmap; a transparent square of the same size takes
    // its place, so the mark alone still shows.
    if (pixmap.isNull()) pixmap = QPixmap(size, size), pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal d = size * 0.45;
    const QRectF dot(size - d - 0.5, size - d - 0.5, d, d);
    painter.setPen(QPen(QColor(0x1e, 0x6b, 0x2f), size / 16.0));
    painter.setBrush(QColor(0x3c, 0xc4, 0x5a));
    painter.drawEllipse(dot);
    painter.end();
    marked.addPixmap(pixmap);
  }
  return marked;
}

}  // namespace

TkmSourceTreeModel::TkmSourceTreeModel(QObject* parent)
    : QAbstractItemModel(parent), top_(std::make_unique<TNodeData>()) {}

TkmSourceTreeModel::~TkmSourceTreeModel() = default;

QIcon TkmSourceTreeModel::ImageIcon(int image) {
  // Static, so every model shares it, and each icon, including its painted open mark, is built
  // once per image index for the life of the program.
  static std::map<int, QIcon> cache;
  auto found = cache.find(image);
  if (found != cache.end()) return found->second;
  // Example: image 7 gives base 3 and open, and since row 3 has no open name, the
  // x-office-spreadsheet icon gets the mark; image 1 gives the folder-open icon. Bases out of
  // range fall on row 0 or row 9.
  const int base = std::clamp(image / 2, 0, 9);
  const bool open = image % 2 == 1;
  const TImageNames& names = kImages[base];
  QIcon icon;
  if (open && names.open != nullptr) {
    icon = KmIcon(names.open);
  } else {
    icon = KmIcon(names.closed);
    if (open) icon = WithOpenMark(icon);
  }
  cache[image] = icon;
  return icon;
}

void TkmSourceTreeModel::SetExtensions(const TkmExtensionTable& table, std::vector<std::string> excluded) {
  extensions_ = table;
  excluded_ = std::move(excluded);
  // Re-rooting at the same folder drops every listed child (and the open table's fields) and
  // leaves a fresh unlisted root, so the next expansion lists by the new table.
  const QString root = RootFolder();
  if (!root.isEmpty()) SetRoot(root);
}

void TkmSourceTreeModel::SetRoot(const QString& folder) {
  // The old root goes and the new one comes as row changes rather than a
  // reset, so views keep their state and no one lists a folder mid-reset.
  if (!top_->children.empty()) {
    // Row 0 under the invisible top is the only root. Clearing it destroys the whole subtree,
    // including the open table's node, so openTable_ goes with it inside the remove notification.
    beginRemoveRows({}, 0, 0);
    top_->children.clear();
    openTable_ = nullptr;
    endRemoveRows();
  }
  // FolderNodeOf gives the folder and name that the root node keeps, from the cleaned path in the
  // file system's encoding.
  const TkmFolderNode where = FolderNodeOf(QFile::encodeName(QDir::cleanPath(folder)).toStdString());
  auto root = std::make_unique<TNodeData>();
  root->kind = TNodeKind::kFolder;
  root->imageBase = static_cast<uint8_t>(NodeImageBase(TNodeKind::kFolder, false));
  root->folder = where.folder;
  root->name = where.name;
  root->displayName = Q(DisplayName(where.name));
  // The root keeps row 0 and is left unlisted, so hasChildren reports children for it until
  // fetchMore lists it.
  root->parent = top_.get();
  beginInsertRows({}, 0, 0);
  top_->children.push_back(std::move(root));
  endInsertRows();
}

QModelIndex TkmSourceTreeModel::RootIndex() const { return top_->children.empty() ? QModelIndex() : index(0, 0); }

QString TkmSourceTreeModel::RootFolder() const {
  // The path is stored in the file system's encoding, so decodeName undoes the encodeName used in
  // SetRoot.
  return top_->children.empty() ? QString() : QFile::decodeName(top_->children[0]->Path().c_str());
}

TNodeData* TkmSourceTreeModel::NodeOf(const QModelIndex& index) const {
  // The invalid index stands for the invisible top node here; Node() below hides the top from
  // callers by returning null instead.
  return index.isValid() ? static_cast<TNodeData*>(index.internalPointer()) : top_.get();
}

const TNodeData* TkmSourceTreeModel::Node(const QModelIndex& index) const {
  return index.isValid() ? NodeOf(index) : nullptr;
}

QModelIndex TkmSourceTreeModel::IndexOf(const TNodeData* node) const {
  // Both null and the top map to the invalid index, which is Qt's parent of a top-level item, so
  // parent() of the root comes out invalid.
  if (node == nullptr || node == top_.get()) return {};
  // Relies on node->row being kept in step with the node's place among its parent's children;
  // createIndex stores the raw pointer, which stays valid only while the node is not removed.
  return createIndex(node->Row(), 0, const_cast<TNodeData*>(node));
}

QString TkmSourceTreeModel::PathOf(const QModelIndex& index) const {
  const TNodeData* node = Node(index);
  if (node == nullptr) return {};
  // A field stands for its table.
  if (node->kind == TNodeKind::kField && node->parent != nullptr) node = node->parent;
  return QFile::decodeName(node->Path().c_str());
}

TNodeKind TkmSourceTreeModel::KindOf(const QModelIndex& index) const {
  const TNodeData* node = Node(index);
  return node != nullptr ? node->kind : TNodeKind::kUnknown;
}

QModelIndex TkmSourceTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Only column 0 exists; a row outside the parent's children gives the invalid index rather than
  // a dangling pointer.
  if (column != 0 || row < 0) return {};
  const TNodeData* node = NodeOf(parent);
  if (row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, 0, node->children[row].get());
}

QModelIndex TkmSourceTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeOf(child)->parent);
}

int TkmSourceTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int TkmSourceTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TkmSourceTreeModel::data(const QModelIndex& index, int role) const {
  const TNodeData* node = Node(index);
  if (node == nullptr) return {};
  // Example: an expanded folder with base 0 gives image 1, its open icon; an expanded table keeps
  // image 6 unless its data is open.
  const bool openImage = node->open || (node->expanded && (node->kind == TNodeKind::kFolder || node->kind == TNodeKind::kAliasList));
  const int image = node->imageBase * 2 + (openImage ? 1 : 0);
  switch (role) {
    case Qt::DisplayRole:
      return node->displayName;
    case Qt::DecorationRole:
      return ImageIcon(image);
    case Qt::ToolTipRole:
      // A field's tip shows its name and facts; every other node's tip shows its full path.
      if (node->kind == TNodeKind::kField) return node->displayName + QLatin1Char(' ') + node->facts;
      return QFile::decodeName(node->Path().c_str());
    case kPathRole:
      return PathOf(index);
    case kKindRole:
      return static_cast<int>(node->kind);
    case kImageRole:
      return image;
    default:
      return {};
  }
}

Qt::ItemFlags TkmSourceTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TNodeKind kind = KindOf(index);
  // Fields, procedures and every kind from kUnknown on, in the enum's order, never get the expand
  // mark.
  if (kind == TNodeKind::kField || kind == TNodeKind::kProcedure || kind >= TNodeKind::kUnknown) {
    result |= Qt::ItemNeverHasChildren;
  }
  return result;
}

bool TkmSourceTreeModel::hasChildren(const QModelIndex& parent) const {
  const TNodeData* node = NodeOf(parent);
  if (!node->children.empty()) return true;
  // A folder not read yet may hold something; once read, only what it holds.
  return node->kind == TNodeKind::kFolder && parent.isValid() && !node->listed;
}

bool TkmSourceTreeModel::canFetchMore(const QModelIndex& parent) const {
  // Node() is null for the invisible top, so only real folder nodes are ever fetched, each only
  // once until Refresh clears listed.
  const TNodeData* node = Node(parent);
  return node != nullptr && node->kind == TNodeKind::kFolder && !node->listed;
}

void TkmSourceTreeModel::fetchMore(const QModelIndex& parent) {
  TNodeData* node = const_cast<TNodeData*>(Node(parent));
  if (node == nullptr || node->kind != TNodeKind::kFolder || node->listed) return;
  ListFolderNode(node);
}

void TkmSourceTreeModel::ListFolderNode(TNodeData* node) {
  // Marked as listed before listing, so a folder whose listing fails is not retried on the next
  // expand; Refresh is the way to try again.
  node->listed = true;
  const TkmFolderListing listing = ListFolder(node->Path(), extensions_, excluded_, options_);
  const QModelIndex at = IndexOf(node);
  const size_t count = listing.folders.size() + listing.files.size();
  if (count > 0) {
    // Rows start at 0 because the node comes here unlisted (fetchMore, IndexOfPath) or just
    // emptied (Refresh). Folders go first, then files, each in listing order.
    beginInsertRows(at, 0, static_cast<int>(count) - 1);
    // For the root "/" the children's folder is "/" itself, so their paths read "/name" and not
    // "//name".
    const std::string folder = node->Path() == "/" ? std::string("/") : node->Path() + "/";
    for (const auto* list : {&listing.folders, &listing.files}) {
      for (const TkmListedItem& item : *list) {
        auto child = std::make_unique<TNodeData>();
        child->kind = item.kind;
        child->alias = item.alias;
        child->imageBase = static_cast<uint8_t>(NodeImageBase(item.kind, item.alias));
        child->folder = folder;
        child->name = item.name;
        child->displayName = Q(item.displayName);
        child->parent = node;
        child->row = static_cast<int>(node->children.size());
        node->children.push_back(std::move(child));
      }
    }
    endInsertRows();
  } else {
    // The expand mark goes: nothing was found.
    emit dataChanged(at, at);
  }
  // The items the listing returned are inserted even when it reports an error; the signal comes
  // after the rows are in.
  if (!listing.ok()) emit ListingFailed(Q(listing.error));
}

void TkmSourceTreeModel::RemoveChildren(TNodeData* node) {
  if (node->children.empty()) return;
  if (openTable_ != nullptr) {
    // Walks up from the open table. When node is one of its ancestors, the open table is about to
    // be destroyed with node's children, so the pointer is cleared. When node is the open table
    // itself, only its fields go and the pointer stays. Example: with /d/s/t.dbf open,
    // RemoveChildren on /d clears it; on t.dbf it keeps it.
    for (const TNodeData* up = openTable_; up != nullptr; up = up->parent) {
      if (up == node && up != openTable_) openTable_ = nullptr;
    }
  }
  beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->children.size()) - 1);
  node->children.clear();
  endRemoveRows();
}

void TkmSourceTreeModel::Refresh(const QModelIndex& index) {
  TNodeData* node = NodeOf(index);
  // NodeOf turns the invalid index into the top node, so this check comes before anything touches
  // it; only folders are listed again.
  if (!index.isValid()) return;
  if (node->kind == TNodeKind::kFolder) {
    RemoveChildren(node);
    node->listed = false;
    ListFolderNode(node);
  }
}

QModelIndex TkmSourceTreeModel::AddFile(const QString& path) {
  const QFileInfo info(path);
  const QModelIndex folderIndex = IndexOfPath(info.absolutePath());
  TNodeData* folder = folderIndex.isValid() ? NodeOf(folderIndex) : nullptr;
  // Only a listed folder takes the file. An unlisted one will find it when it is listed, and a
  // folder outside the tree has no node to join.
  if (folder == nullptr || folder->kind != TNodeKind::kFolder || !folder->listed) return {};
  const std::string name = QFile::encodeName(info.fileName()).toStdString();
  for (const auto& child : folder->children) {
    // A node with the same name that is already there is returned as it is.
    if (child->name == name) return IndexOf(child.get());
  }
  // The listing decides the node's kind and name, and its place: after
  // every present node the listing puts before it.
  const TkmFolderListing listing = ListFolder(folder->Path(), extensions_, excluded_, options_);
  // Collects the names the listing puts before the new file, over folders and then files, the same
  // order ListFolderNode uses.
  std::unordered_set<std::string> before;
  const TkmListedItem* found = nullptr;
  for (const auto* list : {&listing.folders, &listing.files}) {
    for (const TkmListedItem& item : *list) {
      if (item.name == name) {
        found = &item;
        break;
      }
      before.insert(item.name);
    }
    if (found != nullptr) break;
  }
  if (found == nullptr) return {};
  // The row is one past the last present child whose name the listing puts before the file.
  // Example: listing a, b, c, d with children a (row 0) and d (row 1); adding c gives before {a,
  // b}, so row 1, and d moves to row 2.
  int row = 0;
  for (const auto& child : folder->children) {
    if (before.count(child->name) != 0) row = child->row + 1;
  }
  auto node = std::make_unique<TNodeData>();
  node->kind = found->kind;
  node->alias = found->alias;
  node->imageBase = static_cast<uint8_t>(NodeImageBase(found->kind, found->alias));
  node->folder = folder->Path() == "/" ? std::string("/") : folder->Path() + "/";
  node->name = found->name;
  node->displayName = Q(found->displayName);
  node->parent = folder;
  beginInsertRows(folderIndex, row, row);
  folder->children.insert(folder->children.begin() + row, std::move(node));
  // Rows from the insertion point on are renumbered, since IndexOf and parent() read them.
  for (size_t i = static_cast<size_t>(row); i < folder->children.size(); ++i) folder->children[i]->row = static_cast<int>(i);
  endInsertRows();
  return index(row, 0, folderIndex);
}

void TkmSourceTreeModel::SetOpenTable(const QModelIndex& index, const std::vector<std::pair<QString, QString>>& fields) {
  if (openTable_ != nullptr) {
    TNodeData* old = openTable_;
    // Cleared before RemoveChildren, so the old table's fields go without the ancestor walk; the
    // old node loses its open image through dataChanged.
    openTable_ = nullptr;
    RemoveChildren(old);
    old->open = false;
    const QModelIndex at = IndexOf(old);
    emit dataChanged(at, at);
  }
  TNodeData* node = index.isValid() ? NodeOf(index) : nullptr;
  // After the old table is closed, an invalid index, a folder or a field leaves no table open.
  if (node == nullptr || node->kind == TNodeKind::kFolder || node->kind == TNodeKind::kField) return;
  openTable_ = node;
  node->open = true;
  if (!fields.empty()) {
    beginInsertRows(index, 0, static_cast<int>(fields.size()) - 1);
    for (const auto& [name, facts] : fields) {
      auto child = std::make_unique<TNodeData>();
      child->kind = TNodeKind::kField;
      child->imageBase = static_cast<uint8_t>(NodeImageBase(TNodeKind::kField, false));
      // A field's path is its table's path plus "/" and its name, and its row is its place among
      // the fields.
      child->folder = node->Path() + "/";
      child->name = name.toStdString();
      child->displayName = name;
      child->facts = facts;
      child->parent = node;
      child->row = static_cast<int>(node->children.size());
      node->children.push_back(std::move(child));
    }
    endInsertRows();
  }
  emit dataChanged(index, index);
}

QModelIndex TkmSourceTreeModel::OpenTableIndex() const { return IndexOf(openTable_); }

void TkmSourceTreeModel::SetExpanded(const QModelIndex& index, bool expanded) {
  TNodeData* node = const_cast<TNodeData*>(Node(index));
  if (node == nullptr || node->expanded == expanded) return;
  node->expanded = expanded;
  // Only the icon roles change, since the open image of folders and alias lists follows expanded.
  emit dataChanged(index, index, {Qt::DecorationRole, kImageRole});
}

QModelIndex TkmSourceTreeModel::IndexOfPath(const QString& path) {
  if (top_->children.empty()) return {};
  // The path is made absolute, cleaned and encoded like the stored names, so a relative path or
  // one with "." or ".." parts still matches.
  const std::string wanted = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toStdString();
  TNodeData* node = top_->children[0].get();
  std::string at = node->Path();
  if (wanted == at) return IndexOf(node);
  // Anything outside the root gives the invalid index. Example: root /home/u and path
  // /home/u/a/b.dbf give the prefix "/home/u/" and the parts "a" and "b.dbf", looked up one level
  // at a time.
  const std::string prefix = at == "/" ? at : at + "/";
  if (wanted.compare(0, prefix.size(), prefix) != 0) return {};
  size_t from = prefix.size();
  while (from <= wanted.size()) {
    const size_t slash = wanted.find('/', from);
    const std::string part = wanted.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    // Each unlisted folder on the way is listed, which also inserts its rows into the model.
    if (node->kind == TNodeKind::kFolder && !node->listed) ListFolderNode(node);
    TNodeData* next = nullptr;
    for (const auto& child : node->children) {
      if (child->name == part) {
        next = child.get();
        break;
      }
    }
    if (next == nullptr) return {};
    node = next;
    // The node of the last part found is the answer; a part missing at any level gives the invalid
    // index.
    if (slash == std::string::npos) return IndexOf(node);
    from = slash + 1;
  }
  return {};
}

}  // namespace kelmora

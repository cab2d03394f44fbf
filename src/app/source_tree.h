#pragma once
// TkmSourceTreeModel: the data source tree beside the grid. One root node,
// the current folder; folders list their sub-folders and source files the
// first time they are expanded (canFetchMore/fetchMore), by the extension
// table, so that a folder with a million files costs nothing until opened.
// A table file that is open shows its fields as children. Each node shows
// the image of its kind, its "open" image while its data is open or, for
// folders, while it is expanded.

#include <QAbstractItemModel>
#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "app/core/folder_listing.h"
#include "app/core/source_kinds.h"

namespace kelmora {

// One node of the tree; owned by its parent (the root by the model).
struct TNodeData {
  TNodeKind kind = TNodeKind::kUnknown;
  uint8_t imageBase = 0;
  bool alias = false;
  bool open = false;      // its data object is open (a table file's table)
  bool expanded = false;  // shown expanded (folders take their open image then)
  bool listed = false;    // folders: the listing was read
  std::string folder;     // the path before the name, with its '/'
  std::string name;       // the name as the file system holds it
  QString displayName;    // the name as shown
  QString facts;          // fields: type, width and decimals
  TNodeData* parent = nullptr;
  int row = 0;  // its place among its parent's children
  std::vector<std::unique_ptr<TNodeData>> children;

  std::string Path() const { return folder + name; }
  int Row() const { return row; }
};

class TkmSourceTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role { kPathRole = Qt::UserRole + 1, kKindRole, kImageRole };

  explicit TkmSourceTreeModel(QObject* parent = nullptr);
  ~TkmSourceTreeModel() override;

  // The extension table and the "*.*" exclusion list the listings follow;
  // the tree is listed again.
  void SetExtensions(const TkmExtensionTable& table, std::vector<std::string> excluded);
  const TkmExtensionTable& Extensions() const { return extensions_; }
  void SetShowHidden(bool on) { options_.showHidden = on; }

  // Makes folder the single root node (not yet listed). The root of "/"
  // is "/" itself.
  void SetRoot(const QString& folder);
  QModelIndex RootIndex() const;
  QString RootFolder() const;

  // The node of an index (null for the invisible top).
  const TNodeData* Node(const QModelIndex& index) const;
  QString PathOf(const QModelIndex& index) const;
  TNodeKind KindOf(const QModelIndex& index) const;
  // The node of a file or folder at or below the root, listing the folders
  // on the way; invalid when it is not there.
  QModelIndex IndexOfPath(const QString& path);

  // Lists a folder node's children again (a table node: drops its fields).
  void Refresh(const QModelIndex& index);
  // A file just written (an export) joins its folder's listed children where
  // the listing would put it, leaving the other nodes (the open table and
  // its fields, expanded folders) as they are. Its node, or invalid when its
  // folder is not in the tree or not read yet (the listing will show it) or
  // the listing does not show files of its kind.
  QModelIndex AddFile(const QString& path);
  // The open table file: its node takes the open image and its fields as
  // kind 10 children (name, facts). An invalid index only closes the old one.
  void SetOpenTable(const QModelIndex& index, const std::vector<std::pair<QString, QString>>& fields);
  QModelIndex OpenTableIndex() const;
  // Kept by the view's expanded/collapsed signals: folders show it.
  void SetExpanded(const QModelIndex& index, bool expanded);

  // The icon of an image index (twice the base, plus one when open).
  static QIcon ImageIcon(int image);

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  // A folder could not be listed: the whole message to show.
  void ListingFailed(const QString& message);

 private:
  TNodeData* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TNodeData* node) const;
  void RemoveChildren(TNodeData* node);
  void ListFolderNode(TNodeData* node);

  std::unique_ptr<TNodeData> top_;  // invisible; its one child is the root
  TkmExtensionTable extensions_;
  std::vector<std::string> excluded_;
  TkmListingOptions options_;
  TNodeData* openTable_ = nullptr;
};

}  // namespace kelmora

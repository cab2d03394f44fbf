#pragma once
// One running copy per user and program version (the OnlyOneCopy setting):
// the first copy listens on a local socket, a later copy hands it the file
// it was started with and ends.
//
// Protocol on the socket: the file name as UTF-8, preceded by its length in
// 4 bytes big-endian (an empty name: just raise the window); the running
// copy answers with one byte, 1 when it has a file open afterwards, else 0.
// Only the same user can connect to the socket.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace kelmora {

enum class TkmInstanceRole {
  kFirst,       // this process is the running copy now (Listen succeeded)
  kHandedOver,  // another copy took the file; this process should end
  kAlone,       // neither worked (the socket cannot be made): run without the check
};

class TkmSingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit TkmSingleInstance(int instanceMarker, QObject* parent = nullptr);
  ~TkmSingleInstance() override;

  // From the user id and the marker ("kelmora-<uid>-<marker>"), so two
  // users, or two versions of the program, never meet.
  QString ServerName() const;
  // The socket file: ServerName() in $XDG_RUNTIME_DIR when there is one,
  // else in the temporary folder.
  QString SocketPath() const;
  // Hands file (may be empty: just raise the window) to a running copy; true
  // when one answered (then *opened tells whether it has a file open
  // afterwards). False: no copy runs, or it did not answer within timeoutMs.
  bool HandOver(const QString& file, bool* opened = nullptr, int timeoutMs = 3000);
  // Becomes the running copy; a stale socket of a crashed copy is detected
  // and removed. False when another copy is running (or the socket cannot
  // be made).
  bool Listen();
  // Called on the GUI thread with each handed file; returns whether a file
  // is open afterwards. Without a receiver the answer is 0. Not called while
  // work runs under a progress display: the request waits for its end.
  void SetReceiver(std::function<bool(const QString& file)> receiver);

  // The start-up sequence: hand over, else listen; when two copies start at
  // once, the one that loses the race to listen hands over after all. A
  // running copy that is busy is given 30 s to answer.
  TkmInstanceRole Claim(const QString& file, bool* opened = nullptr);

  // Longest file name accepted from a peer (bytes); longer ones are refused.
  static constexpr quint32 kMaxNameBytes = 64 * 1024;

 private:
  void Accept();
  // Reads one request from socket once it is complete and answers it.
  void Serve(QLocalSocket* socket);

  int marker_;
  std::unique_ptr<QLocalServer> server_;
  std::function<bool(const QString&)> receiver_;
};

}  // namespace kelmora

#include "app/single_instance.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

#include "app/progress.h"

namespace kelmora {
namespace {

// A peer that connects and then says nothing is dropped after this long,
// so a stuck or hostile client cannot pin a connection forever.
constexpr int kPeerIdleMs = 10000;
// Connecting to a socket file either succeeds at once (a copy listens) or
// is refused at once (the file is a leftover); this is only a safety net.
constexpr int kProbeMs = 1000;
// A running copy may be busy (long work, a question on screen) before it
// takes the file; a later copy waits this long for its answer at start-up.
constexpr int kClaimAnswerMs = 30000;
// How often a request that arrived during long work looks again.
constexpr int kBusyRetryMs = 100;

// The length a request announces, once its 4 bytes are there (else -1).
qint64 AnnouncedLength(QLocalSocket* socket) {
  if (socket->bytesAvailable() < 4) return -1;
  const QByteArray head = socket->peek(4);
  return qFromBigEndian<quint32>(head.constData());
}

bool RequestComplete(QLocalSocket* socket) {
  const qint64 length = AnnouncedLength(socket);
  return length >= 0 && socket->bytesAvailable() >= 4 + length;
}

}  // namespace

TkmSingleInstance::TkmSingleInstance(int instanceMarker, QObject* parent) : QObject(parent), marker_(instanceMarker) {}

TkmSingleInstance::~TkmSingleInstance() = default;

QString TkmSingleInstance::ServerName() const {
  return QStringLiteral("kelmora-%1-%2").arg(static_cast<qulonglong>(getuid())).arg(marker_);
}

QString TkmSingleInstance::SocketPath() const {
  // The per-user runtime folder is private to the user, so nobody else can
  // plant a file under our name there; without one, Qt's temporary folder.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
    return runtime + QLatin1Char('/') + ServerName();
  return QDir::tempPath() + QLatin1Char('/') + ServerName();
}

bool TkmSingleInstance::HandOver(const QString& file, bool* opened, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  const QByteArray name = file.toUtf8();
  QByteArray frame(4, '\0');
  qToBigEndian(static_cast<quint32>(name.size()), frame.data());
  frame += name;
  socket.write(frame);
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  while (socket.bytesAvailable() < 1)
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
  char answer = 0;
  socket.read(&answer, 1);
  if (opened != nullptr) *opened = answer == 1;
  socket.disconnectFromServer();
  return true;
}

bool TkmSingleInstance::Listen() {
  if (server_ && server_->isListening()) return true;
  const QString path = SocketPath();
  // Two copies starting together must not both decide the socket file is a
  // leftover and take turns removing each other's: the check and the
  // listen happen under a lock file (which Qt frees when its holder died).
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.tryLock(3000)) return false;
  if (QFileInfo::exists(path)) {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kProbeMs)) {
      probe.abort();
      return false;
    }
    // Refused: the copy that made the file is gone.
    QLocalServer::removeServer(path);
  }
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) return false;
  connect(server.get(), &QLocalServer::newConnection, this, &TkmSingleInstance::Accept);
  server_ = std::move(server);
  return true;
}

void TkmSingleInstance::SetReceiver(std::function<bool(const QString& file)> receiver) {
  receiver_ = std::move(receiver);
}

TkmInstanceRole TkmSingleInstance::Claim(const QString& file, bool* opened) {
  if (HandOver(file, opened, kClaimAnswerMs)) return TkmInstanceRole::kHandedOver;
  if (Listen()) return TkmInstanceRole::kFirst;
  if (HandOver(file, opened, kClaimAnswerMs)) return TkmInstanceRole::kHandedOver;
  return TkmInstanceRole::kAlone;
}

void TkmSingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kPeerIdleMs, socket, [socket] {
      if (!RequestComplete(socket)) socket->abort();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
    // The name may have arrived before the connection was taken.
    QTimer::singleShot(0, socket, [this, socket] { Serve(socket); });
  }
}

void TkmSingleInstance::Serve(QLocalSocket* socket) {
  if (socket->property("kmAnswered").toBool()) return;
  // Opening a file under running work would start a command inside
  // another; the request waits (and its peer with it) until the work ends.
  if (ProgressRunning()) {
    QTimer::singleShot(kBusyRetryMs, socket, [this, socket] { Serve(socket); });
    return;
  }
  const qint64 length = AnnouncedLength(socket);
  if (length > kMaxNameBytes) {
    socket->abort();
    return;
  }
  if (!RequestComplete(socket)) return;
  socket->read(4);
  const QString file = QString::fromUtf8(socket->read(length));
  socket->setProperty("kmAnswered", true);
  bool open = false;
  try {
    open = receiver_ ? receiver_(file) : false;
  } catch (...) {
    // The peer still gets its answer; the failure itself goes on to the
    // program's exception handler.
    socket->write(QByteArray(1, '\0'));
    socket->flush();
    throw;
  }
  socket->write(QByteArray(1, open ? '\1' : '\0'));
  socket->flush();
}

}  // namespace kelmora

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

namespace kelmora {
namespace {

// A peer that connects and then says nothing is dropped after this long,
// so a stuck or hostile client cannot pin a connection forever.
constexpr int kPeerIdleMs = 10000;
// Connecting to a socket file either succeeds at once (a copy listens) or
// is refused at once (the file is a leftover); this is only a safety net.
constexpr int kProbeMs = 1000;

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
  if (HandOver(file, opened)) return TkmInstanceRole::kHandedOver;
  if (Listen()) return TkmInstanceRole::kFirst;
  if (HandOver(file, opened)) return TkmInstanceRole::kHandedOver;
  return TkmInstanceRole::kAlone;
}

void TkmSingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kPeerIdleMs, socket, [socket] { socket->abort(); });
    auto serve = [this, socket] {
      if (socket->property("kmAnswered").toBool()) return;
      if (socket->bytesAvailable() < 4) return;
      QByteArray head = socket->peek(4);
      const quint32 length = qFromBigEndian<quint32>(head.constData());
      if (length > kMaxNameBytes) {
        socket->abort();
        return;
      }
      if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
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
    };
    connect(socket, &QLocalSocket::readyRead, this, serve);
    // The name may have arrived before the connection was taken.
    QTimer::singleShot(0, socket, serve);
  }
}

}  // namespace kelmora

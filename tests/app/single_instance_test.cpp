// One running copy: real second processes (instance_peer) hand their files
// over through the local socket, race for the first place, and replace the
// socket of a copy that was killed.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include "app/message_box.h"
#include "app/progress.h"
#include "engine/file/errors.h"

namespace kelmora {
namespace {

// Every wait on a peer process or on a socket gives up after this many milliseconds, so a peer
// that never answers fails the test instead of hanging it.
constexpr int kWaitMs = 15000;

// A marker of its own per test and run, so parallel runs never meet.
int NextMarker() {
  static int n = 0;
  // The process id, cut to five digits, is shifted by two places and joined with a per-process
  // counter that starts at 1; a pid of 123456 gives 23456, so the first call returns 2345601 and
  // the second 2345602.
  return static_cast<int>(getpid() % 100000) * 100 + ++n;
}

// A peer process and everything it printed so far.
struct Peer {
  QProcess process;
  QString out;

  void Start(const QStringList& args) {
    // The peer program is started from the path given by KELMORA_INSTANCE_PEER, with a mode word
    // and then the marker as its first arguments.
    process.start(QStringLiteral(KELMORA_INSTANCE_PEER), args);
    // An ASSERT in this helper returns only from Start; the failure is still recorded for the test
    // that called it.
    ASSERT_TRUE(process.waitForStarted(kWaitMs));
  }
  bool WaitFor(const QString& text) {
    return QTest::qWaitFor(
        [&] {
          // Output is appended on each poll and never cleared, so text that arrives split over
          // several reads is still found.
          out += QString::fromUtf8(process.readAllStandardOutput());
          return out.contains(text);
        },
        kWaitMs);
  }
  // Waits for the end while this process keeps serving its own socket.
  bool WaitForEnd() {
    // Polling through qWaitFor keeps the event loop turning between checks, which a blocking
    // waitForFinished would not.
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    // A last read after the end picks up whatever the peer printed just before it exited.
    out += QString::fromUtf8(process.readAllStandardOutput());
    return ended;
  }
  ~Peer() {
    if (process.state() != QProcess::NotRunning) {
      // A peer still running when the test ends, for example after a failed ASSERT, is killed and
      // reaped so it outlives no test.
      process.kill();
      process.waitForFinished(kWaitMs);
    }
  }
};

// This process as the running copy: records every file handed to it and
// answers "open" for a non-empty one.
struct RunningCopy {
  explicit RunningCopy(int marker) : instance(marker) {
    // Listen runs before the receiver is set; the tests check listening first and stop if this
    // process did not win the socket.
    listening = instance.Listen();
    instance.SetReceiver([this](const QString& file) {
      received << file;
      // An empty name is recorded too but answered false, which the peer prints as answered:0.
      return !file.isEmpty();
    });
  }
  TkmSingleInstance instance;
  bool listening = false;
  QStringList received;
};

TEST(SingleInstance, ServerNameIsUserAndMarker) {
  TkmSingleInstance instance(4207);
  // With a user id of 1000 the expected name is kelmora-1000-4207; the socket path must end in
  // that same name.
  EXPECT_EQ(instance.ServerName(), QStringLiteral("kelmora-%1-4207").arg(getuid()));
  EXPECT_TRUE(instance.SocketPath().endsWith(QStringLiteral("/kelmora-%1-4207").arg(getuid())));
}

TEST(SingleInstance, SecondProcessHandsItsFileToTheRunningCopy) {
  const int marker = NextMarker();
  RunningCopy first(marker);
  ASSERT_TRUE(first.listening);
  const struct {
    QString file;
    const char* answer;
  } kCases[] = {
      {QStringLiteral("/data/Kunden ünd Preise/orders.dbf"), "answered:1"},  // blanks and non-ASCII survive
      {QString(), "answered:0"},  // no file: just raise the window; nothing open
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file.toStdString());
    Peer second;
    // In handover mode the peer sends its one file name to the copy that owns the marker and
    // prints the answer it got.
    second.Start({QStringLiteral("handover"), QString::number(marker), c.file});
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.out.contains(QLatin1String(c.answer))) << second.out.toStdString();
    ASSERT_FALSE(first.received.isEmpty());
    // takeLast removes the name, so the next case checks only what its own peer handed over.
    EXPECT_EQ(first.received.takeLast(), c.file);
  }
}

TEST(SingleInstance, NoRunningCopyMeansNoHandOver) {
  const int marker = NextMarker();
  TkmSingleInstance alone(marker);
  // With nothing listening under this marker, HandOver returns false and so does the peer, which
  // exits with 1.
  EXPECT_FALSE(alone.HandOver(QStringLiteral("x.dbf")));
  Peer peer;
  peer.Start({QStringLiteral("handover"), QString::number(marker), QStringLiteral("x.dbf")});
  ASSERT_TRUE(peer.WaitForEnd());
  EXPECT_EQ(peer.process.exitCode(), 1);
  EXPECT_TRUE(peer.out.contains(QLatin1String("no answer")));
}

TEST(SingleInstance, TwoPeerProcessesFirstListensSecondHandsOver) {
  const QString marker = QString::number(NextMarker());
  Peer first;
  // In claim mode a peer either becomes the running copy and prints "first", or hands its file
  // over and prints handed:N.
  first.Start({QStringLiteral("claim"), marker, QString()});
  ASSERT_TRUE(first.WaitFor(QStringLiteral("first\n"))) << first.out.toStdString();
  Peer second;
  second.Start({QStringLiteral("claim"), marker, QStringLiteral("/tmp/b.dbf")});
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_EQ(second.process.exitCode(), 0);
  EXPECT_TRUE(second.out.contains(QLatin1String("handed:1"))) << second.out.toStdString();
  EXPECT_TRUE(first.WaitFor(QStringLiteral("received:/tmp/b.dbf")));
  // Handing over the word quit is what makes the first peer end, so the test can check its exit
  // code.
  EXPECT_TRUE(TkmSingleInstance(marker.toInt()).HandOver(QStringLiteral("quit")));
  ASSERT_TRUE(first.WaitForEnd());
  EXPECT_EQ(first.process.exitCode(), 0);
}

TEST(SingleInstance, TwoFirstStartsAtOnceEndWithOneRunningCopy) {
  const QString marker = QString::number(NextMarker());
  Peer a, b;
  a.Start({QStringLiteral("claim"), marker, QStringLiteral("a.dbf")});
  b.Start({QStringLiteral("claim"), marker, QStringLiteral("b.dbf")});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        a.out += QString::fromUtf8(a.process.readAllStandardOutput());
        b.out += QString::fromUtf8(b.process.readAllStandardOutput());
        // Either peer may win the race; the check accepts both orders but needs exactly one winner
        // and one handed:1.
        return (a.out.contains(QLatin1String("first")) && b.out.contains(QLatin1String("handed:1"))) ||
               (b.out.contains(QLatin1String("first")) && a.out.contains(QLatin1String("handed:1")));
      },
      kWaitMs))
      << "a: " << a.out.toStdString() << " b: " << b.out.toStdString();
  Peer& winner = a.out.contains(QLatin1String("first")) ? a : b;
  // The loser's file is the one the winner must report as received.
  const QString loserFile = &winner == &a ? QStringLiteral("b.dbf") : QStringLiteral("a.dbf");
  EXPECT_TRUE(winner.WaitFor(QStringLiteral("received:") + loserFile));
  EXPECT_TRUE(TkmSingleInstance(marker.toInt()).HandOver(QStringLiteral("quit")));
  EXPECT_TRUE(winner.WaitForEnd());
}

TEST(SingleInstance, SocketOfAKilledCopyIsReplaced) {
  const int marker = NextMarker();
  Peer crashed;
  crashed.Start({QStringLiteral("listen"), QString::number(marker)});
  ASSERT_TRUE(crashed.WaitFor(QStringLiteral("listening")));
  // SIGKILL gives the process no chance to delete its socket file.
  crashed.process.kill();  // SIGKILL: no chance to remove its socket file
  ASSERT_TRUE(crashed.process.waitForFinished(kWaitMs));
  TkmSingleInstance next(marker);
  ASSERT_TRUE(QFileInfo::exists(next.SocketPath())) << "the dead copy's socket file is left behind";
  // The file exists but nobody accepts on it, so a hand-over still fails.
  EXPECT_FALSE(next.HandOver(QStringLiteral("x.dbf"))) << "a leftover file is not a running copy";

  // Listen succeeds here by replacing the leftover file of the dead copy.
  ASSERT_TRUE(next.Listen());
  next.SetReceiver([](const QString&) { return true; });
  Peer later;
  later.Start({QStringLiteral("handover"), QString::number(marker), QStringLiteral("x.dbf")});
  ASSERT_TRUE(later.WaitForEnd());
  EXPECT_TRUE(later.out.contains(QLatin1String("answered:1"))) << later.out.toStdString();

  TkmSingleInstance another(marker);
  // Once this process serves the marker, a further Listen on it fails.
  EXPECT_FALSE(another.Listen()) << "a live copy's socket is never taken over";
}

TEST(SingleInstance, AFileHandedOverDuringLongWorkWaitsForItsEnd) {
  const int marker = NextMarker();
  RunningCopy server(marker);
  ASSERT_TRUE(server.listening);
  Peer peer;
  {
    // While this object lives, requests that arrive are held and not passed to the receiver; they
    // are served only after it is destroyed at the end of the block.
    TShowProgress work(nullptr, QStringLiteral("Packing"));
    peer.Start({QStringLiteral("handover"), QString::number(marker), QStringLiteral("late.dbf")});
    // Events run as they do under long work; the request has long arrived
    // when this ends, and must not have been opened under the work.
    QTest::qWait(500);
    EXPECT_TRUE(server.received.isEmpty());
    // The peer is still running because it gets no answer until the work ends.
    EXPECT_EQ(peer.process.state(), QProcess::Running) << "the peer waits for its answer";
  }
  ASSERT_TRUE(peer.WaitForEnd());
  EXPECT_TRUE(peer.out.contains(QLatin1String("answered:1"))) << peer.out.toStdString();
  // The held request is delivered exactly once, after the block ends.
  EXPECT_EQ(server.received, QStringList{QStringLiteral("late.dbf")});
}

TEST(SingleInstance, AFileThatFailsToOpenIsAnsweredAndReported) {
  const int marker = NextMarker();
  TkmSingleInstance server(marker);
  ASSERT_TRUE(server.Listen());
  server.SetReceiver([](const QString& file) -> bool {
    // The receiver throws instead of returning; the server must still answer the peer and show the
    // error text through the message sink.
    throw ExbTableError("File not found - " + file.toStdString(), err::kFileNotFound);
  });
  TkmScriptedMessages messages;
  SetMessages(&messages);
  Peer peer;
  peer.Start({QStringLiteral("handover"), QString::number(marker), QStringLiteral("gone.dbf")});
  ASSERT_TRUE(peer.WaitForEnd());
  // Messages are routed back only after the peer has ended, so the report lands in the scripted
  // messages.
  SetMessages(nullptr);
  EXPECT_TRUE(peer.out.contains(QLatin1String("answered:0"))) << "the peer is not left waiting";
  ASSERT_EQ(messages.shown.size(), 1);
  // The text shown is the exception's own message, unchanged.
  EXPECT_EQ(messages.shown[0].text, QStringLiteral("File not found - gone.dbf"));
}

TEST(SingleInstance, OversizedOrBrokenRequestsAreDropped) {
  const int marker = NextMarker();
  RunningCopy server(marker);
  ASSERT_TRUE(server.listening);
  const struct {
    const char* what;
    QByteArray bytes;
    bool dropped;  // the server closes the connection at once
  } kCases[] = {
      {"a length beyond the limit", QByteArray::fromHex("7fffffff") + "abc", true},
      {"a length header cut short", QByteArray::fromHex("0000"), false},
      {"fewer name bytes than announced", QByteArray::fromHex("00000010") + "short", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    QLocalSocket client;
    client.connectToServer(server.instance.SocketPath());
    ASSERT_TRUE(client.waitForConnected(kWaitMs));
    client.write(c.bytes);
    client.flush();
    if (c.dropped) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, kWaitMs));
    } else {
      QTest::qWait(100);  // the server has read what came; then the client gives up
      client.abort();
    }
    EXPECT_TRUE(server.received.isEmpty());
    // No reply bytes ever reach the client for a broken request.
    EXPECT_EQ(client.bytesAvailable(), 0) << "no answer to a broken request";
  }
  Peer peer;
  // A well-formed request after the broken ones shows the server kept serving; received then holds
  // only ok.dbf.
  peer.Start({QStringLiteral("handover"), QString::number(marker), QStringLiteral("ok.dbf")});
  ASSERT_TRUE(peer.WaitForEnd());
  EXPECT_TRUE(peer.out.contains(QLatin1String("answered:1"))) << "still serving";
  EXPECT_EQ(server.received.size(), 1);
}

}  // namespace
}  // namespace kelmora

#include "shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// On the wire a client sends one open command followed by a line feed (a
// path may not hold one, so it cannot end a command early) and the server
// answers "ok\n" when it took the command, or closes the connection without
// an answer when it did not.

namespace {

constexpr char kPrefix[] = "[open(\"";
constexpr char kSuffix[] = "\")]";
constexpr char kReplyOk[] = "ok\n";
constexpr char kSocketFile[] = "velkin.socket";

QString TempSocketDir() {
  return QDir::tempPath() + QStringLiteral("/velkin-") + QString::number(::geteuid());
}

// The directory a bare server name is placed in.
QString DefaultSocketDir() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/')) {
    const QString dir = QFile::decodeName(runtime);
    if (CSingleInstance::IsPrivateDirectory(dir)) return dir;
  }
  return TempSocketDir();
}

QString SocketPath(const QString& serverName) {
  if (serverName.startsWith(u'/')) return serverName;
  return DefaultSocketDir() + u'/' + serverName;
}

QString ParentDir(const QString& socketPath) { return QFileInfo(socketPath).absolutePath(); }

// Creates dir with mode 0700 when nothing is there; then it must pass
// IsPrivateDirectory. An existing directory is never loosened or taken over.
bool EnsurePrivateDirectory(const QString& dir) {
  const QByteArray native = QFile::encodeName(dir);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(native.constData(), 0700) != 0) return false;
  }
  return CSingleInstance::IsPrivateDirectory(dir);
}

}  // namespace

CSingleInstance::CSingleInstance(QString serverName, QObject* parent)
    : QObject(parent), m_strServerName(std::move(serverName)) {}

CSingleInstance::~CSingleInstance() = default;

QString CSingleInstance::DefaultServerName() { return DefaultSocketDir() + u'/' + QLatin1String(kSocketFile); }

bool CSingleInstance::IsPrivateDirectory(const QString& dir) {
  struct stat st {};
  if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool CSingleInstance::PeerAllowed(qintptr fd) {
  if (fd < 0) return false;
  ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  return cred.uid == ::geteuid();
}

QByteArray CSingleInstance::MakeOpenCommand(const QString& path) {
  return QByteArray(kPrefix) + path.toUtf8() + QByteArray(kSuffix);
}

std::optional<QString> CSingleInstance::ParseOpenCommand(const QByteArray& message) {
  constexpr qsizetype kPrefixLen = sizeof kPrefix - 1;
  constexpr qsizetype kSuffixLen = sizeof kSuffix - 1;
  if (message.size() > kMaxMessageBytes || message.size() <= kPrefixLen + kSuffixLen) return std::nullopt;
  if (!message.startsWith(kPrefix) || !message.endsWith(kSuffix)) return std::nullopt;
  const QByteArray path = message.mid(kPrefixLen, message.size() - kPrefixLen - kSuffixLen);
  for (const char c : path) {
    if (c == '"' || c == '\0' || c == '\n' || c == '\r') return std::nullopt;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(path);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool CSingleInstance::ForwardToRunning(const QString& path, const QString& serverName, int timeoutMs) {
  const QByteArray command = MakeOpenCommand(path);
  if (!ParseOpenCommand(command)) return false;
  const QString socketPath = SocketPath(serverName);
  // A socket outside a directory of our own may belong to someone else.
  if (!IsPrivateDirectory(ParentDir(socketPath))) return false;

  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  if (!PeerAllowed(socket.socketDescriptor())) {
    socket.abort();
    return false;
  }
  socket.write(command + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return false;

  QByteArray reply;
  const QDeadlineTimer deadline(timeoutMs);
  while (!reply.contains('\n') && reply.size() < 16) {
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    reply += socket.readAll();
  }
  if (socket.isReadable()) reply += socket.readAll();
  return reply.startsWith(kReplyOk);
}

bool CSingleInstance::Listen() {
  if (m_pServer != nullptr) return m_pServer->isListening();
  const QString socketPath = SocketPath(m_strServerName);
  if (!EnsurePrivateDirectory(ParentDir(socketPath))) return false;

  // A socket file nobody answers on is left over from a program that ended.
  {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (probe.waitForConnected(200)) {
      probe.abort();
      return false;
    }
  }
  QLocalServer::removeServer(socketPath);

  auto server = std::make_unique<QLocalServer>(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(socketPath)) return false;
  m_pServer = server.release();
  connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
  return true;
}

bool CSingleInstance::IsListening() const { return m_pServer != nullptr && m_pServer->isListening(); }

void CSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
    if (!PeerAllowed(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    Serve(socket);
  }
}

void CSingleInstance::Serve(QLocalSocket* socket) {
  struct Pending {
    QByteArray buffer;
    bool done = false;
  };
  auto pending = std::make_shared<Pending>();
  // One byte more than a message may hold, so an overlong one is seen.
  socket->setReadBufferSize(kMaxMessageBytes + 2);

  auto finish = [this, socket, pending](const QByteArray& message) {
    pending->done = true;
    const std::optional<QString> path = ParseOpenCommand(message);
    if (!path) {
      socket->abort();
      return;
    }
    // Answer first: opening the file may show a message box and run a
    // nested event loop, and the client is waiting.
    if (socket->state() == QLocalSocket::ConnectedState) {
      socket->write(kReplyOk);
      socket->disconnectFromServer();
    }
    emit OpenRequested(*path);
  };
  auto take = [socket, pending, finish](bool atEnd) {
    if (pending->done) return;
    if (socket->isReadable()) pending->buffer += socket->readAll();
    if (const qsizetype end = pending->buffer.indexOf('\n'); end >= 0) {
      finish(pending->buffer.left(end));
    } else if (pending->buffer.size() > kMaxMessageBytes) {
      finish(QByteArray());
    } else if (atEnd) {
      finish(pending->buffer);
    }
  };

  connect(socket, &QLocalSocket::readyRead, socket, [take] { take(false); });
  connect(socket, &QLocalSocket::disconnected, socket, [socket, take] {
    take(true);
    socket->deleteLater();
  });
  // A client that sends nothing, or never ends its line, is dropped.
  QTimer::singleShot(kReadTimeoutMs, socket, [socket, pending] {
    pending->done = true;
    socket->abort();
    socket->deleteLater();
  });
  if (socket->bytesAvailable() > 0) take(false);
}

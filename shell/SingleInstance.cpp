#include "shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// On the wire a client sends one open command followed by a line feed (a
// path may not hold one, so it cannot end a command early) and the server
// answers "ok\n" as soon as it has read a command it takes, before it acts
// on it, or closes the connection without an answer when it does not take
// it. The claim is a flock on "<socket>.lock": the kernel lets it go when
// its holder ends, however it ends.

namespace {

constexpr char kPrefix[] = "[open(\"";
constexpr char kSuffix[] = "\")]";
constexpr char kReplyOk[] = "ok\n";
constexpr char kSocketFile[] = "velkin.socket";
constexpr char kClaimSuffix[] = ".lock";
// Pause between tries to reach a holder of the claim that does not listen yet.
constexpr unsigned long kRetryMs = 20;
// Connections that end without an answer before a start gives up.
constexpr int kMaxLostRequests = 3;

enum class ESend { taken, notListening, lost, refused };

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
// Another start may create it at the same moment: that one's is as good.
bool EnsurePrivateDirectory(const QString& dir) {
  const QByteArray native = QFile::encodeName(dir);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (errno != ENOENT || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)) return false;
  }
  return CSingleInstance::IsPrivateDirectory(dir);
}

}  // namespace

CSingleInstance::CSingleInstance(QString serverName, QObject* parent)
    : QObject(parent), m_strServerName(std::move(serverName)) {}

CSingleInstance::~CSingleInstance() { Close(); }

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

QByteArray CSingleInstance::MakeOpenCommand(const QByteArray& path) {
  return QByteArray(kPrefix) + path + QByteArray(kSuffix);
}

std::optional<QByteArray> CSingleInstance::ParseOpenCommand(const QByteArray& message) {
  constexpr qsizetype kPrefixLen = sizeof kPrefix - 1;
  constexpr qsizetype kSuffixLen = sizeof kSuffix - 1;
  if (message.size() > kMaxMessageBytes || message.size() <= kPrefixLen + kSuffixLen) return std::nullopt;
  if (!message.startsWith(kPrefix) || !message.endsWith(kSuffix)) return std::nullopt;
  QByteArray path = message.mid(kPrefixLen, message.size() - kPrefixLen - kSuffixLen);
  for (const char c : path) {
    if (c == '"' || c == '\0' || c == '\n' || c == '\r') return std::nullopt;
  }
  return path;
}

namespace {

// One try to hand command to the program on socketPath.
ESend Send(const QByteArray& command, const QString& socketPath, int connectTimeoutMs) {
  // A socket outside a directory of our own may belong to someone else.
  if (!CSingleInstance::IsPrivateDirectory(ParentDir(socketPath))) return ESend::refused;

  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(connectTimeoutMs)) return ESend::notListening;
  if (!CSingleInstance::PeerAllowed(socket.socketDescriptor())) {
    socket.abort();
    return ESend::refused;
  }
  socket.write(command + '\n');
  // The request now sits on the program's socket: it answers when it reads
  // it, however busy it is now, or the connection ends with the program.
  // Giving up here would open the file twice.
  if (!socket.waitForBytesWritten(-1)) return ESend::lost;
  QByteArray reply;
  while (!reply.contains('\n') && reply.size() < 16) {
    if (!socket.waitForReadyRead(-1)) break;
    reply += socket.readAll();
  }
  if (socket.isReadable()) reply += socket.readAll();
  return reply.startsWith(kReplyOk) ? ESend::taken : ESend::lost;
}

}  // namespace

bool CSingleInstance::ForwardToRunning(const QByteArray& path, const QString& serverName, int timeoutMs) {
  const QByteArray command = MakeOpenCommand(path);
  if (!ParseOpenCommand(command)) return false;
  return Send(command, SocketPath(serverName), timeoutMs) == ESend::taken;
}

CSingleInstance::EStart CSingleInstance::Start(const QByteArray& path, int connectTimeoutMs) {
  const QByteArray command = MakeOpenCommand(path);
  const bool canSend = ParseOpenCommand(command).has_value();
  const QString socketPath = SocketPath(m_strServerName);
  const QDeadlineTimer startDeadline(kStartWaitMs);
  int lost = 0;
  for (;;) {
    if (Claim()) return Listen() ? EStart::serving : EStart::alone;
    if (!canSend || !IsPrivateDirectory(ParentDir(socketPath))) return EStart::alone;
    switch (Send(command, socketPath, connectTimeoutMs)) {
      case ESend::taken:
        return EStart::forwarded;
      case ESend::refused:
        return EStart::alone;
      case ESend::notListening:
        // The holder is starting, or ending: it listens soon, or the claim
        // comes free.
        if (startDeadline.hasExpired()) return EStart::alone;
        QThread::msleep(kRetryMs);
        break;
      case ESend::lost:
        // The holder ended with the request unread (or turned it down): the
        // claim is tried again, and a new holder gets the request.
        if (++lost >= kMaxLostRequests) return EStart::alone;
        break;
    }
  }
}

bool CSingleInstance::Claim() {
  if (m_nClaimFd >= 0) return true;
  const QString socketPath = SocketPath(m_strServerName);
  if (!EnsurePrivateDirectory(ParentDir(socketPath))) return false;
  const QByteArray claimPath = QFile::encodeName(socketPath) + kClaimSuffix;
  const int fd = ::open(claimPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_nClaimFd = fd;
  return true;
}

void CSingleInstance::Close() {
  if (m_pServer != nullptr) {
    m_pServer->close();
    delete m_pServer;
    m_pServer = nullptr;
  }
  // The socket goes before the claim, so that whoever claims next finds no
  // listener of ours.
  if (m_nClaimFd >= 0) {
    ::close(m_nClaimFd);
    m_nClaimFd = -1;
  }
}

bool CSingleInstance::Listen() {
  if (m_pServer != nullptr) return m_pServer->isListening();
  if (!Claim()) return false;
  const QString socketPath = SocketPath(m_strServerName);
  QLocalServer::removeServer(socketPath);

  auto server = std::make_unique<QLocalServer>(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(socketPath)) {
    Close();
    return false;
  }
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
    std::optional<QByteArray> path = ParseOpenCommand(message);
    if (!path) {
      socket->abort();
      return;
    }
    // Answer at once: the client waits for it, and from here on the request
    // is ours.
    if (socket->state() == QLocalSocket::ConnectedState) {
      socket->write(kReplyOk);
      // Sent now, not when the event loop next runs: the open may keep it
      // from running for long (an explode walk).
      socket->flush();
      socket->disconnectFromServer();
    }
    // The open runs after this handler has returned: it may show a message
    // box whose event loop ends this connection and deletes the socket.
    QMetaObject::invokeMethod(
        this, [this, request = std::move(*path)] { emit OpenRequested(request); }, Qt::QueuedConnection);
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

#pragma once
// One running program per user: a later start hands the path it was given to
// the running program over a local socket and exits. The socket lives in a
// directory only the user can enter, every accepted peer must run as the same
// user, and a message is taken only when it is a well-formed open command,
// [open("PATH")].

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

class CSingleInstance : public QObject {
  Q_OBJECT

 public:
  // Longest message taken, in bytes; a longer one is dropped.
  static constexpr int kMaxMessageBytes = 8192;
  // How long a connected client may take to send its message.
  static constexpr int kReadTimeoutMs = 2000;

  // serverName is a full socket path, or a bare name placed in the per-user
  // socket directory.
  explicit CSingleInstance(QString serverName = DefaultServerName(), QObject* parent = nullptr);
  ~CSingleInstance() override;

  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // The per-user socket path: $XDG_RUNTIME_DIR/velkin.socket when that
  // directory is private to the user, else <tmp>/velkin-<uid>/velkin.socket.
  static QString DefaultServerName();

  // Sends an open command for path to the program listening on serverName and
  // waits for its answer. True when a running program accepted the message;
  // false when none listens, the socket directory or the peer is not the
  // user's own, the path cannot be put into an open command, or time ran out.
  // Blocks the calling thread for at most about 2 * timeoutMs.
  static bool ForwardToRunning(const QString& path, const QString& serverName = DefaultServerName(),
                               int timeoutMs = 1000);

  // Starts listening. Refuses (false) when another program already answers on
  // the name or the socket directory is not a private directory of the user
  // (one that does not exist yet is created with mode 0700). A socket file
  // left behind by a program that ended is removed first.
  bool Listen();
  bool IsListening() const;
  const QString& ServerName() const { return m_strServerName; }

  // The path of a well-formed open command; nullopt for anything else: not
  // UTF-8, longer than kMaxMessageBytes, not of the form [open("PATH")], or
  // PATH empty or holding a double quote, a NUL, a CR or a LF.
  static std::optional<QString> ParseOpenCommand(const QByteArray& message);
  static QByteArray MakeOpenCommand(const QString& path);

  // Whether the process at the other end of a connected local socket runs
  // under this process's effective user id (SO_PEERCRED).
  static bool PeerAllowed(qintptr fd);
  // Whether dir is a real directory (not a link) owned by this process's
  // effective user and closed to group and others.
  static bool IsPrivateDirectory(const QString& dir);

 signals:
  void OpenRequested(const QString& path);

 private:
  void OnNewConnection();
  void Serve(QLocalSocket* socket);

  QString m_strServerName;
  QLocalServer* m_pServer = nullptr;
};

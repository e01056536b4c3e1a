#pragma once
// One running program per user: a later start hands the path it was given to
// the running program over a local socket and exits. The right to serve is a
// claim, an exclusive lock on a file beside the socket that the serving
// program holds for as long as it runs; so of several starts at once exactly
// one serves, and a start that finds the claim held knows a program is there
// even while that program is too busy to answer. The socket lives in a
// directory only the user can enter, every accepted peer must run as the same
// user, and a message is taken only when it is a well-formed open command,
// [open("PATH")]. Paths are bytes throughout: a file name need not be UTF-8.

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
  // How long a start waits for the holder of the claim to begin listening.
  static constexpr int kStartWaitMs = 10000;

  // serverName is a full socket path, or a bare name placed in the per-user
  // socket directory.
  explicit CSingleInstance(QString serverName = DefaultServerName(), QObject* parent = nullptr);
  ~CSingleInstance() override;

  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // The per-user socket path: $XDG_RUNTIME_DIR/velkin.socket when that
  // directory is private to the user, else <tmp>/velkin-<uid>/velkin.socket.
  static QString DefaultServerName();

  enum class EStart {
    serving,    // this object holds the claim and listens; the caller opens path
    forwarded,  // the serving program took path; the caller ends
    alone,      // neither could be done; the caller opens path without serving
  };
  // What a start given path (absolute, or empty for none) does: takes the
  // claim and listens when nobody holds it, else hands path to the holder.
  // Once the request is sent it waits, without a time limit, until the
  // holder answers or ends (when it ends the claim is tried again); it waits
  // up to kStartWaitMs for a holder that does not listen yet. A start with no
  // path, or one that can't be put into an open command, that finds the
  // claim held runs alone.
  EStart Start(const QByteArray& path, int connectTimeoutMs = 1000);

  // Sends an open command for path to the program listening on serverName
  // and waits for its answer. True when a running program accepted the
  // message; false when none listens, the socket directory or the peer is
  // not the user's own, the path cannot be put into an open command, or the
  // connection ended without an answer. Only connecting is bounded by
  // timeoutMs: a program that has the request answers once it reads it.
  static bool ForwardToRunning(const QByteArray& path, const QString& serverName = DefaultServerName(),
                               int timeoutMs = 1000);

  // Takes the claim, unless this object holds it already; false when another
  // holds it or the socket directory is not a private directory of the user
  // (one that does not exist yet is created with mode 0700).
  bool Claim();
  bool HoldsClaim() const { return m_nClaimFd >= 0; }
  // Claims and starts listening; false when the claim can't be had or the
  // socket can't be made (the claim is then let go). A socket file found
  // there is removed first: only the holder of the claim listens, so it was
  // left by a program that ended.
  bool Listen();
  bool IsListening() const;
  // Stops listening and lets the claim go.
  void Close();
  const QString& ServerName() const { return m_strServerName; }

  // The path of a well-formed open command; nullopt for anything else:
  // longer than kMaxMessageBytes, not of the form [open("PATH")], or PATH
  // empty or holding a double quote, a NUL, a CR or a LF. Any other bytes are
  // taken as they are.
  static std::optional<QByteArray> ParseOpenCommand(const QByteArray& message);
  static QByteArray MakeOpenCommand(const QByteArray& path);

  // Whether the process at the other end of a connected local socket runs
  // under this process's effective user id (SO_PEERCRED).
  static bool PeerAllowed(qintptr fd);
  // Whether dir is a real directory (not a link) owned by this process's
  // effective user and closed to group and others.
  static bool IsPrivateDirectory(const QString& dir);

 signals:
  // A request that was read and answered; emitted from the event loop once
  // the socket's own handling has returned, never from inside it.
  void OpenRequested(const QByteArray& path);

 private:
  void OnNewConnection();
  void Serve(QLocalSocket* socket);

  QString m_strServerName;
  QLocalServer* m_pServer = nullptr;
  int m_nClaimFd = -1;
};
